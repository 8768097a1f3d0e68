/*
 * Words the notes that explain what became of an alignment override: number text that was ignored
 * or saturated, a value below the section's own, and a name that matches no emitted section. The
 * first two kinds are built from what the caller passes in. UnusedOverrideNotes instead indexes
 * the image's sections on its first check and reuses that index, so later changes to the sections
 * are not seen.
 */
#include "common/requests/alignment_notes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/input/input_image.h"
#include "common/run/error_handling.h"
#include "format/module_layout.h"

namespace lodmake {

void note_alignment_value(const char* param, const char* value_text, const AlignmentValue& read) {
  // The note's text holds the command line's bytes as they are: note()
  // shows them once.
  const std::string_view number(value_text, static_cast<std::size_t>(read.rest - value_text));
  // "0" and "010" count as octal, "0x10" does not. The size test comes first so that number[1] is
  // not read from a one-character number.
  const bool octal = !number.empty() && number[0] == '0' &&
                     (number.size() == 1 || (number[1] != 'x' && number[1] != 'X'));
  std::string text;
  if (read.above_range) {
    text += "the value ";
    text += number;
    text += " is above 4294967295, the largest alignment, and reads as 4294967295";
  }
  if (*read.rest != '\0') {
    if (!text.empty()) text += "; ";
    // For "name=089" the conversion stops after the "0" and leaves "89", which looks like a
    // decimal number cut short, so the octal rule is explained.
    if (octal && (*read.rest == '8' || *read.rest == '9')) {
      text += "a leading 0 makes the number octal, so the text from '";
      text += read.rest;
      text += "' on is ignored";
    } else {
      text += "the text after the number, '";
      text += read.rest;
      text += "', is ignored";
    }
  }
  if (text.empty()) return;
  // "name=16k" ends up as "the text after the number, 'k', is ignored; the alignment used is 16".
  if (is_power_of_two(read.value)) text += "; the alignment used is " + std::to_string(read.value);
  note("-a %s: %s", param, text.c_str());
}

void note_looser_alignment(const InputSection& section, std::uint32_t alignment) {
  note(
      "the override gives %s alignment %u, but the input gives it %u; an override may raise a "
      "section's alignment, not lower it",
      section_text(section), alignment, section.sh_addralign);
}

void UnusedOverrideNotes::check(const char* name, std::uint32_t alignment) {
  if (!indexed_) {
    for (const InputSection* s = image_.sections; s != nullptr; s = s->next) {
      if (s->name == nullptr) continue;
      // The key is a view of the section's own name, so the image must outlive this index. A new
      // entry starts as false.
      bool& any = emitted_[s->name];
      // Sections may share a name; one emitted section among them is enough for the override to
      // have had an effect.
      any = any || s->emitted();
    }
    indexed_ = true;
  }
  const auto found = emitted_.find(name);
  if (found == emitted_.end()) {
    note("no section %s is in the input, so -a %s=%u changes nothing", name, name, alignment);
  } else if (!found->second) {
    note("section %s is not written into the module, so -a %s=%u changes nothing", name, name,
         alignment);
  }
}

}  // namespace lodmake
