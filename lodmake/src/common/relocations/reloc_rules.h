// The rules both conversion paths follow: where an entry's symbol is and
// what keeps it from resolving, how far the place is from it, whether that
// reach lies within a range, and what a kind's limits report on every
// entry. The one-at-a-time path (resolve_entry, check_relocation) reports
// what these find; the path for runs of quiet entries
// (convert_quiet_entries) stops its run there instead. Inline, for that
// path's loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/elf/elf_records.h"
#include "common/input/input_image.h"
#include "common/input/input_loader.h"
#include "common/tables/reloc_rows.h"

namespace lodmake {

// RangeRow comes with the tables' row layouts.

// True when `value` lies outside the row: signed rows compare both bounds
// as signed 32-bit values, unsigned rows compare the upper bound only, as
// unsigned 32-bit values (a negative value counts as very large).
inline bool out_of_range(const RangeRow& row, std::uint32_t value) {
  if (row.is_signed) {
    const auto v = static_cast<std::int32_t>(value);
    return v < row.min || v > row.max;
  }
  return value > static_cast<std::uint32_t>(row.max);
}

// How a back-end measures the reach of a relocation: in address units of
// each section, or in bytes. This is the one place where the families'
// range tests differ.
enum class ReachMeasure { address_units, bytes };

// The limits of one relocation kind, as the checks read them.
struct KindLimits {
  std::int32_t absolute;  // 0 for a relative kind
  std::int32_t range_id;  // 0: no range applies
  bool truncating;        // reports "lm0055" when a range applies
};

// What the checks of a kind report on every entry of it, whatever the
// entry's place and symbol: the one rule that check_relocation reports by
// and that decides which kinds convert with no report.
struct KindVerdict {
  bool relative;          // "lm0052"
  bool range_applies;     // range_id not 0
  const RangeRow* range;  // the kind's range row; null when none applies or the id is not listed
  bool truncated;         // "lm0055": a truncating kind with a range
  // "lm0056": the kind names a range the family does not list.
  bool unlisted_range() const { return range_applies && range == nullptr; }
  // True when an entry of the kind converts with no report so long as its
  // reach lies within `range` (when one applies): absolute, not truncated,
  // no unlisted range. ("lm0053" needs a relative kind.)
  bool quiet() const { return !relative && !truncated && !unlisted_range(); }
};

// The verdict of a kind of `limits` in a family whose range rows `range`
// gives (null for an id it does not list).
inline KindVerdict judge_kind(const KindLimits& limits,
                              const RangeRow* (*range)(std::int32_t range_id)) {
  const bool range_applies = limits.range_id != 0;
  return KindVerdict{limits.absolute == 0, range_applies,
                     range_applies ? range(limits.range_id) : nullptr,
                     range_applies && limits.truncating};
}

// The symbols of a table: its own count of them (sh_size / sh_entsize),
// never more than its contents hold.
struct SymbolTable {
  const std::uint8_t* data;
  std::uint32_t count;
};

inline SymbolTable symbol_table(const InputSection& symtab) {
  const std::span<const std::uint8_t> bytes = symtab.bytes();
  const std::uint32_t stated = symtab.sh_entsize != 0 ? symtab.sh_size / symtab.sh_entsize : 0;
  const auto held = static_cast<std::uint32_t>(bytes.size() / kSymbolSize);
  return {bytes.data(), stated < held ? stated : held};
}

// What keeps an entry's symbol from resolving, in the order it is tested.
enum class SymbolFault : std::uint8_t {
  none,
  index_beyond_table,  // "lm0035"
  absolute,            // "lm0017"
  common,              // "lm0018"
  no_section,          // "lm0045": st_shndx names no section
};

// The symbol of an entry and the section that defines it.
struct EntrySymbol {
  SymbolFault fault = SymbolFault::none;
  bool present = false;  // symbol index not 0
  SymbolEntry symbol{};  // zero when not present
  InputSection* target = nullptr;
};

// Symbol `index` of `table` and, for a present one, its section among
// `sections` (by st_shndx); stops at the first fault.
inline EntrySymbol symbol_at(const SymbolTable& table, std::span<InputSection* const> sections,
                             std::uint32_t index) {
  EntrySymbol found;
  if (index >= table.count) {
    found.fault = SymbolFault::index_beyond_table;
    return found;
  }
  if (index == 0) return found;
  found.present = true;
  found.symbol = read_symbol(table.data + std::size_t{index} * kSymbolSize);
  const std::uint32_t number = found.symbol.st_shndx;
  if (number == SHN_ABS) {
    found.fault = SymbolFault::absolute;
  } else if (number == SHN_COMMON) {
    found.fault = SymbolFault::common;
  } else {
    found.target = symbol_section(sections, number);
    if (found.target == nullptr) found.fault = SymbolFault::no_section;
  }
  return found;
}

// A symbol's offset in the section that defines it (wrapping).
inline std::uint32_t offset_in(const InputSection& target, const SymbolEntry& symbol) {
  return symbol.st_value - target.sh_addr;
}

// The extent of a section in the measure of the reach.
inline std::uint32_t section_extent(const InputSection& section, ReachMeasure measure) {
  if (measure == ReachMeasure::bytes) return section.sh_size;
  const std::int32_t unit_bytes = section.unit_bits / 8;
  return unit_bytes > 0 ? section.sh_size / static_cast<std::uint32_t>(unit_bytes)
                        : section.sh_size;
}

// Distances from the place to the symbol when the target section directly
// follows the relocated one (forward), and back when it directly precedes
// it (backward); both wrap.
struct Reach {
  std::uint32_t forward;
  std::uint32_t backward;
};

// The reach from `place` in a section of `place_extent` to `symbol` in a
// section of `target_extent`, all in the measure of the reach.
inline Reach reach_of(std::uint32_t place_extent, std::uint32_t place, std::uint32_t symbol,
                      std::uint32_t target_extent) {
  return {place_extent - place + symbol, place - symbol + target_extent};
}

inline bool within_reach(const RangeRow& row, const Reach& reach) {
  return !out_of_range(row, reach.forward) && !out_of_range(row, reach.backward);
}

}  // namespace lodmake
