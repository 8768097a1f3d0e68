// The cause of a failed output, for the note after its report: the
// system's reason and the name at fault (the directory that does not
// exist, the file that is a directory, the directory that takes no new
// file).
#pragma once

#include <string>

namespace lodmake {

// The step of writing the output that failed.
enum class OutputStep {
  open,           // opening or creating the output (or moving it into place)
  create_beside,  // creating the temporary file beside the output
  write,          // writing the module's bytes
  close,          // closing the output
};

// "REASON: DETAIL" for `error` (an errno value, not 0) met at `step` while
// writing `path`: the system's text, then the name at fault when one can
// be told. The reason alone when no name can be told, and nothing at all
// then for the temporary file, whose report gives the reason already.
std::string describe_output_failure(const char* path, int error, OutputStep step);

}  // namespace lodmake
