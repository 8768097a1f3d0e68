// The output file's bookkeeping, the same on every platform: where bytes
// went, how a gap in a sequential output is filled, how far the file is
// whole. The system side (opening, writing, the temporary file and its
// cleanup) is in output_file_posix.cpp and output_file_windows.cpp.
#include "common/output/output_file.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "common/output/output_file_io.h"

namespace lodmake {

namespace {

// Zero bytes written to a sequential output to cross a gap.
std::uint64_t write_zeros(int fd, std::uint64_t count) {
  static constexpr std::uint8_t kZeros[65536] = {};
  std::uint64_t done = 0;
  while (done < count) {
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - done, sizeof kZeros));
    const std::size_t n = output_io::write_in_order(fd, std::span(kZeros, chunk));
    done += n;
    if (n < chunk) break;
  }
  return done;
}

}  // namespace

// No platform's Pending is known here, so nothing here may delete one: a
// move builds an empty file (the constructor and destructor are with each
// platform's Pending) and takes the other's over, and the assignment swaps
// the pending file into the empty place that discard() left.
OutputFile::OutputFile(OutputFile&& other) noexcept : OutputFile() {
  *this = std::move(other);
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    mode_ = other.mode_;
    pending_.swap(other.pending_);
    position_ = other.position_;
    end_ = other.end_;
    failed_at_ = other.failed_at_;
    input_failed_ = other.input_failed_;
  }
  return *this;
}

bool OutputFile::record(std::uint64_t offset, std::uint64_t requested, std::uint64_t done) {
  if (done > 0) end_ = std::max(end_, offset + done);
  if (done < requested) {
    failed_at_ = std::min(failed_at_.value_or(offset + done), offset + done);
    return false;
  }
  return true;
}

bool OutputFile::fill_to(std::uint64_t offset) {
  const std::uint64_t start = position_;
  const std::uint64_t gap = offset - start;
  const std::uint64_t filled = write_zeros(fd_, gap);
  position_ += filled;
  return record(start, gap, filled);
}

std::size_t OutputFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (fd_ < 0 || !output_io::fits_offset(offset, bytes.size())) {
    record(offset, bytes.size(), 0);
    return 0;
  }
  if (!sequential()) {
    const std::size_t n = output_io::write_at_offset(fd_, bytes, offset);
    record(offset, bytes.size(), n);
    return n;
  }
  if (offset < position_) {
    errno = ESPIPE;
    record(offset, bytes.size(), 0);
    return 0;
  }
  if (offset > position_ && !fill_to(offset)) return 0;
  const std::size_t n = output_io::write_in_order(fd_, bytes);
  position_ += n;
  record(offset, bytes.size(), n);
  return n;
}

std::uint64_t OutputFile::copy_from(int in_fd, std::uint64_t in_offset, std::uint64_t out_offset,
                                    std::uint64_t length) {
  if (fd_ < 0 || !output_io::fits_offset(in_offset, length) ||
      !output_io::fits_offset(out_offset, length)) {
    record(out_offset, length, 0);
    return 0;
  }
  return copy_within_bounds(in_fd, in_offset, out_offset, length);
}

std::uint64_t OutputFile::copy_through_buffer(int in_fd, std::uint64_t in_offset,
                                              std::uint64_t out_offset, std::uint64_t length,
                                              std::uint64_t copied) {
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(length - copied, 1u << 20)));
  while (copied < length) {
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - copied, buffer.size()));
    const std::int64_t n =
        output_io::read_at(in_fd, std::span(buffer.data(), chunk), in_offset + copied);
    if (n <= 0) {
      input_failed_ = true;
      break;
    }
    const std::size_t written =
        write_at(out_offset + copied, std::span(buffer.data(), static_cast<std::size_t>(n)));
    copied += written;
    if (written < static_cast<std::size_t>(n)) break;
  }
  record(out_offset, length, copied);
  return copied;
}

bool OutputFile::set_length(std::uint64_t length) {
  if (fd_ < 0) return false;
  if (sequential()) {
    if (length < position_) return false;
    return fill_to(length);
  }
  if (!output_io::fits_offset(length, 0) || !output_io::set_file_length(fd_, length)) return false;
  end_ = length;
  if (failed_at_ && *failed_at_ >= length) failed_at_.reset();
  return true;
}

std::uint64_t OutputFile::contiguous_written() const {
  return failed_at_.value_or(end_);
}

bool OutputFile::commit() {
  const bool closed = close();
  if (!pending_) return closed;
  if (!closed) {
    discard();
    return false;
  }
  if (move_into_place()) return true;
  const int error = errno;
  discard();
  errno = error;
  return false;
}

}  // namespace lodmake
