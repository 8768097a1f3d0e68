// Run-time libraries on Windows: LoadLibraryExW by full path and
// GetModuleFileNameA.
#include <windows.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "kel/discrete.h"
#include "library_loader.h"

namespace kel {

const char* const kElfLibraryName = "libelf.dll";
const char* const kCommonLibraryName = "VexoCommon.dll";
const char* const kSystemDirName = "System";

namespace platform {

const PathStyle kNativePathStyle = PathStyle::windows;

namespace {

// Where the DLLs that a loaded DLL needs are looked for: the loaded DLL's
// own directory (the installation's System) and the system directory;
// never the current directory, the executable's directory or PATH.
constexpr DWORD kDependencySearch = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;

bool has_directory_part(const char* path) {
  return std::strpbrk(path, "\\/:") != nullptr;
}

// `text` in UTF-16; empty when it cannot be converted. The text is in the
// active code page, which the executables' manifest makes UTF-8 (the same
// page GetModuleFileNameA and getenv gave it in).
std::wstring widen(const char* text) {
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, wide.data(), n) != n) return {};
  wide.resize(static_cast<std::size_t>(n - 1));
  return wide;
}

// The fully qualified form of `path` (a relative one against the current
// directory, "/" turned into "\"), which LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
// requires; empty when the system cannot make it.
std::wstring full_path(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return {};
  full.resize(length);
  return full;
}

}  // namespace

void* load_library(const char* path) {
  if (!has_directory_part(path)) {
    SetLastError(ERROR_SUCCESS);
    return nullptr;
  }
  const std::wstring wide = widen(path);
  if (wide.empty()) return nullptr;
  const std::wstring full = full_path(wide);
  if (full.empty()) return nullptr;
  return reinterpret_cast<void*>(LoadLibraryExW(full.c_str(), nullptr, kDependencySearch));
}

void restrict_library_search() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void* library_entry(void* module, const char* name) {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(module), name);
  void* entry = nullptr;
  static_assert(sizeof entry == sizeof address);
  std::memcpy(&entry, &address, sizeof entry);
  return entry;
}

void unload_library(void* module) {
  FreeLibrary(static_cast<HMODULE>(module));
}

// The system's text for the last error of this thread, without its line end;
// the buffer is bounded and lives until the next call.
const char* last_error() {
  static char text[256];
  const DWORD code = GetLastError();
  if (code == 0) return nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  if (length == 0)
    std::snprintf(text, sizeof text, "error %" PRIu32, static_cast<std::uint32_t>(code));
  else
    text[length] = '\0';
  return text;
}

bool executable_path(std::string& path) {
  // A name that fills the whole buffer has been cut short: ask again with a
  // larger one, up to the longest path the system knows.
  constexpr DWORD kLongestPath = 32768;
  std::string buffer(MAX_PATH, '\0');
  for (;;) {
    const auto capacity = static_cast<DWORD>(buffer.size());
    const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), capacity);
    if (length == 0) return false;
    if (length < capacity) {
      buffer.resize(length);
      path = std::move(buffer);
      return true;
    }
    if (capacity >= kLongestPath) return false;
    buffer.resize(std::size_t{capacity} * 2);
  }
}

}  // namespace platform
}  // namespace kel
