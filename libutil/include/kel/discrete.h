// Run-time library loading and installation discovery.
#pragma once

#include <cstddef>

#include "kel/kel_table.h"

namespace kel {

struct LibraryHandle {
  char* file_name;
  void* module;
  kel_table* symbols;
  unsigned flags;
};

constexpr unsigned kLibraryLazy = 1;

// Installation discovery flags.
constexpr unsigned kInstallRefresh = 1;   // ignore the cached directory
constexpr unsigned kInstallNoCommon = 2;  // do not ask the common tools library
constexpr unsigned kInstallLibrary = 4;   // looking for a library (not examined)
constexpr unsigned kInstallEnvLast = 8;   // consult KEL_DSP after the common library

// File names of the run-time libraries on this platform: "libelf.so" and
// "libVexoCommon.so" on Linux, "libelf.dll" and "VexoCommon.dll" on Windows.
extern const char* const kElfLibraryName;
extern const char* const kCommonLibraryName;
extern const char* const kSystemDirName;  // "System"

LibraryHandle* library_open(const char* file_name, unsigned flags);
void* library_symbol(LibraryHandle* handle, const char* name);
void library_close(LibraryHandle* handle);

// Why the last library_open of a file failed, in the system loader's words
// (they name the file); null when the loader has nothing to say.
const char* library_error();

LibraryHandle* load_installed_library(int levels, const char* subdir, const char* file_name);
// The file that load_installed_library tries first: `file_name` in `subdir`
// of the installation directory; null when no installation directory is
// found. The caller frees the text.
char* installed_library_file(int levels, const char* subdir, const char* file_name);
const char* find_install_dir(int levels, unsigned flags);
char* common_install_path(int levels);
int bind_common_library(int levels);
void check_common_version();
void release_common_library();
// The running executable's full path; null when it cannot be read.
const char* exe_path();

// Installs the routine that prints a note line after the support library's
// own failure messages (why the installation was not found, when known).
void set_note_writer(void (*writer)(const char* text));

// Registers a routine to run at process exit; routines run in reverse order
// of registration.
void register_exit_routine(void (*routine)());

// Test hooks: forget the cached installation directory and the common tools
// library (without running exit routines).
void discrete_reset_for_tests();

}  // namespace kel
