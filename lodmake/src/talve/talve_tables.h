// The TALVE relocation tables: the lists of talve_relocs.def,
// talve_kinds.def and talve_ranges.def, made into the family tables of
// common/reloc_rows.h (indexed by ELF type, kind and range id).
#pragma once

#include <cstdint>

#include "common/tables/reloc_rows.h"

// The ELF relocation types by name.
enum TalveRelocType : std::uint32_t {
#define TALVE_RELOC(name, number, handling) name = number,
#include "talve/talve_relocs.def"
#undef TALVE_RELOC
};

// The ranges by name (NoRange, 0, names none) and their rows.
namespace talve_range {
#define RELOC_RANGES "talve/talve_ranges.def"
#include "common/tables/reloc_ranges.h"
#undef RELOC_RANGES
}  // namespace talve_range

// The attributes of one kind. Only kind, absolute and range_id are read by
// the converter; the other columns record where the patched field lies.
struct TalveKindRow {
  std::int32_t kind;
  std::int32_t section_bits;
  std::int32_t target_bits;
  std::int32_t word_bits;
  std::int32_t field_bits;
  std::int32_t field_shift;
  std::int32_t absolute;
  std::int32_t range_id;
};

namespace talve_lists {

inline constexpr RelocTypeRow types[] = {
#define TALVE_RELOC(name, number, handling) {#name, name, RelocHandling::handling},
#include "talve/talve_relocs.def"
#undef TALVE_RELOC
};

// Each kind's line is also its map row, in the order of the lines. Type 0
// in a section without a unit width (and a target without one) maps to
// kind 0.
inline constexpr MapRow map[] = {
#define TALVE_KIND(type, section_bits, target_bits, kind, word_bits, field_bits, field_shift, \
                   addressing, range)                                                         \
  {type, section_bits, target_bits, kind},
#include "talve/talve_kinds.def"
#undef TALVE_KIND
    {0, 0, 0, 0},
};

inline constexpr TalveKindRow kinds[] = {
#define TALVE_KIND(type, section_bits, target_bits, kind, word_bits, field_bits, field_shift, \
                   addressing, range)                                                         \
  {kind,                                                                                      \
   section_bits,                                                                              \
   target_bits,                                                                               \
   word_bits,                                                                                 \
   field_bits,                                                                                \
   field_shift,                                                                               \
   static_cast<std::int32_t>(Addressing::addressing),                                         \
   talve_range::range},
#include "talve/talve_kinds.def"
#undef TALVE_KIND
};

}  // namespace talve_lists

// Kinds are below 64, range ids below 16; a type has at most 8 map rows.
using TalveTables = RelocFamily<TalveKindRow, 64, 16, 8>;
inline constexpr TalveTables talve_tables =
    TalveTables::make(talve_lists::types, talve_lists::map, talve_lists::kinds, talve_range::list);
