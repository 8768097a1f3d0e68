// Run-time libraries: loading by full path with a per-library cache of entry
// points, and discovery of the tool chain's installation directory, from
// KEL_DSP or from the common tools library. Every library of the
// installation is loaded from its System directory by its full path; a name
// alone is never handed to the system, which would search for it.

#include "kel/discrete.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "kel/except.h"
#include "kel/kel_list.h"
#include "kel/kel_path.h"
#include "library_loader.h"

namespace kel {

namespace {

constexpr const PathStyle& kStyle = platform::kNativePathStyle;
constexpr int kSymbolCacheHint = 13;
constexpr int kMaxLevels = 86;
constexpr unsigned kInstallPathSize = 4096;
// Room for the installation directory and its terminator. A directory that
// does not fit is refused: discovery then behaves as if none were found.
constexpr std::size_t kInstallDirSize = 4096;

char install_dir[kInstallDirSize];
LibraryHandle* common_library = nullptr;
std::string exe_path_text;
// Why the installation could not be found: each place looked in and what
// it lacked, with what to do; empty until a search fails.
std::string discovery_problem;
void (*note_writer)(const char* text) = nullptr;
bool release_registered = false;

using InitializeFn = int (*)(int, const char*);
using VersionCheckFn = int (*)(int, int);
using InstallPathFn = int (*)(char*, unsigned*);
using UninitializeFn = void (*)();

// Takes over `candidate`: normalises it, resolves its dots and keeps it as the
// installation directory when it fits.
const char* adopt_install_dir(char* candidate) {
  normalize_path(candidate, kStyle);
  char* resolved = resolve_dots(candidate, kStyle);
  std::free(candidate);
  const std::size_t length = std::strlen(resolved);
  const char* result = nullptr;
  if (length < kInstallDirSize) {
    std::memcpy(install_dir, resolved, length + 1);
    result = install_dir;
  }
  std::free(resolved);
  return result;
}

// A copy of KEL_DSP when it is set and not empty.
char* environment_dir() {
  const char* value = std::getenv("KEL_DSP");
  return value && *value ? dup_text(value) : nullptr;
}

// Why the last library_open failed, taken before anything else can replace
// the system's record of it.
std::string load_failure() {
  const char* why = library_error();
  return why != nullptr ? why : "";
}

// What `system_dir` lacks so that the common tools library `library_file`
// in it could not serve: the directory, the file, or a file that loads (the
// loader said `why` when it failed to).
std::string lacking(const char* system_dir, const char* library_file, const std::string& why) {
  std::error_code ignored;
  if (!std::filesystem::is_directory(system_dir, ignored)) {
    return std::string("there is no directory ") + system_dir;
  }
  if (!std::filesystem::exists(library_file, ignored)) {
    return std::string(system_dir) + " holds no " + kCommonLibraryName;
  }
  return std::string(library_file) + " could not be loaded" + (why.empty() ? "" : ": " + why);
}

// Joins the parts and resolves the dots of the result.
char* joined_and_resolved(std::initializer_list<const char*> parts) {
  char* joined = join_path(parts, kStyle);
  char* resolved = resolve_dots(joined, kStyle);
  std::free(joined);
  return resolved;
}

}  // namespace

LibraryHandle* library_open(const char* file_name, unsigned flags) {
  if (!file_name) return nullptr;
  auto* handle = static_cast<LibraryHandle*>(std::calloc(1, sizeof(LibraryHandle)));
  if (!handle) oom_handler();
  handle->file_name = dup_text(file_name);
  handle->symbols = kel_table_create(kSymbolCacheHint, text_compare, text_hash);
  handle->flags = flags;
  if (flags & kLibraryLazy) return handle;
  handle->module = platform::load_library(handle->file_name);
  if (handle->module) return handle;
  std::free(handle->file_name);
  kel_table_dispose(handle->symbols);
  std::free(handle);
  return nullptr;
}

void restrict_library_search() {
  platform::restrict_library_search();
}

void* library_symbol(LibraryHandle* handle, const char* name) {
  if (!handle || !name) return nullptr;
  if (!handle->module) {
    handle->module = platform::load_library(handle->file_name);
    if (!handle->module) return nullptr;
  }
  if (void* cached = kel_table_get(handle->symbols, name)) return cached;
  void* address = platform::library_entry(handle->module, name);
  kel_table_put(handle->symbols, name, address);
  return address;
}

void library_close(LibraryHandle* handle) {
  if (!handle) return;
  std::free(handle->file_name);
  if (handle->module) platform::unload_library(handle->module);
  kel_table_dispose(handle->symbols);
  std::free(handle);
}

const char* library_error() {
  return platform::last_error();
}

char* installed_library_file(int levels, const char* subdir, const char* file_name) {
  const char* dir = find_install_dir(levels, kInstallLibrary);
  return dir != nullptr ? join_path({dir, subdir, file_name}, kStyle) : nullptr;
}

LibraryHandle* load_installed_library(int levels, const char* subdir, const char* file_name) {
  char* full = installed_library_file(levels, subdir, file_name);
  if (full == nullptr) return nullptr;
  LibraryHandle* handle = library_open(full, 0);
  std::free(full);
  return handle;
}

const char* find_install_dir(int levels, unsigned flags) {
  if (!(flags & kInstallRefresh) && install_dir[0] != '\0') return install_dir;
  char* candidate = nullptr;
  if (!(flags & kInstallEnvLast)) candidate = environment_dir();
  if (!candidate && !(flags & kInstallNoCommon)) candidate = common_install_path(levels);
  if (!candidate && (flags & kInstallEnvLast)) candidate = environment_dir();
  if (!candidate) return nullptr;
  return adopt_install_dir(candidate);
}

char* common_install_path(int levels) {
  if (bind_common_library(levels) != 1) {
    std::fputs(
        "Internal Compiler Error: Failed to Initialize VexoCommon. Please report this fault.",
        stderr);
    std::fprintf(stderr, "%s\n", "via vexocommon_install_path");
    if (!discovery_problem.empty() && note_writer != nullptr) {
      note_writer(discovery_problem.c_str());
    }
    std::fflush(stderr);
    exit_process(-1);
  }
  auto get_path =
      reinterpret_cast<InstallPathFn>(library_symbol(common_library, "VexoGetInstallPath"));
  if (!get_path) return nullptr;
  char path[kInstallPathSize] = {};
  unsigned size = kInstallPathSize;
  const int ok = get_path(path, &size);
  // Whatever the library wrote, the text ends inside the buffer.
  path[kInstallPathSize - 1] = '\0';
  if (ok == 0 || path[0] == '\0') return nullptr;
  return dup_text(path);
}

int bind_common_library(int levels) {
  if (common_library && common_library->module) return 1;

  std::string relative;
  if (levels <= 0) {
    relative = ".";
  } else {
    for (int i = 0; i < levels; ++i) {
      KEL_ASSERT(i < kMaxLevels);
      relative += kStyle == PathStyle::windows ? "..\\" : "../";
    }
  }

  const char* exe = exe_path();
  char* exe_dir = exe ? path_dir_part(exe, kStyle) : nullptr;
  // The System directory beside the executable (or of the installation
  // already found). Without the executable's own path there is none: the
  // current directory is never taken for it, since whoever controls that
  // directory would choose the code this process runs.
  char* system_dir = nullptr;
  if (install_dir[0] != '\0') {
    system_dir = joined_and_resolved({install_dir, kSystemDirName});
  } else if (exe_dir && *exe_dir) {
    system_dir = joined_and_resolved({exe_dir, relative.c_str(), kSystemDirName});
  }
  char* library_file = system_dir ? joined_and_resolved({system_dir, kCommonLibraryName}) : nullptr;
  std::free(exe_dir);

  // What each place looked in lacked, for the note when none serves.
  std::string looked;
  if (library_file) {
    common_library = library_open(library_file, 0);
    if (!common_library) {
      looked =
          (install_dir[0] != '\0' ? "in the installation directory: " : "beside the program: ") +
          lacking(system_dir, library_file, load_failure());
    }
  } else {
    looked = "the program could not read its own path, so nothing was looked for beside it";
  }
  if (!common_library) {
    const char* dir =
        install_dir[0] == '\0' ? find_install_dir(0, kInstallNoCommon | kInstallLibrary) : nullptr;
    if (dir) {
      std::free(system_dir);
      std::free(library_file);
      system_dir = joined_and_resolved({dir, kSystemDirName});
      library_file = joined_and_resolved({system_dir, kCommonLibraryName});
      common_library = library_open(library_file, 0);
      if (!common_library) {
        looked +=
            std::string("; from KEL_DSP: ") + lacking(system_dir, library_file, load_failure());
      }
    } else if (install_dir[0] == '\0') {
      looked += "; KEL_DSP is not set";
    }
    if (!common_library) {
      discovery_problem = "no usable common tools library " + std::string(kCommonLibraryName) +
                          " was found (" + looked +
                          "); keep the installation's System directory beside the program, or "
                          "set KEL_DSP to the directory that holds System";
      std::free(system_dir);
      std::free(library_file);
      return 0;
    }
  }

  auto initialize =
      reinterpret_cast<InitializeFn>(library_symbol(common_library, "VexoCommonInitialize"));
  const int result = initialize ? initialize(0, system_dir) : 0;
  std::free(system_dir);
  std::free(library_file);

  if (result == 1) {
    check_common_version();
    if (!release_registered) {
      register_exit_routine(release_common_library);
      release_registered = true;
    }
    return 1;
  }
  discovery_problem = std::string(common_library->file_name) +
                      (initialize ? " was loaded, but its initialisation failed"
                                  : " lacks the entry point VexoCommonInitialize") +
                      "; the installation may be damaged: install the tool chain again";
  library_close(common_library);
  common_library = nullptr;
  return result;
}

void check_common_version() {
  auto check =
      reinterpret_cast<VersionCheckFn>(library_symbol(common_library, "ArchDefVersionCheck"));
  if (check && check(3, 2) == 0) {
    std::fprintf(
        stderr,
        "Warning: Internal version check failure for mismatch on compiler and VexoCommon DLL. "
        "Compiler was built with version %d.",
        2);
  }
}

void release_common_library() {
  if (!common_library) return;
  if (common_library->module) {
    auto uninitialize =
        reinterpret_cast<UninitializeFn>(library_symbol(common_library, "VexoCommonUninitialize"));
    if (uninitialize) uninitialize();
  }
  library_close(common_library);
  common_library = nullptr;
}

const char* exe_path() {
  exe_path_text.clear();
  if (!platform::executable_path(exe_path_text)) return nullptr;
  return exe_path_text.c_str();
}

void set_note_writer(void (*writer)(const char* text)) {
  note_writer = writer;
}

void register_exit_routine(void (*routine)()) {
  if (routine && std::atexit(routine) != 0) oom_handler();
}

void discrete_reset_for_tests() {
  install_dir[0] = '\0';
  discovery_problem.clear();
  release_common_library();
}

}  // namespace kel
