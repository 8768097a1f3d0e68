// The walk over the relocation sections: every entry goes to the back-end,
// then the two records of each export follow.
#pragma once

namespace lodmake {

struct Run;
struct InputImage;
struct ModuleImage;
class ExportTable;

// Converts every relocation section of `image` into the module's relocation
// table, then the two records of each export.
void convert_relocations(Run& run, InputImage& image, ModuleImage& module,
                         const ExportTable& exports);

}  // namespace lodmake
