// The output file's bookkeeping, the same on every platform: where bytes
// went, how a gap in a sequential output is filled, how far the file is
// whole, and the outline of a temporary file's life (its name, its removal,
// its move into place). The system side (opening, writing, the calls under
// that outline and the cleanup on a signal or console event) is in
// output_file_posix.cpp and output_file_windows.cpp and the files they
// name.
#include "common/output/output_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "common/output/output_file_io.h"
#include "common/output/output_file_pending.h"
#ifdef _WIN32
#include "common/output/output_pending_windows.h"
#else
#include "common/output/output_pending_posix.h"
#endif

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

void output_pending::random_suffix(std::span<char, kSuffixLength> out) {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::array<std::uint8_t, kSuffixLength> bytes;
  if (!output_io::random_bytes(bytes)) {
    static std::uint64_t state = 0;
    state = state * 6364136223846793005u + output_io::clock_and_process();
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>(state >> (8 * i));
  }
  for (std::size_t i = 0; i < bytes.size(); ++i)
    out[i] = kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
}

void output_pending::remove_each() {
  for (Pending* p = pending_files.first(); p != nullptr; p = p->next) remove_file(*p);
}

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() {
  discard();
}

// A move builds an empty file and takes the other's over; the assignment
// swaps the pending file into the empty place that discard() left.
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
    write_error_ = other.write_error_;
    input_failed_ = other.input_failed_;
  }
  return *this;
}

std::optional<OutputFile> OutputFile::adopt(int fd, Mode mode, std::unique_ptr<Pending> pending) {
  if (fd < 0) return std::nullopt;
  OutputFile file;
  file.fd_ = fd;
  file.mode_ = mode;
  file.pending_ = std::move(pending);
  return file;
}

bool OutputFile::record(std::uint64_t offset, std::uint64_t requested, std::uint64_t done) {
  if (done > 0) end_ = std::max(end_, offset + done);
  if (done < requested) {
    if (!failed_at_ || offset + done < *failed_at_) write_error_ = errno;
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
    errno = fd_ < 0 ? EBADF : EFBIG;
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

std::size_t OutputFile::write_beside(std::uint64_t offset,
                                     std::span<const std::uint8_t> bytes) const {
  if (fd_ < 0 || sequential() || !output_io::fits_offset(offset, bytes.size())) return 0;
  return output_io::write_at_offset(fd_, bytes, offset);
}

std::size_t OutputFile::read_back(std::uint64_t offset, std::span<std::uint8_t> into) const {
  if (fd_ < 0 || sequential() || !output_io::fits_offset(offset, into.size())) return 0;
  std::size_t done = 0;
  while (done < into.size()) {
    const std::int64_t n = output_io::read_at(fd_, into.subspan(done), offset + done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::uint64_t OutputFile::copy_from(int in_fd, std::uint64_t in_offset, std::uint64_t out_offset,
                                    std::uint64_t length) {
  if (fd_ < 0 || !output_io::fits_offset(in_offset, length) ||
      !output_io::fits_offset(out_offset, length)) {
    errno = fd_ < 0 ? EBADF : EFBIG;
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
    return fill_to(length) && output_io::end_stream_here(fd_);
  }
  if (!output_io::fits_offset(length, 0) || !output_io::set_file_length(fd_, length)) return false;
  end_ = length;
  if (failed_at_ && *failed_at_ >= length) {
    failed_at_.reset();
    write_error_ = 0;
  }
  return true;
}

std::uint64_t OutputFile::contiguous_written() const {
  return failed_at_.value_or(end_);
}

bool OutputFile::lock_in_place(const std::function<void()>& waiting) {
  if (fd_ < 0 || mode_ != Mode::in_place) return true;
  // Asked again a few times a second until the patience runs out, then
  // once more, waiting, after the caller has said so.
  constexpr auto kPoll = std::chrono::milliseconds(20);
  const auto give_notice_at = std::chrono::steady_clock::now() + kLockPatience;
  output_io::LockState state = output_io::try_lock(fd_);
  while (state == output_io::LockState::busy && std::chrono::steady_clock::now() < give_notice_at) {
    std::this_thread::sleep_for(kPoll);
    state = output_io::try_lock(fd_);
  }
  if (state == output_io::LockState::busy) {
    waiting();
    state = output_io::wait_for_lock(fd_);
  }
  return state != output_io::LockState::failed;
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

bool OutputFile::move_into_place() {
  // A signal or console event that comes now is handled after the move,
  // with the file already in its place and no longer pending.
  output_pending::Hold hold;
  if (!output_pending::move_file(*pending_)) return false;
  pending_->name[0] = '\0';
  output_pending::unlink_pending(pending_.get());
  pending_.reset();
  return true;
}

void OutputFile::discard() {
  close();
  if (!pending_) return;
  {
    output_pending::Hold hold;
    output_pending::remove_file(*pending_);
    output_pending::unlink_pending(pending_.get());
  }
  pending_.reset();
}

void OutputFile::remove_pending() {
  output_pending::Hold hold;
  output_pending::remove_each();
}

const char* OutputFile::temp_name() const {
  return pending_ ? pending_->name : "";
}

}  // namespace lodmake
