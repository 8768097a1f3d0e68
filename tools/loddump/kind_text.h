// What a module relocation kind and a section's unit width mean, in words,
// taken from the relocation tables of the module's family.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kind_text {

// The families of families.def, by token.
enum class Family {
  unknown,
#define FAMILY(Name, token, ...) token,
#include "families.def"
#undef FAMILY
};

struct Range {
  std::string name;
  bool is_signed = false;
  std::int64_t min = 0;
  std::int64_t max = 0;
};

// Where the loader patches a TALVE kind's field.
struct Field {
  int word_bits = 0;
  int field_bits = 0;
  int field_shift = 0;
};

struct KindDescription {
  bool known = false;
  // For example "absolute, 24-bit field at bit 0 of a 48-bit word, range
  // Unsigned24 (0..16777215)"; "unknown kind" when the family's tables do
  // not list the kind.
  std::string text;
  bool absolute = false;
  std::optional<Range> range;  // none: no range applies
  std::optional<Field> field;  // TALVE only
  std::optional<int> bias;     // Ostrel only
  // Ostrel only: whether the converter reports the kind as truncated (its
  // table says so and a range applies).
  std::optional<bool> truncating;
};

KindDescription describe_kind(Family family, std::uint32_t kind);

// "bytes" for 8-bit units, "16-bit units" and so on, "no unit width" for 0.
std::string unit_text(std::uint32_t unit_bits);

}  // namespace kind_text
