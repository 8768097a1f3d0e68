// The output file on Linux: resolving the output name, the temporary file
// beside the target and the signals that remove it, writing by position
// and copying in the kernel (the interface and its promises are in
// output_file.h; the bookkeeping both platforms share is output_file.cpp).
#include <fcntl.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/output/output_file.h"
#include "common/output/output_file_io.h"
#include "common/output/unique_fd.h"

namespace lodmake {

// A temporary file waiting for its rename. The signal handler walks these
// through one global pointer and only reads `dir`, `name` and `next`; the
// list is changed only while the handled signals are blocked.
struct OutputFile::Pending {
  UniqueFd dir;
  char name[24] = {};  // in dir; emptied once the file is gone
  std::string target;  // the name it replaces, in dir
  // The file replaced, whose owner and mode the temporary file takes over
  // once written (a write by an ordinary user clears set-ID bits).
  std::optional<struct stat> replaced;
  Pending* next = nullptr;
};

namespace {

using Pending = OutputFile::Pending;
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

std::atomic<Pending*> pending_files{nullptr};
static_assert(std::atomic<Pending*>::is_always_lock_free);

// The actions in place before the handler was installed, by signal number;
// a signal that was ignored stays ignored.
struct sigaction previous_actions[NSIG];
bool handler_installed[NSIG];

extern "C" void remove_pending_and_reraise(int sig) {
  const int saved_errno = errno;
  for (Pending* p = pending_files.load(std::memory_order_relaxed); p != nullptr; p = p->next) {
    if (p->name[0] != '\0') unlinkat(p->dir.get(), p->name, 0);
  }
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

// Holds the cleanup signals back for its lifetime.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    const sigset_t set = cleanup_signal_set();
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// Both with the signals blocked.
void link_pending(Pending* p) {
  if (pending_files.load() == nullptr) {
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
  p->next = pending_files.load();
  pending_files.store(p);
}

void unlink_pending(Pending* p) {
  Pending* head = pending_files.load();
  if (head == p) {
    pending_files.store(p->next);
  } else {
    for (Pending* q = head; q != nullptr; q = q->next) {
      if (q->next == p) {
        q->next = p->next;
        break;
      }
    }
  }
  p->next = nullptr;
  if (pending_files.load() == nullptr) {
    for (int sig = 1; sig < NSIG; ++sig) {
      if (handler_installed[sig]) sigaction(sig, &previous_actions[sig], nullptr);
      handler_installed[sig] = false;
    }
  }
}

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

bool read_link(const std::string& path, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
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
       {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/")}) {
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

// The output path with the symbolic links at its end followed (the kernel
// resolves those among the directories on the way), or the descriptor one
// of them names.
struct Resolved {
  std::string path;
  bool exists = false;
  int descriptor = -1;
  struct stat st {};
  struct stat dir {};  // the directory holding `path` (when it exists)
};

bool resolve_links(const char* path, Resolved& out, OutputFile::OpenError& why) {
  std::string current = path;
  for (int links = 0;; ++links) {
    out.descriptor = descriptor_named(current);
    if (out.descriptor >= 0) return true;
    const std::string dir = directory_of(current);
    if (lstat(current.c_str(), &out.st) != 0) {
      if (errno != ENOENT) {
        why = {Reason::cannot_examine, errno, {}};
        return false;
      }
      out.path = current;
      out.exists = false;
      return true;
    }
    if (stat(dir.c_str(), &out.dir) != 0) {
      why = {Reason::cannot_examine, errno, {}};
      return false;
    }
    if (!S_ISLNK(out.st.st_mode)) {
      out.path = current;
      out.exists = true;
      // A file or FIFO another user left in a shared directory is not
      // written into.
      if ((S_ISREG(out.st.st_mode) || S_ISFIFO(out.st.st_mode)) && shared_sticky(out.dir, true) &&
          !trusted_owner(out.st.st_uid, out.dir)) {
        why = {Reason::not_trusted, EACCES, current};
        return false;
      }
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
    std::string target;
    if (!read_link(current, target) || target.empty()) {
      why = {Reason::bad_link, target.empty() ? ENOENT : errno, {}};
      return false;
    }
    current = target.front() == '/' ? target : dir + "/" + target;
  }
}

// Six characters for a temporary name; getrandom, or a clock-driven
// sequence when it cannot answer.
void random_suffix(char* out) {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static std::uint64_t state = 0;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    state = state * 6364136223846793005u + static_cast<std::uint64_t>(now.tv_nsec) +
            static_cast<std::uint64_t>(getpid());
    for (std::size_t i = 0; i < sizeof bytes; ++i)
      bytes[i] = static_cast<unsigned char>(state >> (8 * i));
  }
  for (std::size_t i = 0; i < sizeof bytes; ++i)
    out[i] = kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
}

constexpr char kTempPrefix[] = ".lodmake-";

// Creates a fresh temporary file in `dir_fd`, its name in `name`.
int create_temp(int dir_fd, mode_t mode, char (&name)[24]) {
  static_assert(sizeof kTempPrefix - 1 + 6 < sizeof name);
  std::memcpy(name, kTempPrefix, sizeof kTempPrefix - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    random_suffix(name + sizeof kTempPrefix - 1);
    name[sizeof kTempPrefix - 1 + 6] = '\0';
    const int fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) {
      if (fd < 0) name[0] = '\0';
      return fd;
    }
  }
  name[0] = '\0';
  return -1;
}

bool copy_unsupported(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP;
}

}  // namespace

// The shared part's bounds check speaks for off_t.
static_assert(sizeof(off_t) == sizeof(std::int64_t));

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

bool output_io::set_file_length(int fd, std::uint64_t length) {
  int rc;
  do {
    rc = ftruncate(fd, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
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
  OutputFile file;

  Resolved target;
  if (!resolve_links(path, target, why)) return std::nullopt;

  // One of the process's own descriptors: written from where it stands.
  if (target.descriptor >= 0) {
    if (replacement_only) return std::nullopt;
    const int flags = fcntl(target.descriptor, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
      why = {Reason::cannot_open, EBADF, {}};
      return std::nullopt;
    }
    file.fd_ = fcntl(target.descriptor, F_DUPFD_CLOEXEC, 0);
    if (file.fd_ < 0) {
      why = {Reason::cannot_open, errno, {}};
      return std::nullopt;
    }
    file.mode_ = Mode::stream;
    return file;
  }

  // The name as the kernel follows it must lead where the links did; a
  // link whose text is no path (a descriptor link of another process) does
  // not, and is not written through.
  struct stat followed;
  const bool found = ::stat(path, &followed) == 0;
  if (!found && errno != ENOENT) {
    why = {Reason::cannot_examine, errno, {}};
    return std::nullopt;
  }
  if (found != target.exists || (found && !same_file(followed, target.st))) {
    why = {Reason::cannot_open, ENOENT, {}};
    return std::nullopt;
  }

  if (target.exists && S_ISDIR(target.st.st_mode)) {
    why = {Reason::cannot_open, EISDIR, {}};
    return std::nullopt;
  }
  // Devices and FIFOs: opened by the name given, a FIFO without waiting
  // for a reader, and only if what opened is what the name led to.
  if (target.exists && !S_ISREG(target.st.st_mode)) {
    if (replacement_only) return std::nullopt;
    const bool fifo = S_ISFIFO(target.st.st_mode);
    UniqueFd fd(::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | (fifo ? O_NONBLOCK : 0)));
    if (!fd) {
      why = {fifo && errno == ENXIO ? Reason::no_reader : Reason::cannot_open, errno, {}};
      return std::nullopt;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !same_file(st, target.st)) {
      why = {Reason::changed, EAGAIN, {}};
      return std::nullopt;
    }
    // Writes wait for the reader from now on.
    if (fifo) fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    file.fd_ = fd.release();
    file.mode_ = Mode::stream;
    return file;
  }

  const std::string name = last_component(target.path);
  if (name.empty() || name == "." || name == "..") {
    why = {Reason::cannot_open, EISDIR, {}};
    return std::nullopt;
  }
  auto pending = std::make_unique<Pending>();
  pending->dir.reset(::open(directory_of(target.path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!pending->dir) {
    why = {Reason::cannot_open, errno, {}};
    return std::nullopt;
  }
  pending->target = name;

  // A new file gets the mode a plain create gives it; a replaced one is
  // made private until it has taken over the old file's owner and mode.
  {
    SignalsBlocked blocked;
    file.fd_ = create_temp(pending->dir.get(), target.exists ? 0600 : 0666, pending->name);
    if (file.fd_ >= 0) {
      if (target.exists) pending->replaced = target.st;
      link_pending(pending.get());
      file.pending_ = std::move(pending);
      file.mode_ = Mode::replace;
      return file;
    }
  }
  const int create_error = errno;
  if (replacement_only) return std::nullopt;
  if (!target.exists) {
    why = {Reason::cannot_open, create_error, {}};
    return std::nullopt;
  }
  if (!permission_refused(create_error)) {
    why = {Reason::no_temporary, create_error, {}};
    return std::nullopt;
  }

  // The directory refuses new files: write the target itself, if it is
  // still the file resolved.
  UniqueFd fd(
      openat(pending->dir.get(), name.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    why = {Reason::cannot_open, errno, {}};
    return std::nullopt;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !same_file(st, target.st)) {
    why = {Reason::changed, EAGAIN, {}};
    return std::nullopt;
  }
  file.fd_ = fd.release();
  file.mode_ = Mode::in_place;
  return file;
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

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() {
  discard();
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

bool OutputFile::move_into_place() {
  // A signal that arrives now is delivered after the rename, with the
  // temporary file already in its place.
  SignalsBlocked blocked;
  if (renameat(pending_->dir.get(), pending_->name, pending_->dir.get(),
               pending_->target.c_str()) != 0) {
    return false;
  }
  pending_->name[0] = '\0';
  unlink_pending(pending_.get());
  pending_.reset();
  return true;
}

void OutputFile::discard() {
  close();
  if (!pending_) return;
  {
    SignalsBlocked blocked;
    if (pending_->name[0] != '\0') unlinkat(pending_->dir.get(), pending_->name, 0);
    pending_->name[0] = '\0';
    unlink_pending(pending_.get());
  }
  pending_.reset();
}

void OutputFile::remove_pending() {
  SignalsBlocked blocked;
  for (Pending* p = pending_files.load(); p != nullptr; p = p->next) {
    if (p->name[0] != '\0') unlinkat(p->dir.get(), p->name, 0);
    p->name[0] = '\0';
  }
}

const char* OutputFile::temp_name() const {
  return pending_ ? pending_->name : "";
}

}  // namespace lodmake
