// Where each area of a module file lies. The areas follow one another in a
// fixed order: the 56-byte header, the names of the named sections in table
// order, the section table on the next multiple of 4, the stored contents
// in table order (each on a multiple of max(alignment, 4)), and the
// relocation table on the next multiple of 4 after the last of them. Zeros
// fill every gap.
//
// The placing rules are the functions below, each stated once; ModuleLayout
// applies them to a whole module: add() the sections in table order,
// finalize() places every area, then the offsets are read back. The writer,
// the relocation table, the reader's checks and the tests' module builders
// all place areas through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/module_format.h"

// Whether `value` is a power of two (1, 2, 4, ...).
constexpr bool is_power_of_two(std::uint64_t value) {
  return value != 0 && (value & (value - 1)) == 0;
}

// Whether a section may carry `alignment`: none (0) or a power of two.
constexpr bool valid_alignment(std::uint64_t alignment) {
  return alignment == 0 || is_power_of_two(alignment);
}

// `at` raised to the next multiple of `step` (any step above 0).
constexpr std::uint64_t round_up(std::uint64_t at, std::uint64_t step) {
  return (at + step - 1) / step * step;
}

// Both tables start on a multiple of this.
constexpr std::uint64_t kTableAlignment = 4;

// The multiple a section's contents start on: its alignment, at least 4.
constexpr std::uint64_t contents_alignment(std::uint32_t alignment) {
  return alignment > 4 ? alignment : 4;
}

// The section table's offset, given the end of the name area.
constexpr std::uint64_t section_table_start(std::uint64_t names_end) {
  return round_up(names_end, kTableAlignment);
}

// The offset of a section's contents, given the end of the area before.
constexpr std::uint64_t contents_start(std::uint64_t previous_end, std::uint32_t alignment) {
  return round_up(previous_end, contents_alignment(alignment));
}

// The relocation table's offset, given the end of the last stored contents
// (or of the section table when none are stored).
constexpr std::uint64_t reloc_table_start(std::uint64_t contents_end) {
  return round_up(contents_end, kTableAlignment);
}

class ModuleLayout {
 public:
  // A section as the layout needs it.
  struct Section {
    std::uint32_t name_size = 0;     // bytes of the name with its NUL; 0: unnamed
    std::uint32_t content_size = 0;  // bytes stored in the file; 0: none
    std::uint32_t alignment = 0;     // the entry's alignment
  };
  // Where a section's name and contents lie; 0 where it has none.
  struct Placed {
    std::uint64_t name_offset = 0;
    std::uint64_t content_offset = 0;
  };

  // Sections are added in table order, before finalize().
  void add(const Section& section) { sections_.push_back(section); }
  void finalize();

  // The offsets, once finalized. The offsets are 64 bits wide: whether the
  // module fits the format's 32-bit words is its writer's check.
  std::size_t section_count() const { return sections_.size(); }
  const Placed& placed(std::size_t ordinal) const { return placed_[ordinal]; }
  std::uint64_t names_end() const { return names_end_; }
  std::uint64_t section_table() const { return section_table_; }
  std::uint64_t entry_offset(std::size_t ordinal) const {
    return section_table_ + std::uint64_t{kSectionEntrySize} * ordinal;
  }
  // The end of the section table, where the contents area begins.
  std::uint64_t section_table_end() const { return entry_offset(sections_.size()); }
  std::uint64_t contents_end() const { return contents_end_; }
  std::uint64_t reloc_table() const { return reloc_table_start(contents_end_); }
  std::uint64_t file_size(std::uint64_t reloc_count) const {
    return reloc_table() + std::uint64_t{kRelocRecordSize} * reloc_count;
  }

  // The header of this module with `reloc_count` records of family `arch`.
  // Offsets beyond 32 bits are cut to their low word.
  ModuleHeader header(std::uint32_t arch, std::uint32_t reloc_count) const;

 private:
  std::vector<Section> sections_;
  std::vector<Placed> placed_;
  std::uint64_t names_end_ = kHeaderSize;
  std::uint64_t section_table_ = kHeaderSize;
  std::uint64_t contents_end_ = kHeaderSize;
};
