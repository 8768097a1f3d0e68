// The row layouts and the words that the relocation lists of both families
// are written in. The lists themselves are the .def files beside each
// back-end; this header and those lists need nothing but the standard
// integer types, so that tools reading modules can include them as well.
#pragma once

#include <cstdint>

// How a converter treats an ELF relocation type as the first entry of a
// conversion. A type that no list names is refused.
enum class RelocHandling : std::int32_t {
  Refused = 0,
  Direct,            // one entry, converted through the map
  ClosesExpression,  // has a kind, but only as the closing entry of an expression
};

// Whether the loader adds the target's address (absolute) or the distance
// from the place to it (relative). Stored as the `absolute` column.
enum class Addressing : std::int32_t { Relative = 0, Absolute = 1 };

// Whether a kind with a range keeps every bit of the value (untruncated) or
// may drop some (truncating, reported). Stored as the `untruncated` column.
enum class Truncation : std::int32_t { Truncating = 0, Untruncated = 1 };

// Stored as the `is_signed` column of a range row.
enum class Signedness : std::int32_t { Unsigned = 0, Signed = 1 };

// One bound row of a relocation kind's reach. Tables of rows are closed by
// a row of zeros.
struct RangeRow {
  std::int32_t range_id;
  std::int32_t is_signed;
  std::int32_t min;  // signed rows only
  std::int32_t max;  // signed or unsigned, as is_signed says
};

// The first row of `table` with `range_id`, searching up to and including
// the closing row; null when none matches.
constexpr const RangeRow* find_range_row(const RangeRow* table, std::int32_t range_id) {
  for (const RangeRow* row = table;; ++row) {
    if (row->range_id == range_id) return row;
    if (row->range_id == 0 && row->is_signed == 0 && row->min == 0 && row->max == 0) {
      return nullptr;
    }
  }
}

// One ELF relocation type of a family's list.
struct RelocTypeRow {
  const char* name;
  std::int32_t elf_type;
  RelocHandling handling;
};

// The handling of `type` in a list closed by a row of zeros (null name,
// type 0, refused), which is searched like the others.
constexpr RelocHandling find_handling(const RelocTypeRow* list, std::uint32_t type) {
  for (const RelocTypeRow* row = list;; ++row) {
    if (static_cast<std::uint32_t>(row->elf_type) == type) return row->handling;
    if (row->name == nullptr) return RelocHandling::Refused;
  }
}
