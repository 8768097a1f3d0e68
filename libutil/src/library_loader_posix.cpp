// Run-time libraries on Linux: dlopen and /proc/self/exe.
#include <dlfcn.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "kel/discrete.h"
#include "library_loader.h"

namespace kel {

const char* const kElfLibraryName = "libelf.so";
const char* const kCommonLibraryName = "libVexoCommon.so";
const char* const kSystemDirName = "System";

namespace platform {

const PathStyle kNativePathStyle = PathStyle::posix;

void* load_library(const char* path) {
  if (std::strchr(path, '/') == nullptr) {
    dlerror();  // an earlier failure is not this one's reason
    return nullptr;
  }
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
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

// A library's own dependencies are found as the dynamic linker finds those
// of the executable: there is no setting to change.
void restrict_library_search() {}

namespace {

// Longer names than this are not paths the kernel would run.
constexpr std::size_t kLongestPath = std::size_t{1} << 20;

}  // namespace

bool executable_path(std::string& path) {
  // The kernel's own link to the running file. A name that fills the buffer
  // may have been cut short: read it again into a larger one.
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0) break;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      path = std::move(buffer);
      return true;
    }
    if (buffer.size() >= kLongestPath) break;
    buffer.resize(buffer.size() * 2);
  }
  // Without /proc: the name the program was started by, resolved now (the
  // process has not changed its directory since).
  // The auxiliary vector hands the name's address over as an integer.
  const auto* started =
      reinterpret_cast<const char*>(getauxval(AT_EXECFN));  // NOLINT(performance-no-int-to-ptr)
  if (started == nullptr || *started == '\0') return false;
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(started, nullptr),
                                                             &std::free);
  if (!resolved) return false;
  path = resolved.get();
  return true;
}

}  // namespace platform
}  // namespace kel
