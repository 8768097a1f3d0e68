// Run-time library loading and installation discovery.
//
// The installation is the directory that holds System/ (System\ on
// Windows): the one KEL_DSP names, or else the one the common tools library
// in the System directory beside the executable reports. Both run-time
// libraries are loaded from that System directory by their full path and
// from nowhere else: never by their name alone, so neither the current
// directory nor the library search path (LD_LIBRARY_PATH, PATH) can supply
// them. On Windows the DLLs they need come from System\ and the system
// directory only.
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

// Opens the library at `file_name`, a path with a directory part (a name
// alone is refused: null); with kLibraryLazy it is loaded at the first
// library_symbol.
LibraryHandle* library_open(const char* file_name, unsigned flags);
void* library_symbol(LibraryHandle* handle, const char* name);
void library_close(LibraryHandle* handle);

// Why the last library_open of a file failed, in the system loader's words
// (they name the file); null when the loader has nothing to say.
const char* library_error();

// Opens installed_library_file(levels, subdir, file_name); null when no
// installation directory is found or that file does not load. No other file
// is tried.
LibraryHandle* load_installed_library(int levels, const char* subdir, const char* file_name);
// The file that load_installed_library opens: `file_name` in `subdir` of the
// installation directory; null when no installation directory is found.
// The caller frees the text.
char* installed_library_file(int levels, const char* subdir, const char* file_name);
const char* find_install_dir(int levels, unsigned flags);
char* common_install_path(int levels);
// Binds the common tools library: System's copy in the installation
// directory already found, else beside the executable (`levels` directories
// up), else in KEL_DSP's installation; 1 when bound and initialised.
int bind_common_library(int levels);
void check_common_version();
void release_common_library();
// Makes the system look for the libraries that loaded libraries need in its
// own directory only, never in the current directory or along PATH
// (Windows; nothing to do on Linux). Each executable calls it first thing
// in main, before anything is loaded.
void restrict_library_search();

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
