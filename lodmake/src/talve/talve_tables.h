// The TALVE relocation tables, generated from the lists in talve_relocs.def,
// talve_kinds.def and talve_ranges.def. Each table is searched from its
// first row, the first match winning, and each ends with a row of zeros that
// takes part in the search.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/reloc_rows.h"

// The ELF relocation types by name.
enum TalveRelocType : std::uint32_t {
#define TALVE_RELOC(name, number, handling) name = number,
#include "talve/talve_relocs.def"
#undef TALVE_RELOC
};

// The ranges by name; NoRange (0) names no row.
namespace talve_range {
enum Id : std::int32_t {
  NoRange = 0,
#define TALVE_RANGE(name, id, signedness, min, max) name = id,
#include "talve/talve_ranges.def"
#undef TALVE_RANGE
};
}  // namespace talve_range

// ELF relocation type and the unit widths of the relocated and the target
// section -> module relocation kind.
struct TalveMapRow {
  std::int32_t elf_type;
  std::int32_t section_bits;
  std::int32_t target_bits;
  std::int32_t kind;
};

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

inline constexpr RelocTypeRow talve_relocs[] = {
#define TALVE_RELOC(name, number, handling) {#name, name, RelocHandling::handling},
#include "talve/talve_relocs.def"
#undef TALVE_RELOC
    {nullptr, 0, RelocHandling::Refused},
};

// Map row n (from 1) yields kind n.
inline constexpr TalveMapRow talve_map[] = {
#define TALVE_KIND(type, section_bits, target_bits, kind, word_bits, field_bits, field_shift, \
                   addressing, range)                                                         \
  {type, section_bits, target_bits, kind},
#include "talve/talve_kinds.def"
#undef TALVE_KIND
    {0, 0, 0, 0},
};

inline constexpr TalveKindRow talve_kinds[] = {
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
    {0, 0, 0, 0, 0, 0, 0, 0},
};

constexpr bool is_closing_row(const TalveKindRow& row) {
  return row.kind == 0 && row.section_bits == 0 && row.target_bits == 0 && row.word_bits == 0 &&
         row.field_bits == 0 && row.field_shift == 0 && row.absolute == 0 && row.range_id == 0;
}

// The kind row of `kind`, searched from the first row up to and including
// the closing row; null when none matches.
constexpr const TalveKindRow* find_talve_kind_row(std::uint32_t kind) {
  for (const TalveKindRow& row : talve_kinds) {
    if (static_cast<std::uint32_t>(row.kind) == kind) return &row;
    if (is_closing_row(row)) break;
  }
  return nullptr;
}

inline constexpr RangeRow talve_ranges[] = {
#define TALVE_RANGE(name, id, signedness, min, max) \
  {id, static_cast<std::int32_t>(Signedness::signedness), min, max},
#include "talve/talve_ranges.def"
#undef TALVE_RANGE
    {0, 0, 0, 0},
};

// How the TALVE converter treats `type` as the first entry of a conversion.
constexpr RelocHandling talve_reloc_handling(std::uint32_t type) {
  return find_handling(talve_relocs, type);
}

// The name of a range of talve_ranges.def; null for an id it does not list.
constexpr const char* talve_range_name(std::int32_t range_id) {
  switch (range_id) {
#define TALVE_RANGE(name, id, signedness, min, max) \
  case id:                                          \
    return #name;
#include "talve/talve_ranges.def"
#undef TALVE_RANGE
    default:
      return nullptr;
  }
}

namespace talve_tables_checks {

// Every kind once, never 0 (the closing row's).
constexpr bool kinds_unique() {
  for (std::size_t i = 0; i + 1 < std::size(talve_kinds); ++i) {
    if (talve_kinds[i].kind <= 0) return false;
    for (std::size_t j = i + 1; j + 1 < std::size(talve_kinds); ++j) {
      if (talve_kinds[i].kind == talve_kinds[j].kind) return false;
    }
  }
  return true;
}

// Every type that converts directly has at least one map row, and every
// type of the list is a distinct ordinary relocation type.
constexpr bool types_mapped_and_distinct() {
  for (std::size_t i = 0; i + 1 < std::size(talve_relocs); ++i) {
    const RelocTypeRow& type = talve_relocs[i];
    if (type.elf_type <= 0 || type.elf_type >= 224) return false;
    for (std::size_t j = i + 1; j + 1 < std::size(talve_relocs); ++j) {
      if (talve_relocs[j].elf_type == type.elf_type) return false;
    }
    bool mapped = false;
    for (const TalveMapRow& row : talve_map) mapped = mapped || row.elf_type == type.elf_type;
    if (!mapped) return false;
  }
  return true;
}

constexpr bool ranges_distinct() {
  for (std::size_t i = 0; i + 1 < std::size(talve_ranges); ++i) {
    if (talve_ranges[i].range_id <= 0) return false;
    for (std::size_t j = i + 1; j + 1 < std::size(talve_ranges); ++j) {
      if (talve_ranges[i].range_id == talve_ranges[j].range_id) return false;
    }
  }
  return true;
}

static_assert(kinds_unique(), "talve_kinds.def: a kind is listed twice or is not positive");
static_assert(types_mapped_and_distinct(),
              "talve_relocs.def: a type is listed twice, lies outside 1..223 or has no map row");
static_assert(ranges_distinct(), "talve_ranges.def: a range id is listed twice or is not positive");

}  // namespace talve_tables_checks
