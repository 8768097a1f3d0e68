// Run-time libraries on Linux: dlopen and /proc/self/exe.
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

#include "kel/discrete.h"
#include "library_loader.h"

namespace kel {

const char* const kElfLibraryName = "libelf.so";
const char* const kCommonLibraryName = "libVexoCommon.so";
const char* const kSystemDirName = "System";

namespace platform {

const PathStyle kNativePathStyle = PathStyle::posix;

void* load_library(const char* file_name) {
  return dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
}

void* library_entry(void* module, const char* name) {
  return dlsym(module, name);
}

void unload_library(void* module) {
  dlclose(module);
}

const char* last_error() {
  return dlerror();
}

bool executable_path(char* buffer, std::size_t size) {
  const ssize_t length = readlink("/proc/self/exe", buffer, size);
  // A path that fills the whole buffer may have been cut short.
  if (length <= 0 || static_cast<std::size_t>(length) >= size) return false;
  buffer[length] = '\0';
  return true;
}

}  // namespace platform
}  // namespace kel
