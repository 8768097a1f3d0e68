// The notes of the alignment overrides (-a): a value read only in part or
// beyond 32 bits, an override below the section's own alignment, and an
// override that names no section of the module.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace lodmake {

struct InputImage;
struct InputSection;

// The value text of an override as the command line reads it: hexadecimal
// after "0x", octal after a leading "0", else decimal, up to the first
// character that is not a digit; a value above 32 bits saturates.
struct AlignmentValue {
  std::uint32_t value = 0;     // the alignment used
  const char* rest = nullptr;  // the text after the number, ignored
  bool above_range = false;    // the number was above UINT32_MAX
};

// After `param` ("name=value", its value text at `value_text`) was read as
// `read`: what of the text was ignored and a value that saturated. Nothing
// when the whole text was read as it stands. When `read` is a valid
// alignment, the note stands alone and says the alignment used.
void note_alignment_value(const char* param, const char* value_text, const AlignmentValue& read);

// After "lm0041": the override's value and the section's own.
void note_looser_alignment(const InputSection& section, std::uint32_t alignment);

// Once the overrides are applied, each is checked: one that matched no
// section of the module gets a note saying whether the input has no such
// section or has one that the module leaves out. The section names are
// indexed on the first check, so that each check costs one look-up.
class UnusedOverrideNotes {
 public:
  explicit UnusedOverrideNotes(const InputImage& image) : image_(image) {}
  void check(const char* name, std::uint32_t alignment);

 private:
  const InputImage& image_;
  // For each section name: whether a section of that name is emitted.
  std::unordered_map<std::string_view, bool> emitted_;
  bool indexed_ = false;
};

}  // namespace lodmake
