// What a run takes from the system on Windows: reserved-and-committed pages
// for the untouched blocks (Windows hands them out zeroed and backs them only
// once written) and the kept input descriptor.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "common/run/alloc.h"
#include "common/run/run.h"

namespace lodmake {

RunMemory::~RunMemory() {
  for (void* block : blocks_) std::free(block);
  for (const Mapped& m : mapped_) VirtualFree(m.block, 0, MEM_RELEASE);
}

void* RunMemory::allocate_untouched(std::size_t size) {
  if (refuse_next() || (largest_block != 0 && size > largest_block)) return nullptr;
  const std::size_t length = size ? size : 1;
  void* block = VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (block == nullptr) return nullptr;
  mapped_.push_back({block, length});
  return block;
}

namespace {
HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}
}  // namespace

bool InputFile::keep(int fd) {
  fd_.reset();
  size_ = 0;
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || (st.st_mode & S_IFMT) != S_IFREG || st.st_size < 0)
    return false;
  // A duplicate that child processes do not inherit.
  const HANDLE source = handle_of(fd);
  HANDLE copy = nullptr;
  const HANDLE self = GetCurrentProcess();
  if (source == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(self, source, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return false;
  fd_.reset(_open_osfhandle(reinterpret_cast<std::intptr_t>(copy), _O_RDONLY | _O_BINARY));
  if (!fd_) {
    CloseHandle(copy);
    return false;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  fingerprint(kept_);
  return true;
}

// Windows keeps no change time apart from the modification time: the
// volume, file index, length and last write time identify the contents.
bool InputFile::fingerprint(Fingerprint& out) const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!fd_ || !GetFileInformationByHandle(handle_of(fd_.get()), &info)) return false;
  const auto join = [](DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
  };
  out = {info.dwVolumeSerialNumber,
         join(info.nFileIndexHigh, info.nFileIndexLow),
         join(info.nFileSizeHigh, info.nFileSizeLow),
         static_cast<std::int64_t>(
             join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)),
         0,
         0,
         0};
  return true;
}

long long InputFile::read_at(void* buffer, std::size_t size, std::uint64_t offset) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  if (!ReadFile(handle_of(fd_.get()), buffer, chunk, &n, &at))
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return n;
}

// Windows has no advice for transparent huge pages: ordinary pages serve.
void advise_bulk(void* block, std::size_t size) {
  (void)block;
  (void)size;
}

// Windows refuses to cut short a file while a view of it is mapped: there is
// nothing to guard against.
MappedInputGuard::MappedInputGuard(const Run& /*run*/, const char* /*input_path*/) {}
MappedInputGuard::~MappedInputGuard() = default;
void MappedInputGuard::blame_output(const Run& /*run*/, const char* /*output_path*/) {}

}  // namespace lodmake
