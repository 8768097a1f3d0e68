// OutputFile::copy_mapped_from on Windows: the copy goes through copy_from.
#include "common/output/output_file.h"

namespace lodmake {

// Has nothing to unmap, since neither copy below maps any of the input.
void MappedInputWindow::release() {}

std::uint64_t OutputFile::copy_mapped_from(int in_fd, std::uint64_t in_offset,
                                           std::uint64_t out_offset, std::uint64_t length) {
  return copy_from(in_fd, in_offset, out_offset, length);
}

// The caller's window is left untouched and carries nothing over to the next call; the result is
// copy_from's own count, as without a window.
std::uint64_t OutputFile::copy_mapped_from(int in_fd, std::uint64_t in_offset,
                                           std::uint64_t out_offset, std::uint64_t length,
                                           MappedInputWindow& /*window*/) {
  return copy_from(in_fd, in_offset, out_offset, length);
}

}  // namespace lodmake
