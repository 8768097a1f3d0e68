// The Ostrel back-end: relocation kinds chosen by ELF type alone, kinds with
// a bias and truncating kinds, reach measured in bytes, export tables of
// plain bytes.
#pragma once

#include <cstdint>

#include "common/module/target_ops.h"

namespace lodmake {

struct Run;
struct InputSection;

std::uint32_t ostrel_classify_relocation(Run& run, std::uint32_t type,
                                         const InputSection& relocated, const InputSection* target);
std::uint32_t ostrel_kind_bias(Run& run, std::uint32_t kind);
std::uint32_t ostrel_export_name_size(const char* name);
void ostrel_store_export_name(std::uint8_t* dest, const char* name);

}  // namespace lodmake
