// The TALVE back-end: relocation kinds chosen by ELF type and the unit
// widths of the two sections, reach measured in address units, export
// tables of 32-bit units stored in 5 bytes each.
#pragma once

#include <cstdint>

#include "common/module/target_ops.h"

namespace lodmake {

struct Run;
struct InputSection;

std::uint32_t talve_classify_relocation(Run& run, std::uint32_t type, const InputSection& relocated,
                                        const InputSection* target);
std::uint32_t talve_kind_bias(Run& run, std::uint32_t kind);
std::uint32_t talve_export_name_size(const char* name);
void talve_store_export_name(std::uint8_t* dest, const char* name);

}  // namespace lodmake
