// The output name on Linux, resolved by hand and trusted no further than
// the kernel's protections for shared sticky directories would trust it
// (output_names_posix.cpp): the directories walked one entry at a time,
// every link read from the link itself and followed by this code.
#pragma once

#include <sys/stat.h>

#include <string>

#include "common/output/output_file.h"
#include "common/output/unique_fd.h"

namespace lodmake::output_names {

// The output with the symbolic links on its way and at its end followed by
// hand, or the descriptor a name of the process's own descriptors stands
// for.
struct Resolved {
  UniqueFd dir_fd;   // the directory that holds `name`
  std::string name;  // the target's own name there
  bool exists = false;
  int descriptor = -1;
  struct stat st {};
  struct stat dir {};  // of dir_fd
};

// Resolves `path` into `out`; false with `why` set when a name on the way
// could not be looked at, a link or file is not trusted, or the name leads
// to no file that could be written.
bool resolve_links(const char* path, Resolved& out, OutputFile::OpenError& why);

}  // namespace lodmake::output_names
