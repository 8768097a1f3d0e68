// Resolving the output name on Linux and the rules of trust on the way
// (output_names_posix.h): the directory walk, the links, the shared sticky
// directories.
#include "common/output/output_names_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/output/output_file.h"
#include "common/output/unique_fd.h"

namespace lodmake::output_names {

namespace {

using Reason = OutputFile::OpenError::Reason;

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string last_component(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The text of the link open on `link` (an O_PATH descriptor of the link
// itself), so that the link read is the one whose owner was looked at.
bool read_link(int link, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlinkat(link, "", buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The descriptor a name of the process's own descriptors stands for
// ("/dev/stdout", "/dev/stderr", "/dev/fd/N", "/proc/self/fd/N"), or -1.
int descriptor_named(const std::string& path) {
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (const std::string_view prefix :
       {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
        std::string_view("/proc/thread-self/fd/")}) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string_view digits = std::string_view(path).substr(prefix.size());
    if (digits.empty() || digits.size() > 9) return -1;
    int fd = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return -1;
      fd = fd * 10 + (c - '0');
    }
    return fd;
  }
  return -1;
}

// Whether a directory is shared in the way the kernel protects: sticky and
// writable by others (or, with `group_counts`, by its group).
bool shared_sticky(const struct stat& dir, bool group_counts) {
  if (!(dir.st_mode & S_ISVTX)) return false;
  return (dir.st_mode & S_IWOTH) || (group_counts && (dir.st_mode & S_IWGRP));
}

// Whether an entry owned by `owner` in a shared sticky directory may steer
// this run: it must belong to the caller or to the directory's owner.
bool trusted_owner(uid_t owner, const struct stat& dir) {
  return owner == geteuid() || owner == dir.st_uid;
}

// The entry `name` of the directory open on `dir` itself, a link not
// followed; the descriptor serves for fstat, readlinkat and as the next
// directory of a walk, never for reading or writing.
UniqueFd open_entry(int dir, const char* name) {
  return UniqueFd(openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

// Why a name on the way could not be looked at. Out of descriptors or
// memory, the temporary file could not have been made either: said as
// such, with the reason.
OutputFile::OpenError unexamined(int error) {
  const bool exhausted = error == EMFILE || error == ENFILE || error == ENOMEM;
  return {exhausted ? Reason::no_temporary : Reason::cannot_examine, error, {}};
}

// A directory the walk has reached, held open, and the name a refusal shows
// for an entry in it: the path as written, with a link's text standing in
// for the link only while the walk is inside that text.
struct Place {
  UniqueFd fd;
  std::string shown;
};

std::string shown_within(const std::string& shown, const std::string& component) {
  return shown + (shown.empty() || shown.back() == '/' ? "" : "/") + component;
}

// Makes `at` the root directory, where an absolute name starts.
bool start_at_root(Place& at, OutputFile::OpenError& why) {
  at.fd.reset();
  at.fd.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  at.shown = "/";
  if (!at.fd) why = unexamined(errno);
  return static_cast<bool>(at.fd);
}

// What walking the directories of a name came to.
enum class Walked {
  reached,  // `at` is the last directory
  missing,  // a directory on the way does not exist
  refused,  // `why` says why
};

// What is left of a walk, the next component last. A step that restores
// leaves a link's text: what follows is shown under the link's own name.
class Steps {
 public:
  struct Step {
    std::string text;
    bool restores = false;
  };

  bool empty() const { return todo_.empty(); }

  Step pop() {
    Step step = std::move(todo_.back());
    todo_.pop_back();
    return step;
  }

  // The components of `path`, to be walked first to last.
  void push_components(const std::string& path) {
    const std::size_t first = todo_.size();
    for (std::size_t at_char = 0; at_char <= path.size();) {
      const std::size_t slash = std::min(path.find('/', at_char), path.size());
      todo_.push_back({path.substr(at_char, slash - at_char)});
      at_char = slash + 1;
    }
    std::reverse(todo_.begin() + static_cast<std::ptrdiff_t>(first), todo_.end());
  }

  // Once the steps pushed after this are walked, refusals show `shown` again.
  void push_restore(std::string shown) { todo_.push_back({std::move(shown), true}); }

 private:
  std::vector<Step> todo_;
};

// A link met on the way, open on `link` with its status `st`, in the
// directory `at`: refused when another user left it in a shared sticky
// directory or when it is one link too many; otherwise counted, and its
// text read into `target` (Walked::reached), or Walked::missing when it
// has none.
Walked read_link_on_way(const Place& at, int link, const struct stat& st, const std::string& shown,
                        int& links, std::string& target, OutputFile::OpenError& why) {
  struct stat holder;
  if (fstat(at.fd.get(), &holder) != 0) {
    why = unexamined(errno);
    return Walked::refused;
  }
  if (shared_sticky(holder, false) && !trusted_owner(st.st_uid, holder)) {
    why = {Reason::not_trusted, EACCES, shown};
    return Walked::refused;
  }
  if (links == OutputFile::kMaxLinks) {
    why = {Reason::cannot_examine, ELOOP, {}};
    return Walked::refused;
  }
  ++links;
  if (!read_link(link, target)) {
    why = unexamined(errno);
    return Walked::refused;
  }
  return target.empty() ? Walked::missing : Walked::reached;
}

// Walks the directories named by `text` from `at`, one entry at a time and
// never through the kernel's own following of links: each link met is
// read by hand and, when it lies in a shared sticky directory, followed only
// if it belongs to the caller or to that directory's owner, wherever it
// stands and however it was reached (through the caller's own links too).
// A link there steers where the module goes, so it is refused whatever the
// kernel's settings. `links` counts the links followed for the whole name.
Walked walk_directories(Place& at, const std::string& text, int& links,
                        OutputFile::OpenError& why) {
  Steps todo;
  if (!text.empty() && text.front() == '/' && !start_at_root(at, why)) return Walked::refused;
  todo.push_components(text);
  while (!todo.empty()) {
    Steps::Step step = todo.pop();
    if (step.restores) {
      at.shown = std::move(step.text);
      continue;
    }
    if (step.text.empty() || step.text == ".") continue;
    std::string shown = shown_within(at.shown, step.text);
    UniqueFd entry = open_entry(at.fd.get(), step.text.c_str());
    struct stat st;
    if (!entry || fstat(entry.get(), &st) != 0) {
      if (errno == ENOENT) return Walked::missing;
      why = unexamined(errno);
      return Walked::refused;
    }
    if (S_ISDIR(st.st_mode)) {
      at.fd = std::move(entry);
      at.shown = std::move(shown);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      why = {Reason::cannot_examine, ENOTDIR, {}};
      return Walked::refused;
    }
    std::string target;
    const Walked link = read_link_on_way(at, entry.get(), st, shown, links, target, why);
    if (link != Walked::reached) return link;
    todo.push_restore(std::move(shown));
    if (target.front() == '/' && !start_at_root(at, why)) return Walked::refused;
    todo.push_components(target);
  }
  return Walked::reached;
}

bool names_a_file(const std::string& name) {
  return !name.empty() && name != "." && name != "..";
}

// The entry `name` of the directory the walk reached: whether it exists and
// its status, and the directory's status, into `out`; `entry` is left open
// on it, for reading it when it is a link.
bool examine_last(const Place& at, const std::string& name, Resolved& out, UniqueFd& entry,
                  OutputFile::OpenError& why) {
  entry = open_entry(at.fd.get(), name.c_str());
  if (!entry) {
    if (errno != ENOENT) {
      why = unexamined(errno);
      return false;
    }
    out.exists = false;
  } else if (fstat(entry.get(), &out.st) != 0) {
    why = unexamined(errno);
    return false;
  } else {
    out.exists = true;
  }
  if (fstat(at.fd.get(), &out.dir) != 0) {
    why = unexamined(errno);
    return false;
  }
  return true;
}

// The link the name ends in, open on `link`: not followed when another user
// left it in a shared sticky directory, whatever it leads to, nor when it is
// one link too many. Otherwise counted and read: its text goes on from the
// directory that holds the link (`current` and `walk` become the name and
// the directories it leads to).
bool follow_last_link(const Resolved& out, int link, std::string& current, std::string& walk,
                      int& links, OutputFile::OpenError& why) {
  if (shared_sticky(out.dir, false) && !trusted_owner(out.st.st_uid, out.dir)) {
    why = {Reason::not_trusted, EACCES, current};
    return false;
  }
  if (links == OutputFile::kMaxLinks) {
    why = {Reason::too_many_links, ELOOP, {}};
    return false;
  }
  ++links;
  std::string target;
  if (!read_link(link, target) || target.empty()) {
    why = {Reason::bad_link, target.empty() ? ENOENT : errno, {}};
    return false;
  }
  walk = directory_of(target);
  current = target.front() == '/' ? target : directory_of(current) + "/" + target;
  return true;
}

}  // namespace

bool resolve_links(const char* path, Resolved& out, OutputFile::OpenError& why) {
  std::string current = path;  // as the refusals name it
  std::string walk = directory_of(current);
  Place at;  // where the directories of `walk` start; an absolute one at the root
  if (walk.front() != '/') {
    at.fd.reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at.fd) {
      why = unexamined(errno);
      return false;
    }
  }
  for (int links = 0;;) {
    out.descriptor = descriptor_named(current);
    if (out.descriptor >= 0) return true;
    const Walked walked = walk_directories(at, walk, links, why);
    if (walked == Walked::refused) return false;
    const std::string name = last_component(current);
    if (walked == Walked::missing || !names_a_file(name)) {
      // A directory by that name, or no directory to make the file in.
      why = {Reason::cannot_open,
             walked == Walked::missing && names_a_file(name) ? ENOENT : EISDIR,
             {}};
      return false;
    }
    UniqueFd entry;
    if (!examine_last(at, name, out, entry, why)) return false;
    if (!out.exists || !S_ISLNK(out.st.st_mode)) {
      // A file or FIFO another user left in a shared directory is not
      // written into.
      if (out.exists && (S_ISREG(out.st.st_mode) || S_ISFIFO(out.st.st_mode)) &&
          shared_sticky(out.dir, true) && !trusted_owner(out.st.st_uid, out.dir)) {
        why = {Reason::not_trusted, EACCES, current};
        return false;
      }
      out.dir_fd = std::move(at.fd);
      out.name = name;
      return true;
    }
    if (!follow_last_link(out, entry.get(), current, walk, links, why)) return false;
  }
}

}  // namespace lodmake::output_names
