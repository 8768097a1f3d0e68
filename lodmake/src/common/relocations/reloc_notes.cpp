#include "common/relocations/reloc_notes.h"

#include "common/input/input_image.h"

namespace lodmake {

std::string in_input(const InputImage* image, const char* subject) {
  const char* path = image != nullptr ? image->path : nullptr;
  if (path == nullptr) return subject;
  return std::string(path) + ": " + subject;
}

}  // namespace lodmake
