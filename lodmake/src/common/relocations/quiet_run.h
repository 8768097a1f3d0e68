// The fast path of the conversion: a run of entries that each convert
// directly into one record without any report, stored as a run of records
// without a check per record. It follows the same rules as the checks
// (common/relocations/reloc_rules.h) and stops where they would report.
#pragma once

#include <cstdint>

#include "common/relocations/family_table.h"

namespace lodmake {

// Converts the entries from `entry` on, up to `entries_left`, for as long as
// each converts directly into one record without any report, each just as
// convert_entry would; returns how many it converted (0 when the first one
// needs the general path). The records are added as a run, without a check
// per record.
std::uint32_t convert_quiet_entries(const InputImage& image, const InputSection& symtab,
                                    const InputSection& relocated, const std::uint8_t* entry,
                                    std::uint32_t entries_left, ModuleImage& module,
                                    std::uint32_t room, const FamilyTable& family);

}  // namespace lodmake
