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

// Loads a library by file name (a name without a directory is searched along
// the platform's library search path); null when it cannot be loaded.
void* load_library(const char* file_name);
// The address of an entry point, or null.
void* library_entry(void* module, const char* name);
void unload_library(void* module);
// The loader's text for its last failure, or null when it has none.
const char* last_error();

// The running executable's full path, however long; false when the platform
// cannot tell. Never a guess relative to the current directory.
bool executable_path(std::string& path);

}  // namespace kel::platform
