// What the notes of the relocation warnings add: the input file's name.
#pragma once

#include <string>

namespace lodmake {

struct InputImage;

// "in.elf: SUBJECT": the note's subject (the symbol and the type) after the
// name of the input `image` that holds the entry; SUBJECT alone without an
// image or a name. The name is as given, for note() to show.
std::string in_input(const InputImage* image, const char* subject);

}  // namespace lodmake
