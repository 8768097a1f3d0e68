// The export table: resolving the requested symbols and building the
// synthetic sections ".expstr" and ".expsym".
#pragma once

#include <cstdint>

#include "kel/kel_list.h"

struct InputImage;
struct InputSection;
struct ModuleImage;

struct ExportRecord {
  InputSection* symbol_section;
  std::uint32_t ordinal;
  std::uint32_t packed_size;
  std::uint32_t name_position;
  std::uint32_t symbol_value;
};

void resolve_exports(InputImage& image, kel::NamedRegistry* export_requests);
void build_export_sections(InputImage& image, ModuleImage& module);
