// The Ostrel relocation tables: the lists of ostrel_relocs.def,
// ostrel_kinds.def and ostrel_ranges.def, made into the family tables of
// common/reloc_rows.h (indexed by ELF type, kind and range id).
#pragma once

#include <cstdint>

#include "common/tables/reloc_rows.h"

// The ELF relocation types by name.
enum OstrelRelocType : std::uint32_t {
#define OSTREL_RELOC(name, number, handling, kind) name = number,
#include "ostrel/ostrel_relocs.def"
#undef OSTREL_RELOC
};

// The ranges by name (NoRange, 0, names none) and their rows.
namespace ostrel_range {
#define RELOC_RANGES "ostrel/ostrel_ranges.def"
#include "common/tables/reloc_ranges.h"
#undef RELOC_RANGES
}  // namespace ostrel_range

// The attributes of one kind.
struct OstrelKindRow {
  std::int32_t kind;
  std::int32_t bias;         // subtracted from r_offset
  std::int32_t absolute;     // 0 for a relative kind
  std::int32_t untruncated;  // 0 with a range: "lm0055"
  std::int32_t range_id;     // 0: no range applies
};

namespace ostrel_lists {

inline constexpr RelocTypeRow types[] = {
#define OSTREL_RELOC(name, number, handling, kind) {#name, name, RelocHandling::handling},
#include "ostrel/ostrel_relocs.def"
#undef OSTREL_RELOC
};

// The map goes by the type alone; type 0 maps to kind 0.
inline constexpr MapRow map[] = {
#define OSTREL_RELOC(name, number, handling, kind) {name, kAnyUnits, kAnyUnits, kind},
#include "ostrel/ostrel_relocs.def"
#undef OSTREL_RELOC
    {0, kAnyUnits, kAnyUnits, 0},
};

inline constexpr OstrelKindRow kinds[] = {
#define OSTREL_KIND(kind, bias, addressing, truncation, range)    \
  {kind, bias, static_cast<std::int32_t>(Addressing::addressing), \
   static_cast<std::int32_t>(Truncation::truncation), ostrel_range::range},
#include "ostrel/ostrel_kinds.def"
#undef OSTREL_KIND
};

}  // namespace ostrel_lists

// Kinds are below 32, range ids below 16; a type has one map row.
using OstrelTables = RelocFamily<OstrelKindRow, 32, 16, 1>;
inline constexpr OstrelTables ostrel_tables = OstrelTables::make(
    ostrel_lists::types, ostrel_lists::map, ostrel_lists::kinds, ostrel_range::list);
