// The system calls under the platform-neutral part of the output file on
// Windows (output_file_io.h): every byte through WriteFile and ReadFile,
// nothing translated; the file's length, the lock of a file written in
// place, the clock.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/output/output_file_io.h"
#include "common/output/output_handles_windows.h"

namespace lodmake {

namespace {

using output_windows::errno_of;
using output_windows::handle_of;

// Writes until everything is out or the handle refuses; at `offset` when
// one is given, else at the handle's position.
std::size_t write_all(HANDLE h, const std::uint8_t* data, std::size_t size,
                      const std::uint64_t* offset) {
  std::size_t done = 0;
  while (done < size) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD n = 0;
    OVERLAPPED at{};
    if (offset != nullptr) {
      const std::uint64_t where = *offset + done;
      at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFu);
      at.OffsetHigh = static_cast<DWORD>(where >> 32);
    }
    if (!WriteFile(h, data + done, chunk, &n, offset != nullptr ? &at : nullptr)) {
      errno = errno_of(GetLastError());
      break;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace

// Windows asks for no random bytes here: CREATE_NEW refuses a name in use,
// and the caller then draws again from the clock sequence.
bool output_io::random_bytes(std::span<std::uint8_t> /*out*/) {
  return false;
}

std::uint64_t output_io::clock_and_process() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return static_cast<std::uint64_t>(now.QuadPart) + GetCurrentProcessId();
}

std::size_t output_io::write_in_order(int fd, std::span<const std::uint8_t> bytes) {
  return write_all(handle_of(fd), bytes.data(), bytes.size(), nullptr);
}

std::size_t output_io::write_at_offset(int fd, std::span<const std::uint8_t> bytes,
                                       std::uint64_t offset) {
  return write_all(handle_of(fd), bytes.data(), bytes.size(), &offset);
}

std::int64_t output_io::read_at(int fd, std::span<std::uint8_t> into, std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
  if (!ReadFile(handle_of(fd), into.data(), chunk, &n, &at)) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return n;
}

// Standard output redirected into a file is the only stream written here;
// a redirection opens it afresh, so there is nothing beyond the module to cut.
bool output_io::end_stream_here(int /*fd*/) {
  return true;
}

bool output_io::set_file_length(int fd, std::uint64_t length) {
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFileInformationByHandle(handle_of(fd), FileEndOfFileInfo, &info, sizeof info)) {
    errno = errno_of(GetLastError());
    return false;
  }
  return true;
}

namespace {

// A lock on every byte the file has or may come to have, held by the
// handle until it is closed.
output_io::LockState lock_whole_file(int fd, DWORD flags) {
  OVERLAPPED from_start{};
  if (LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | flags, 0, MAXDWORD, MAXDWORD,
                 &from_start)) {
    return output_io::LockState::held;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return output_io::LockState::busy;
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
    return output_io::LockState::not_kept;
  }
  errno = errno_of(error);
  return output_io::LockState::failed;
}

}  // namespace

output_io::LockState output_io::try_lock(int fd) {
  return lock_whole_file(fd, LOCKFILE_FAIL_IMMEDIATELY);
}

output_io::LockState output_io::wait_for_lock(int fd) {
  const LockState state = lock_whole_file(fd, 0);
  return state == LockState::busy ? LockState::failed : state;
}

}  // namespace lodmake
