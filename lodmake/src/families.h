// The table of processor families (families.def) as data: the machine and
// arch numbers, the display name and the export layout of each family, with
// the look-ups by machine and by arch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace families {

struct FamilyRow {
  const char* token;
  std::uint32_t machine;
  std::uint32_t arch;
  const char* display;
  std::uint32_t export_unit_bits;
  std::uint32_t export_unit_bytes;
  std::uint32_t export_field_units;
  std::uint32_t export_char_at;
  std::uint32_t export_alignment;
};

// One row per family, in the order of families.def.
inline constexpr FamilyRow kAll[] = {
#define FAMILY(Name, token, machine, arch, display, unit_bits, unit_bytes, field_units, char_at, \
               alignment)                                                                        \
  {#token, machine, arch, display, unit_bits, unit_bytes, field_units, char_at, alignment},
#include "families.def"
#undef FAMILY
};

// Each row by its token: families::talve, families::ostrel, ...
enum RowIndex : std::size_t {
#define FAMILY(Name, token, ...) k##Name##Row,
#include "families.def"
#undef FAMILY
};
#define FAMILY(Name, token, ...) inline constexpr const FamilyRow& token = kAll[k##Name##Row];
#include "families.def"
#undef FAMILY

// The family of an ELF machine or of a module's arch word; null for none.
constexpr const FamilyRow* by_machine(std::uint32_t machine) {
  for (const FamilyRow& row : kAll) {
    if (row.machine == machine) return &row;
  }
  return nullptr;
}
constexpr const FamilyRow* by_arch(std::uint32_t arch) {
  for (const FamilyRow& row : kAll) {
    if (row.arch == arch) return &row;
  }
  return nullptr;
}

// The families listed as "A (x), B (y) or C (z)", where `number` gives x for
// a row: for the texts that name what is accepted.
template <typename Number>
std::string listed(Number number) {
  std::string text;
  const std::size_t count = std::size(kAll);
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) text += i + 1 == count ? " or " : ", ";
    text += number(kAll[i]);
  }
  return text;
}

}  // namespace families
