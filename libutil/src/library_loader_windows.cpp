// Run-time libraries on Windows: LoadLibraryA and GetModuleFileNameA.
#include <windows.h>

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

bool executable_path(char* buffer, std::size_t size) {
  const DWORD capacity = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  const DWORD length = GetModuleFileNameA(nullptr, buffer, capacity);
  // A path that fills the whole buffer has been cut short.
  if (length == 0 || length >= capacity) return false;
  buffer[length] = '\0';
  return true;
}

}  // namespace platform
}  // namespace kel
