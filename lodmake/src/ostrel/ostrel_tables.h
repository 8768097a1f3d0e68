// The Ostrel relocation tables, generated from the lists in
// ostrel_relocs.def, ostrel_kinds.def and ostrel_ranges.def. Each table is
// searched from its first row, the first match winning, and each ends with a
// row of zeros that takes part in the search.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/reloc_rows.h"

// The ELF relocation types by name.
enum OstrelRelocType : std::uint32_t {
#define OSTREL_RELOC(name, number, handling, kind) name = number,
#include "ostrel/ostrel_relocs.def"
#undef OSTREL_RELOC
};

// The ranges by name; NoRange (0) names no row.
namespace ostrel_range {
enum Id : std::int32_t {
  NoRange = 0,
#define OSTREL_RANGE(name, id, signedness, min, max) name = id,
#include "ostrel/ostrel_ranges.def"
#undef OSTREL_RANGE
};
}  // namespace ostrel_range

// ELF relocation type -> module relocation kind.
struct OstrelMapRow {
  std::int32_t elf_type;
  std::int32_t kind;
};

// The attributes of one kind.
struct OstrelKindRow {
  std::int32_t kind;
  std::int32_t bias;         // subtracted from r_offset
  std::int32_t absolute;     // 0 for a relative kind
  std::int32_t untruncated;  // 0 with a range: "lm0055"
  std::int32_t range_id;     // 0: no range applies
};

inline constexpr RelocTypeRow ostrel_relocs[] = {
#define OSTREL_RELOC(name, number, handling, kind) {#name, name, RelocHandling::handling},
#include "ostrel/ostrel_relocs.def"
#undef OSTREL_RELOC
    {nullptr, 0, RelocHandling::Refused},
};

// The closing row maps type 0 to kind 0, whose bias is 0.
inline constexpr OstrelMapRow ostrel_map[] = {
#define OSTREL_RELOC(name, number, handling, kind) {name, kind},
#include "ostrel/ostrel_relocs.def"
#undef OSTREL_RELOC
    {0, 0},
};

inline constexpr RangeRow ostrel_ranges[] = {
#define OSTREL_RANGE(name, id, signedness, min, max) \
  {id, static_cast<std::int32_t>(Signedness::signedness), min, max},
#include "ostrel/ostrel_ranges.def"
#undef OSTREL_RANGE
    {0, 0, 0, 0},
};

namespace ostrel_tables_detail {

// Each kind's attributes, once per kind.
inline constexpr OstrelKindRow kind_list[] = {
#define OSTREL_KIND(kind, bias, addressing, truncation, range)    \
  {kind, bias, static_cast<std::int32_t>(Addressing::addressing), \
   static_cast<std::int32_t>(Truncation::truncation), ostrel_range::range},
#include "ostrel/ostrel_kinds.def"
#undef OSTREL_KIND
};

// The listed attributes of `kind`; kind 0 is the closing row's, all zeros.
// A map row whose kind is not listed stops the compilation here.
constexpr OstrelKindRow attributes_of(std::int32_t kind) {
  if (kind == 0) return OstrelKindRow{};
  for (const OstrelKindRow& row : kind_list) {
    if (row.kind == kind) return row;
  }
  throw "ostrel_relocs.def: a type maps to a kind that ostrel_kinds.def does not list";
}

constexpr std::array<OstrelKindRow, std::size(ostrel_map)> parallel_kinds() {
  std::array<OstrelKindRow, std::size(ostrel_map)> rows{};
  for (std::size_t n = 0; n < rows.size(); ++n) rows[n] = attributes_of(ostrel_map[n].kind);
  return rows;
}

}  // namespace ostrel_tables_detail

// Row n gives the attributes of the kind of map row n, so rows of the same
// kind are identical and a search by kind finds the same attributes
// whichever of them comes first.
inline constexpr std::array<OstrelKindRow, std::size(ostrel_map)> ostrel_kinds =
    ostrel_tables_detail::parallel_kinds();

constexpr bool is_closing_row(const OstrelKindRow& row) {
  return row.kind == 0 && row.bias == 0 && row.absolute == 0 && row.untruncated == 0 &&
         row.range_id == 0;
}

// The kind row of `kind`, searched from the first row up to and including
// the closing row; null when none matches.
constexpr const OstrelKindRow* find_ostrel_kind_row(std::uint32_t kind) {
  for (const OstrelKindRow& row : ostrel_kinds) {
    if (static_cast<std::uint32_t>(row.kind) == kind) return &row;
    if (is_closing_row(row)) break;
  }
  return nullptr;
}

// How the Ostrel converter treats `type` as the first entry of a conversion.
constexpr RelocHandling ostrel_reloc_handling(std::uint32_t type) {
  return find_handling(ostrel_relocs, type);
}

// The name of a range of ostrel_ranges.def; null for an id it does not list.
constexpr const char* ostrel_range_name(std::int32_t range_id) {
  switch (range_id) {
#define OSTREL_RANGE(name, id, signedness, min, max) \
  case id:                                           \
    return #name;
#include "ostrel/ostrel_ranges.def"
#undef OSTREL_RANGE
    default:
      return nullptr;
  }
}

namespace ostrel_tables_checks {

constexpr bool kinds_unique() {
  const auto& list = ostrel_tables_detail::kind_list;
  for (std::size_t i = 0; i < std::size(list); ++i) {
    if (list[i].kind <= 0) return false;
    for (std::size_t j = i + 1; j < std::size(list); ++j) {
      if (list[i].kind == list[j].kind) return false;
    }
  }
  return true;
}

constexpr bool types_distinct() {
  for (std::size_t i = 0; i + 1 < std::size(ostrel_relocs); ++i) {
    if (ostrel_relocs[i].elf_type <= 0 || ostrel_relocs[i].elf_type >= 224) return false;
    for (std::size_t j = i + 1; j + 1 < std::size(ostrel_relocs); ++j) {
      if (ostrel_relocs[i].elf_type == ostrel_relocs[j].elf_type) return false;
    }
  }
  return true;
}

constexpr bool ranges_distinct() {
  for (std::size_t i = 0; i + 1 < std::size(ostrel_ranges); ++i) {
    if (ostrel_ranges[i].range_id <= 0) return false;
    for (std::size_t j = i + 1; j + 1 < std::size(ostrel_ranges); ++j) {
      if (ostrel_ranges[i].range_id == ostrel_ranges[j].range_id) return false;
    }
  }
  return true;
}

static_assert(kinds_unique(), "ostrel_kinds.def: a kind is listed twice or is not positive");
static_assert(types_distinct(), "ostrel_relocs.def: a type is listed twice or lies outside 1..223");
static_assert(ranges_distinct(),
              "ostrel_ranges.def: a range id is listed twice or is not positive");

}  // namespace ostrel_tables_checks
