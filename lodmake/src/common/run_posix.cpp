// What a run takes from the system on Linux: anonymous mappings for the
// untouched blocks, huge-page advice, and the kept input descriptor.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "alloc.h"
#include "run.h"

namespace lodmake {

// Each list goes back the way it was obtained: free for blocks_, munmap with the recorded length
// for mapped_.
RunMemory::~RunMemory() {
  for (void* block : blocks_) std::free(block);
  for (const Mapped& m : mapped_) munmap(m.block, m.size);
}

void* RunMemory::allocate_untouched(std::size_t size) {
  if (refuse_next() || (largest_block != 0 && size > largest_block)) return nullptr;
  // mmap refuses a length of zero, so an empty request still maps one byte and gets a distinct
  // block.
  const std::size_t length = size ? size : 1;
  void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  mapped_.push_back({block, length});
  return block;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Drops the file kept before first, so a failure leaves nothing open and size_ at 0. Only a
// duplicate is kept; `fd` stays the caller's to close.
bool InputFile::keep(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
  fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) return false;
  size_ = static_cast<std::uint64_t>(st.st_size);
  return true;
}

long long InputFile::read_at(void* buffer, std::size_t size, std::uint64_t offset) const {
  // pread leaves the file position alone, which the duplicate shares with the caller's descriptor.
  // It may return fewer bytes than asked, 0 at the end and -1 on failure.
  return pread(fd_, buffer, size, static_cast<off_t>(offset));
}

bool InputFile::is(const char* path) const {
  struct stat kept;
  struct stat named;
  // Device and inode together identify the file, so another link to it matches too.
  return open() && fstat(fd_, &kept) == 0 && ::stat(path, &named) == 0 &&
         kept.st_dev == named.st_dev && kept.st_ino == named.st_ino;
}

void advise_bulk(void* block, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  // Only whole 2 MiB pages inside the block are advised: start 0x201000 with size 0x600000 gives
  // first 0x400000 and end 0x800000.
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (block == nullptr || end <= first) return;
  // Advice that the kernel refuses leaves ordinary pages: nothing to report.
  auto* interior = static_cast<char*>(block) + (first - start);
  (void)madvise(interior, end - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace lodmake
