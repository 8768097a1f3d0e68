// The export table: resolving the requested symbols and building the
// synthetic sections ".expstr" and ".expsym".
#pragma once

#include <cstdint>

#include "kel/kel_list.h"

namespace lodmake {

struct Run;
struct InputImage;
struct InputSection;
struct ModuleImage;

// The value stored per -e name.
struct ExportRecord {
  InputSection* symbol_section;
  std::uint32_t ordinal;
  std::uint32_t packed_size;
  std::uint32_t name_position;
  std::uint32_t symbol_value;
  // While the symbols are matched: whether one bears the name, and the
  // lowest index that does.
  bool matched = false;
  std::uint32_t symbol_index = 0;
};

// Finds each requested symbol in the input's symbol table (reading names
// through the open reader) and prints its "Exporting" line.
void resolve_exports(Run& run, InputImage& image, kel::NamedRegistry* export_requests);
// Sizes and fills the two export sections for the module's back-end.
void build_export_sections(Run& run, InputImage& image, const ModuleImage& module);

}  // namespace lodmake
