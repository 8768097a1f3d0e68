// The platform's side of run-time library loading: one implementation per
// platform (library_loader_posix.cpp, library_loader_windows.cpp), chosen by
// the build.
#pragma once

#include <cstddef>
#include <string>

#include "kel/kel_path.h"

namespace kel::platform {

// The path style of the names this platform's libraries are loaded by.
extern const PathStyle kNativePathStyle;

// Loads the library at `path`; null when it cannot be loaded. A name without
// a directory part is refused (null, and last_error() has nothing to say):
// the system would search for it along its library path, the current
// directory among the places. On Windows the DLLs the library needs come
// from its own directory and the system directory only.
void* load_library(const char* path);
// The address of an entry point, or null.
void* library_entry(void* module, const char* name);
void unload_library(void* module);
// The loader's text for its last failure, or null when it has none.
const char* last_error();

// From now on, the system looks for the libraries that a loaded library
// needs in the system's own directory only (Windows; on Linux nothing
// changes). Called first thing in main, before anything is loaded.
void restrict_library_search();

// The running executable's full path, however long; false when the platform
// cannot tell. Never a guess relative to the current directory.
bool executable_path(std::string& path);

}  // namespace kel::platform
