// The system calls under the platform-neutral part of the output file on
// Linux (output_file_io.h): writing and reading by position, the file's
// length, the lock of a file written in place, random bytes and the clock.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/output/output_file_io.h"

namespace lodmake {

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
}  // namespace lodmake
