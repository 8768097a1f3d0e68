// The output file on Windows (the interface and its promises are in
// output_file.h; the bookkeeping both platforms share is output_file.cpp,
// the Linux side output_file_posix.cpp).
//
// A disk file is written to a temporary file beside it and moved over it
// with MoveFileExW(MOVEFILE_REPLACE_EXISTING) once complete; a symbolic
// link as the output name is followed to the file it leads to. When no
// temporary file can be made, an existing target is written in place.
// Devices (NUL, CON, pipes) and "/dev/stdout", the process's standard
// output, are written in order; "/dev/null" is NUL. Every byte goes through WriteFile: nothing
// is translated. A console control event (Ctrl-C, Ctrl-Break, the console
// closed) removes the pending temporary files before the process ends.
//
// Here: opening by kind of target, what the open file is, and its
// closing. The pending files and the console events are
// output_pending_windows.cpp's, the system calls output_io_windows.cpp's.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/output/output_file.h"
#include "common/output/output_file_pending.h"
#include "common/output/output_handles_windows.h"
#include "common/output/output_pending_windows.h"

namespace lodmake {

namespace {

using output_pending::Pending;
using output_windows::errno_of;
using output_windows::handle_of;
using Reason = OutputFile::OpenError::Reason;

std::wstring widen(const char* text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
  wide.resize(static_cast<std::size_t>(n - 1));
  return wide;
}

// Where the last component of a path begins: after its last "\" or "/", or
// after a drive's ":".
std::size_t last_component_at(const std::wstring& path) {
  const std::size_t sep = path.find_last_of(L"\\/");
  if (sep != std::wstring::npos) return sep + 1;
  if (path.size() >= 2 && path[1] == L':') return 2;
  return 0;
}

// A CRT descriptor that owns `handle` (closed with it).
int adopt_handle(HANDLE handle) {
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

// A CRT descriptor that owns `handle`; -1, with `why` set, when the CRT
// refuses it.
int adopt_or_refuse(HANDLE handle, OutputFile::OpenError& why) {
  const int fd = adopt_handle(handle);
  if (fd < 0) why = {Reason::cannot_open, EBADF, {}};
  return fd;
}

// The name of the file an open handle refers to, links followed; empty when
// Windows cannot tell.
std::wstring final_path(HANDLE h) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(n + 1);
  }
}

}  // namespace

// No file is opened ahead of writing the module here: the contents are
// copied after the conversion, one after the other.
std::optional<OutputFile> OutputFile::open_replacement(const char* /*path*/) {
  return std::nullopt;
}

std::optional<OutputFile> OutputFile::open(const char* path, OpenError& why,
                                           bool replacement_only) {
  if (replacement_only) return std::nullopt;
  return open(path, why);
}

namespace {

// open() by kind of target. Each returns the descriptor it opened, or -1
// with `why` set.

// The process's standard output: a duplicate of its handle, written in
// order whatever it leads to.
int duplicate_standard_output(OutputFile::OpenError& why) {
  std::fflush(stdout);
  const HANDLE self = GetCurrentProcess();
  HANDLE copy = nullptr;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(self, out, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    why = {Reason::cannot_open, EBADF, {}};
    return -1;
  }
  return adopt_or_refuse(copy, why);
}

// What the output name stands for now.
struct Examined {
  HANDLE device = INVALID_HANDLE_VALUE;  // open for writing when it is no disk file
  bool exists = false;                   // a disk file, whether or not it lets us write
};

// A name that cannot be opened for writing: a directory is refused, a
// missing file is fine, and a file that refuses writing is still replaced
// if its directory allows; anything else is reported as it is.
bool examine_unopened(const std::wstring& target, Examined& out, OutputFile::OpenError& why) {
  const DWORD error = GetLastError();
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    why = {Reason::cannot_open, EISDIR, {}};
    return false;
  }
  if (error == ERROR_FILE_NOT_FOUND) return true;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    why = {Reason::cannot_open, errno_of(error), {}};
    return false;
  }
  out.exists = true;
  return true;
}

// What the name is now: a device is written as it is, an existing disk
// file is replaced where its links lead (`target` becomes that name).
bool examine(std::wstring& target, Examined& out, OutputFile::OpenError& why) {
  HANDLE existing = CreateFileW(target.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (existing == INVALID_HANDLE_VALUE) return examine_unopened(target, out, why);
  if (GetFileType(existing) != FILE_TYPE_DISK) {
    out.device = existing;
    return true;
  }
  out.exists = true;
  std::wstring resolved = final_path(existing);
  CloseHandle(existing);
  if (!resolved.empty()) target = std::move(resolved);
  return true;
}

// The record of a temporary file beside a disk file or a missing one.
std::unique_ptr<Pending> pending_beside(const std::wstring& target, OutputFile::OpenError& why) {
  const std::wstring name = target.substr(last_component_at(target));
  if (name.empty() || name == L"." || name == L"..") {
    why = {Reason::cannot_open, EISDIR, {}};
    return nullptr;
  }
  auto pending = std::make_unique<Pending>();
  pending->target = target;
  return pending;
}

// A new file in the target's place: the temporary file in the target's
// directory, put on the pending list. -1 with `why` untouched when no file
// could be made (GetLastError() tells why); -1 with `why` set when the file
// made could not be given a descriptor.
int create_replacement(Pending& pending, OutputFile::OpenError& why) {
  // Empty: the current directory; ending in a separator or a drive's ":"
  // otherwise.
  const std::wstring dir = pending.target.substr(0, last_component_at(pending.target));
  HANDLE handle = INVALID_HANDLE_VALUE;
  const bool made = output_pending::create_temp(pending.name, [&](const char* name) {
    std::wstring temp = dir + widen(name);
    // Shared for deletion, so that the control handler can remove it while
    // it is open.
    handle = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      pending.temp = std::move(temp);
      return output_pending::Attempt::made;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
               ? output_pending::Attempt::name_taken
               : output_pending::Attempt::refused;
  });
  if (!made) return -1;
  const int fd = adopt_or_refuse(handle, why);
  if (fd < 0) {
    DeleteFileW(pending.temp.c_str());
    return -1;
  }
  output_pending::link_pending(&pending);
  return fd;
}

// No file can be made beside the target (for `create_error`): an existing
// target is written itself.
int open_in_place(const std::wstring& target, bool exists, int create_error,
                  OutputFile::OpenError& why) {
  if (!exists) {
    why = {Reason::cannot_open, create_error, {}};
    return -1;
  }
  // Shared for writing, so that a second run opens it too and waits for
  // the lock (lock_in_place) instead of failing.
  HANDLE in_place = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in_place != INVALID_HANDLE_VALUE) {
    const int fd = adopt_handle(in_place);
    if (fd >= 0) return fd;
  }
  why = {Reason::cannot_open, errno_of(GetLastError()), {}};
  return -1;
}

}  // namespace

std::optional<OutputFile> OutputFile::open(const char* path, OpenError& why) {
  why = {};
  if (std::strcmp(path, "/dev/stdout") == 0) {
    return adopt(duplicate_standard_output(why), Mode::stream);
  }
  // The null device under its Linux name too, so that scripts serve both.
  std::wstring target = widen(std::strcmp(path, "/dev/null") == 0 ? "NUL" : path);
  if (target.empty()) {
    why = {Reason::cannot_open, ENOENT, {}};
    return std::nullopt;
  }
  Examined now;
  if (!examine(target, now, why)) return std::nullopt;
  if (now.device != INVALID_HANDLE_VALUE)
    return adopt(adopt_or_refuse(now.device, why), Mode::stream);

  auto pending = pending_beside(target, why);
  if (!pending) return std::nullopt;
  const int fd = create_replacement(*pending, why);
  if (fd >= 0) return adopt(fd, Mode::replace, std::move(pending));
  if (why.reason != Reason::none) return std::nullopt;
  return adopt(open_in_place(target, now.exists, errno_of(GetLastError()), why), Mode::in_place);
}

namespace {
// Whether two handles lead to the same file: same volume and file index.
bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{};
  BY_HANDLE_FILE_INFORMATION y{};
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}
}  // namespace

bool OutputFile::into_existing_file() const {
  if (fd_ < 0 || mode_ == Mode::replace) return false;
  return mode_ == Mode::in_place || GetFileType(handle_of(fd_)) == FILE_TYPE_DISK;
}

// Windows refuses to write a file that is mapped as an image: the write
// fails and is reported as such.
bool OutputFile::mapped_here() const {
  return false;
}

bool OutputFile::writes_into(int fd) const {
  if (fd_ < 0 || mode_ == Mode::replace) return false;
  return same_file(handle_of(fd_), handle_of(fd));
}

// Only a disk file shared with `fd` counts here: pipes have no identity that
// Windows compares, and consoles and NUL are devices.
bool OutputFile::same_file_or_pipe(const char* path, int fd) {
  const HANDLE open_one = handle_of(fd);
  if (open_one == INVALID_HANDLE_VALUE || GetFileType(open_one) != FILE_TYPE_DISK) return false;
  const HANDLE named = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  const bool same = same_file(named, open_one);
  CloseHandle(named);
  return same;
}

// Windows has no copy between descriptors in the kernel: every output is
// copied through a buffer, in order.
std::uint64_t OutputFile::copy_within_bounds(int in_fd, std::uint64_t in_offset,
                                             std::uint64_t out_offset, std::uint64_t length) {
  return copy_through_buffer(in_fd, in_offset, out_offset, length, 0);
}

bool OutputFile::close() {
  if (fd_ < 0) return true;
  return ::_close(std::exchange(fd_, -1)) == 0;
}

}  // namespace lodmake
