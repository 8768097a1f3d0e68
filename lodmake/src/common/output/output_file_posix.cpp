// The output file on Linux: resolving the output name, the temporary file
// beside the target and the signals that remove it, writing by position
// and copying in the kernel (the interface and its promises are in
// output_file.h; the bookkeeping both platforms share is output_file.cpp,
// the pending files' record output_pending_posix.h).
#include <fcntl.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/output/output_file.h"
#include "common/output/output_file_io.h"
#include "common/output/output_file_pending.h"
#include "common/output/output_pending_posix.h"
#include "common/output/unique_fd.h"

namespace lodmake {

namespace {

using output_pending::Pending;
using output_pending::pending_files;
using Reason = OutputFile::OpenError::Reason;

// Every signal that can be caught and whose default action ends the process
// (with or without a core dump); the real-time signals are added where the
// handler is installed. None of them may leave a temporary file behind.
constexpr int kCleanupSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

bool is_cleanup_signal(int sig) {
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) return true;
  return std::find(std::begin(kCleanupSignals), std::end(kCleanupSignals), sig) !=
         std::end(kCleanupSignals);
}

// The actions in place before the handler was installed, by signal number;
// a signal that was ignored stays ignored.
struct sigaction previous_actions[NSIG];
bool handler_installed[NSIG];

// Removes the record's file if it is still there; async-signal-safe.
void unlink_file(const Pending& p) {
  if (p.name[0] != '\0') unlinkat(p.dir.get(), p.name, 0);
}

// The handler walks the list itself rather than through remove_each: it
// runs between any two instructions of the owner, so it takes no hold (its
// sa_mask blocks the other cleanup signals) and only reads the records.
extern "C" void remove_pending_and_reraise(int sig) {
  const int saved_errno = errno;
  for (const Pending* p = pending_files.first(); p != nullptr; p = p->next) unlink_file(*p);
  if (sig > 0 && sig < NSIG) sigaction(sig, &previous_actions[sig], nullptr);
  // Blocked until the handler returns, then delivered with the old action
  // (a fault raised by an instruction recurs there and ends the process).
  raise(sig);
  errno = saved_errno;
}

sigset_t cleanup_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (is_cleanup_signal(sig)) sigaddset(&set, sig);
  }
  return set;
}

// With the signals blocked, when the first file becomes pending.
void install_handlers() {
  struct sigaction action {};
  action.sa_handler = remove_pending_and_reraise;
  action.sa_mask = cleanup_signal_set();
  for (int sig = 1; sig < NSIG; ++sig) {
    handler_installed[sig] = false;
    if (!is_cleanup_signal(sig) || sigaction(sig, nullptr, &previous_actions[sig]) != 0) continue;
    handler_installed[sig] = previous_actions[sig].sa_handler != SIG_IGN;
    if (handler_installed[sig]) sigaction(sig, &action, nullptr);
  }
}

// With the signals blocked, once no file is pending any more.
void restore_handlers() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (handler_installed[sig]) sigaction(sig, &previous_actions[sig], nullptr);
    handler_installed[sig] = false;
  }
}

// With the signals blocked.
void link_pending(Pending* p) {
  if (pending_files.first() == nullptr) install_handlers();
  pending_files.link(p);
}

}  // namespace

constinit output_pending::PendingList output_pending::pending_files;

output_pending::Hold::Hold() {
  const sigset_t set = cleanup_signal_set();
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

output_pending::Hold::~Hold() {
  sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

void output_pending::unlink_pending(Pending* p) {
  pending_files.unlink(p);
  if (pending_files.first() == nullptr) restore_handlers();
}

void output_pending::remove_file(Pending& p) {
  unlink_file(p);
  p.name[0] = '\0';
}

bool output_pending::move_file(Pending& p) {
  return renameat(p.dir.get(), p.name, p.dir.get(), p.target.c_str()) == 0;
}

namespace {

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

// Walks the directories named by `text` from `at`, one entry at a time and
// never through the kernel's own following of links: each link met is
// read by hand and, when it lies in a shared sticky directory, followed only
// if it belongs to the caller or to that directory's owner, wherever it
// stands and however it was reached (through the caller's own links too).
// A link there steers where the module goes, so it is refused whatever the
// kernel's settings. `links` counts the links followed for the whole name.
Walked walk_directories(Place& at, const std::string& text, int& links,
                        OutputFile::OpenError& why) {
  // What is left to walk, the next component last. A step that restores
  // leaves a link's text: what follows is shown under the link's own name.
  struct Step {
    std::string text;
    bool restores = false;
  };
  std::vector<Step> todo;
  const auto push_components = [&todo](const std::string& path) {
    const std::size_t first = todo.size();
    for (std::size_t at_char = 0; at_char <= path.size();) {
      const std::size_t slash = std::min(path.find('/', at_char), path.size());
      todo.push_back({path.substr(at_char, slash - at_char)});
      at_char = slash + 1;
    }
    std::reverse(todo.begin() + static_cast<std::ptrdiff_t>(first), todo.end());
  };
  if (!text.empty() && text.front() == '/' && !start_at_root(at, why)) return Walked::refused;
  push_components(text);
  while (!todo.empty()) {
    Step step = std::move(todo.back());
    todo.pop_back();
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
    struct stat holder;
    if (fstat(at.fd.get(), &holder) != 0) {
      why = unexamined(errno);
      return Walked::refused;
    }
    if (shared_sticky(holder, false) && !trusted_owner(st.st_uid, holder)) {
      why = {Reason::not_trusted, EACCES, std::move(shown)};
      return Walked::refused;
    }
    if (links == OutputFile::kMaxLinks) {
      why = {Reason::cannot_examine, ELOOP, {}};
      return Walked::refused;
    }
    ++links;
    std::string target;
    if (!read_link(entry.get(), target)) {
      why = unexamined(errno);
      return Walked::refused;
    }
    if (target.empty()) return Walked::missing;
    todo.push_back({std::move(shown), true});
    if (target.front() == '/' && !start_at_root(at, why)) return Walked::refused;
    push_components(target);
  }
  return Walked::reached;
}

// The output with the symbolic links on its way and at its end followed by
// hand, or the descriptor a name of the process's own descriptors stands
// for.
struct Resolved {
  UniqueFd dir_fd;   // the directory that holds `name`
  std::string name;  // the target's own name there
  bool exists = false;
  int descriptor = -1;
  struct stat st {};
  struct stat dir {};  // of dir_fd
};

bool names_a_file(const std::string& name) {
  return !name.empty() && name != "." && name != "..";
}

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
    const UniqueFd entry = open_entry(at.fd.get(), name.c_str());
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
    // Nor is a link another user left there followed, whatever it leads to.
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
    if (!read_link(entry.get(), target) || target.empty()) {
      why = {Reason::bad_link, target.empty() ? ENOENT : errno, {}};
      return false;
    }
    // The link's text goes on from the directory that holds the link.
    walk = directory_of(target);
    current = target.front() == '/' ? target : directory_of(current) + "/" + target;
  }
}

bool copy_unsupported(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP;
}

}  // namespace

// The shared part's bounds check speaks for off_t.
static_assert(sizeof(off_t) == sizeof(std::int64_t));

bool output_io::random_bytes(std::span<std::uint8_t> out) {
  return getrandom(out.data(), out.size(), GRND_NONBLOCK) == static_cast<ssize_t>(out.size());
}

std::uint64_t output_io::clock_and_process() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_nsec) + static_cast<std::uint64_t>(getpid());
}

std::size_t output_io::write_in_order(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t output_io::write_at_offset(int fd, std::span<const std::uint8_t> bytes,
                                       std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::int64_t output_io::read_at(int fd, std::span<std::uint8_t> into, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool output_io::end_stream_here(int fd) {
  struct stat st;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || flags < 0) return false;
  if (!S_ISREG(st.st_mode) || (flags & O_APPEND) != 0) return true;
  const off_t here = lseek(fd, 0, SEEK_CUR);
  return here >= 0 && (here >= st.st_size || ftruncate(fd, here) == 0);
}

bool output_io::set_file_length(int fd, std::uint64_t length) {
  int rc;
  do {
    rc = ftruncate(fd, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

namespace {

// An open-file-description lock on the whole file: it belongs to the one
// open of the file (not to the process), and goes when that is closed.
output_io::LockState lock_whole_file(int fd, int command) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;  // to the end, however far the file grows
  int rc;
  do {
    rc = fcntl(fd, command, &whole);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return output_io::LockState::held;
  if (errno == EAGAIN || errno == EACCES) return output_io::LockState::busy;
  // A file system without such locks (some network and FUSE file systems).
  if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS) {
    return output_io::LockState::not_kept;
  }
  return output_io::LockState::failed;
}

}  // namespace

output_io::LockState output_io::try_lock(int fd) {
  return lock_whole_file(fd, F_OFD_SETLK);
}

output_io::LockState output_io::wait_for_lock(int fd) {
  const LockState state = lock_whole_file(fd, F_OFD_SETLKW);
  return state == LockState::busy ? LockState::failed : state;
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether creating the temporary file failed for lack of permission, the
// one failure the target may be written in place for.
bool permission_refused(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// The replacement's owner, group and mode: those of the file it replaces
// where the caller may give them (root, or the owner for a group the owner
// belongs to). A set-user-ID or set-group-ID bit goes only with its owner or
// group.
void take_over_owner_and_mode(int fd, const struct stat& old) {
  struct stat now;
  if (fstat(fd, &now) != 0) now = {};
  const uid_t caller = geteuid();
  bool owner_kept = now.st_uid == old.st_uid;
  bool group_kept = now.st_gid == old.st_gid;
  if (!owner_kept && caller == 0) owner_kept = fchown(fd, old.st_uid, static_cast<gid_t>(-1)) == 0;
  if (!group_kept && (caller == 0 || caller == old.st_uid)) {
    group_kept = fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
  }
  mode_t mode = old.st_mode & 07777;
  if (!owner_kept) mode &= ~static_cast<mode_t>(S_ISUID);
  if (!group_kept) mode &= ~static_cast<mode_t>(S_ISGID);
  // After the owner: a change of owner clears the set-ID bits.
  fchmod(fd, mode);
}

// open() by kind of target. Each returns the descriptor it opened, or -1
// with `why` set.

// One of the process's own descriptors: a duplicate, written from where it
// stands.
int duplicate_descriptor(int descriptor, OutputFile::OpenError& why) {
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
    why = {Reason::cannot_open, EBADF, {}};
    return -1;
  }
  const int fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) why = {Reason::cannot_open, errno, {}};
  return fd;
}

// The name as the kernel follows it must lead where the links did; a
// link whose text is no path (a descriptor link of another process) does
// not, and is not written through. Nor is a directory written.
bool followed_as_resolved(const char* path, const Resolved& target, OutputFile::OpenError& why) {
  struct stat followed;
  const bool found = ::stat(path, &followed) == 0;
  if (!found && errno != ENOENT) {
    why = {Reason::cannot_examine, errno, {}};
    return false;
  }
  if (found != target.exists || (found && !same_file(followed, target.st))) {
    why = {Reason::cannot_open, ENOENT, {}};
    return false;
  }
  if (target.exists && S_ISDIR(target.st.st_mode)) {
    why = {Reason::cannot_open, EISDIR, {}};
    return false;
  }
  return true;
}

// Devices and FIFOs: opened in the directory the walk reached, a FIFO
// without waiting for a reader, and only if what opened is what the name led
// to.
int open_device(const Resolved& resolved, OutputFile::OpenError& why) {
  const bool fifo = S_ISFIFO(resolved.st.st_mode);
  UniqueFd fd(openat(resolved.dir_fd.get(), resolved.name.c_str(),
                     O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC | (fifo ? O_NONBLOCK : 0)));
  if (!fd) {
    why = {fifo && errno == ENXIO ? Reason::no_reader : Reason::cannot_open, errno, {}};
    return -1;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !same_file(st, resolved.st)) {
    why = {Reason::changed, EAGAIN, {}};
    return -1;
  }
  // Writes wait for the reader from now on.
  if (fifo) fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd.release();
}

// The record of a temporary file beside a regular or missing target: the
// directory the walk reached, which holds both, and the target's name in it.
std::unique_ptr<Pending> pending_beside(Resolved& target) {
  auto pending = std::make_unique<Pending>();
  pending->dir = std::move(target.dir_fd);
  pending->target = target.name;
  return pending;
}

// A new file in the target's place: the temporary file, created and put on
// the pending list with the signals blocked throughout. A new file gets the
// mode a plain create gives it; a replaced one is made private until it has
// taken over the old file's owner and mode. -1, errno set, when refused.
int create_replacement(Pending& pending, const Resolved& target) {
  output_pending::Hold hold;
  const int dir = pending.dir.get();
  const mode_t mode = target.exists ? 0600 : 0666;
  int fd = -1;
  output_pending::create_temp(pending.name, [&](const char* name) {
    // Readable too: what went into it ahead of the rest may be read back.
    fd = openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return output_pending::Attempt::made;
    return errno == EEXIST ? output_pending::Attempt::name_taken : output_pending::Attempt::refused;
  });
  if (fd < 0) return -1;
  if (target.exists) pending.replaced = target.st;
  link_pending(&pending);
  return fd;
}

// No temporary file could be made (for `create_error`): an existing target
// is written itself when the directory refuses new files, if it is still
// the file resolved.
int open_in_place(const Pending& pending, const Resolved& target, int create_error,
                  OutputFile::OpenError& why) {
  if (!target.exists) {
    why = {Reason::cannot_open, create_error, {}};
    return -1;
  }
  if (!permission_refused(create_error)) {
    why = {Reason::no_temporary, create_error, {}};
    return -1;
  }
  UniqueFd fd(openat(pending.dir.get(), pending.target.c_str(),
                     O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    why = {Reason::cannot_open, errno, {}};
    return -1;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !same_file(st, target.st)) {
    why = {Reason::changed, EAGAIN, {}};
    return -1;
  }
  return fd.release();
}

}  // namespace

std::optional<OutputFile> OutputFile::open(const char* path, OpenError& why) {
  return open(path, why, false);
}

std::optional<OutputFile> OutputFile::open_replacement(const char* path) {
  OpenError why;
  return open(path, why, true);
}

std::optional<OutputFile> OutputFile::open(const char* path, OpenError& why,
                                           bool replacement_only) {
  why = {};
  Resolved target;
  if (!resolve_links(path, target, why)) return std::nullopt;
  if (target.descriptor >= 0) {
    if (replacement_only) return std::nullopt;
    return adopt(duplicate_descriptor(target.descriptor, why), Mode::stream);
  }
  if (!followed_as_resolved(path, target, why)) return std::nullopt;
  if (target.exists && !S_ISREG(target.st.st_mode)) {
    if (replacement_only) return std::nullopt;
    return adopt(open_device(target, why), Mode::stream);
  }
  auto pending = pending_beside(target);
  const int fd = create_replacement(*pending, target);
  if (fd >= 0) return adopt(fd, Mode::replace, std::move(pending));
  if (replacement_only) return std::nullopt;
  return adopt(open_in_place(*pending, target, errno, why), Mode::in_place);
}

bool OutputFile::into_existing_file() const {
  if (fd_ < 0 || mode_ == Mode::replace) return false;
  if (mode_ == Mode::in_place) return true;
  struct stat st;
  return fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

bool OutputFile::mapped_here() const {
  struct stat mine;
  if (!into_existing_file() || fstat(fd_, &mine) != 0) return false;
  // Each line of the map: range, permissions, offset, device (hex
  // "major:minor"), inode, name.
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return false;
  bool mapped = false;
  char line[4096];
  while (!mapped && std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned major_number = 0, minor_number = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, "%*s %*s %*s %x:%x %llu", &major_number, &minor_number, &inode) == 3) {
      mapped = inode != 0 && inode == mine.st_ino && major_number == major(mine.st_dev) &&
               minor_number == minor(mine.st_dev);
    }
    // The rest of a line longer than the buffer is no new entry.
    while (std::strchr(line, '\n') == nullptr && std::fgets(line, sizeof line, maps) != nullptr) {
    }
  }
  std::fclose(maps);
  return mapped;
}

bool OutputFile::writes_into(int fd) const {
  if (fd_ < 0 || mode_ == Mode::replace) return false;
  struct stat mine, theirs;
  return fstat(fd_, &mine) == 0 && fstat(fd, &theirs) == 0 && same_file(mine, theirs);
}

bool OutputFile::same_file_or_pipe(const char* path, int fd) {
  struct stat named, open;
  if (::stat(path, &named) != 0 || fstat(fd, &open) != 0 || !same_file(named, open)) return false;
  return S_ISREG(open.st_mode) || S_ISFIFO(open.st_mode) || S_ISSOCK(open.st_mode);
}

std::uint64_t OutputFile::copy_within_bounds(int in_fd, std::uint64_t in_offset,
                                             std::uint64_t out_offset, std::uint64_t length) {
  std::uint64_t copied = 0;
  if (sequential()) {
    bool refused = false;
    copied = send_in_order(in_fd, in_offset, out_offset, length, refused);
    if (copied == length || refused) return copied;
  }
  while (!sequential() && copied < length) {
    loff_t in = static_cast<loff_t>(in_offset + copied);
    loff_t out = static_cast<loff_t>(out_offset + copied);
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - copied, 1u << 30));
    const ssize_t n = copy_file_range(in_fd, &in, fd_, &out, chunk, 0);
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing copied: the input ended, or it is a file whose size says 0
    // (some kernels copy nothing from those); the buffered copy tells.
    if (n == 0 || copy_unsupported(errno)) break;
    // The output refused.
    record(out_offset, length, copied);
    return copied;
  }
  if (copied > 0) record(out_offset, copied, copied);

  // Through a buffer: for sequential outputs and where the kernel declines.
  return copy_through_buffer(in_fd, in_offset, out_offset, length, copied);
}

std::uint64_t OutputFile::send_in_order(int in_fd, std::uint64_t in_offset,
                                        std::uint64_t out_offset, std::uint64_t length,
                                        bool& refused) {
  refused = true;
  if (out_offset < position_) {
    errno = ESPIPE;
    record(out_offset, length, 0);
    return 0;
  }
  if (out_offset > position_ && !fill_to(out_offset)) return 0;
  std::uint64_t sent = 0;
  while (sent < length) {
    off_t in = static_cast<off_t>(in_offset + sent);
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - sent, 1u << 30));
    const ssize_t n = sendfile(fd_, in_fd, &in, chunk);
    if (n > 0) {
      sent += static_cast<std::uint64_t>(n);
      position_ += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing sent: the input ended or cannot be sent from; the buffered
    // copy carries on and tells which. An output that refused is a failure.
    if (n == 0 || copy_unsupported(errno)) break;
    record(out_offset, length, sent);
    return sent;
  }
  refused = false;
  if (sent > 0) record(out_offset, sent, sent);
  return sent;
}

bool OutputFile::close() {
  if (fd_ < 0) return true;
  if (pending_ && pending_->replaced) take_over_owner_and_mode(fd_, *pending_->replaced);
  const int rc = ::close(std::exchange(fd_, -1));
  return rc == 0;
}

}  // namespace lodmake
