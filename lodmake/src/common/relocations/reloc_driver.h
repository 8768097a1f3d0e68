// The walk over the relocation sections: every entry goes to the back-end,
// then the two records of each export follow.
#pragma once

namespace lodmake {

struct Run;
struct InputImage;
struct ModuleImage;

void convert_relocations(Run& run, InputImage& image, ModuleImage& module);

}  // namespace lodmake
