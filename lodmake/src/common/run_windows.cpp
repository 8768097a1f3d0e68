// What a run takes from the system on Windows: reserved-and-committed pages
// for the untouched blocks (Windows hands them out zeroed and backs them only
// once written) and the kept input descriptor.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "alloc.h"
#include "run.h"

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

InputFile::~InputFile() {
  if (fd_ >= 0) ::_close(fd_);
}

bool InputFile::keep(int fd) {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = -1;
  size_ = 0;
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || (st.st_mode & S_IFMT) != S_IFREG || st.st_size < 0)
    return false;
  // A duplicate that child processes do not inherit.
  const auto source = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  HANDLE copy = nullptr;
  const HANDLE self = GetCurrentProcess();
  if (source == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(self, source, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return false;
  fd_ = _open_osfhandle(reinterpret_cast<std::intptr_t>(copy), _O_RDONLY | _O_BINARY);
  if (fd_ < 0) {
    CloseHandle(copy);
    return false;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  return true;
}

long long InputFile::read_at(void* buffer, std::size_t size, std::uint64_t offset) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  if (!ReadFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), buffer, chunk, &n, &at))
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return n;
}

bool InputFile::is(const char* path) const {
  if (!open()) return false;
  BY_HANDLE_FILE_INFORMATION kept{};
  BY_HANDLE_FILE_INFORMATION named{};
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), &kept))
    return false;
  // Opened for no access at all: only to learn which file the name leads to.
  const HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool found = GetFileInformationByHandle(h, &named) != 0;
  CloseHandle(h);
  return found && kept.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
         kept.nFileIndexHigh == named.nFileIndexHigh && kept.nFileIndexLow == named.nFileIndexLow;
}

// Windows has no advice for transparent huge pages: ordinary pages serve.
void advise_bulk(void* block, std::size_t size) {
  (void)block;
  (void)size;
}

}  // namespace lodmake
