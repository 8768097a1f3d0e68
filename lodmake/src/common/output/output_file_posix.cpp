// The output file on Linux, opened by kind of target: a new file in the
// target's place, the target itself when no file can be made beside it, a
// device or FIFO, one of the process's own descriptors; what the open file
// is, and its closing (the interface and its promises are in output_file.h;
// the bookkeeping both platforms share is output_file.cpp). The name is
// resolved in output_names_posix.cpp, the pending files and their signals
// are output_pending_posix.cpp's, the system calls output_io_posix.cpp's
// and the kernel copies output_copy_posix.cpp's.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "common/output/output_file.h"
#include "common/output/output_file_pending.h"
#include "common/output/output_names_posix.h"
#include "common/output/output_pending_posix.h"
#include "common/output/unique_fd.h"

namespace lodmake {

namespace {

using output_names::Resolved;
using output_pending::Pending;
using Reason = OutputFile::OpenError::Reason;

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
  output_pending::link_pending(&pending);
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
  if (!output_names::resolve_links(path, target, why)) return std::nullopt;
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

bool OutputFile::close() {
  if (fd_ < 0) return true;
  if (pending_ && pending_->replaced) take_over_owner_and_mode(fd_, *pending_->replaced);
  const int rc = ::close(std::exchange(fd_, -1));
  return rc == 0;
}

}  // namespace lodmake
