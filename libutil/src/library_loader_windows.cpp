// Run-time libraries on Windows: LoadLibraryA and GetModuleFileNameA.
#include <windows.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kel/discrete.h"
#include "library_loader.h"

namespace kel {

const char* const kElfLibraryName = "libelf.dll";
const char* const kCommonLibraryName = "VexoCommon.dll";
const char* const kSystemDirName = "System";

namespace platform {

const PathStyle kNativePathStyle = PathStyle::windows;

void* load_library(const char* file_name) {
  return reinterpret_cast<void*>(LoadLibraryA(file_name));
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
