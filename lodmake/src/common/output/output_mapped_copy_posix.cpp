// OutputFile::copy_mapped_from on Linux: pieces of the input mapped and
// written into the output from the mapping.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <span>

#include "common/output/output_file.h"
#include "common/output/output_file_io.h"

namespace lodmake {

namespace {

// The most of the input mapped at once: the pages of one piece count in
// the process's resident memory until it is unmapped.
constexpr std::uint64_t kMappedPiece = std::uint64_t{2} << 20;

}  // namespace

void MappedInputWindow::release() {
  if (base_ != nullptr) munmap(const_cast<std::uint8_t*>(base_), size_);
  base_ = nullptr;
  size_ = 0;
}

// The pages are read in at the mapping: faulting them in one at a time
// costs more than the write itself.
bool MappedInputWindow::map(int fd, std::uint64_t offset, std::uint64_t length) {
  release();
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t start = offset / page * page;
  const auto size = static_cast<std::size_t>(offset - start + length);
  void* at =
      mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, static_cast<off_t>(start));
  if (at == MAP_FAILED) return false;
  base_ = static_cast<const std::uint8_t*>(at);
  start_ = start;
  size_ = size;
  return true;
}

std::uint64_t OutputFile::copy_mapped_from(int in_fd, std::uint64_t in_offset,
                                           std::uint64_t out_offset, std::uint64_t length) {
  MappedInputWindow window;
  return copy_mapped_from(in_fd, in_offset, out_offset, length, window);
}

std::uint64_t OutputFile::copy_mapped_from(int in_fd, std::uint64_t in_offset,
                                           std::uint64_t out_offset, std::uint64_t length,
                                           MappedInputWindow& window) {
  if (fd_ < 0 || sequential() || !output_io::fits_offset(in_offset, length) ||
      !output_io::fits_offset(out_offset, length)) {
    return copy_from(in_fd, in_offset, out_offset, length);
  }
  // Only what the input holds now is mapped: the last page of a file
  // reads as zeros past its end.
  struct stat st;
  if (fstat(in_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return copy_from(in_fd, in_offset, out_offset, length);
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t there = in_offset < size ? std::min(length, size - in_offset) : 0;
  std::uint64_t copied = 0;
  while (copied < there) {
    const std::uint64_t at = in_offset + copied;
    // A window left by the call before serves while it holds the next
    // byte and no more of it than the input holds now; else the next
    // piece of the input is mapped, as much as a window holds.
    if (!window.holds(at, size) && !window.map(in_fd, at, std::min(size - at, kMappedPiece))) {
      break;
    }
    const std::uint64_t left_in_window = window.end() - at;
    const auto piece = static_cast<std::size_t>(std::min(there - copied, left_in_window));
    const std::span<const std::uint8_t> bytes(window.base_ + (at - window.start_), piece);
    // An input cut short (the write then stops at the first page past its
    // end) or a full disk: copy_from carries on from here and tells which.
    const std::size_t done = output_io::write_at_offset(fd_, bytes, out_offset + copied);
    copied += done;
    if (done != piece) {
      window.release();
      break;
    }
  }
  if (copied > 0) record(out_offset, copied, copied);
  if (copied == length) return copied;
  return copied + copy_from(in_fd, in_offset + copied, out_offset + copied, length - copied);
}

}  // namespace lodmake
