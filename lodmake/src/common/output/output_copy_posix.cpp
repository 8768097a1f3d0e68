// Copies in the kernel on Linux: copy_file_range into a file written by
// position, sendfile into a stream; what the kernel declines goes through
// the buffered copy of output_file.cpp.
#include <sys/sendfile.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "common/output/output_file.h"

namespace lodmake {

namespace {

bool copy_unsupported(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP;
}

}  // namespace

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

}  // namespace lodmake
