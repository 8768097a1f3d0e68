#include "common/relocations/reloc_notes.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/input/input_image.h"
#include "common/input/input_loader.h"
#include "common/run/error_handling.h"
#include "kel/kel_text.h"

namespace lodmake {

std::string in_input(const InputImage* image, const char* subject) {
  const char* path = image != nullptr ? image->path : nullptr;
  if (path == nullptr) return subject;
  return std::string(path) + ": " + subject;
}

const char* section_display_name(const InputSection* section) {
  if (section == nullptr) return kNoTargetName;
  return section_text(*section);
}

namespace {

// Room reckoned for everything but the two names: the brackets, arrows and
// words, two eight-digit offsets, two section numbers and the NUL.
constexpr std::size_t kFixedPartRoom = 90;
constexpr const char kCutMark[] = "...";
constexpr std::size_t kCutMarkLength = sizeof kCutMark - 1;

struct ShownName {
  const char* text;
  int length;        // characters of `text` shown
  const char* mark;  // kCutMark when cut, else ""
};

// The name is cut between UTF-8 sequences, never inside one; the report
// escapes what it shows only when it is printed.
ShownName shown_name(const char* text, std::size_t length, std::size_t room) {
  if (length <= room) return {text, static_cast<int>(length), ""};
  const std::size_t room_left = room > kCutMarkLength ? room - kCutMarkLength : 0;
  const std::size_t kept = kel::cut_length(std::string_view(text, length), room_left);
  return {text, static_cast<int>(kept), kCutMark};
}

}  // namespace

const char* describe_relocation(char* buffer, std::size_t size, const InputSection& relocated,
                                const ResolvedEntry& entry) {
  const char* place = section_display_name(&relocated);
  const char* target = section_display_name(entry.target);
  const std::size_t place_length = std::strlen(place);
  const std::size_t target_length = std::strlen(target);

  // Share what the fixed part leaves between the two names; a short name
  // leaves its unused share to the other.
  const std::size_t room = size > kFixedPartRoom ? size - kFixedPartRoom : 0;
  std::size_t place_room = place_length;
  std::size_t target_room = target_length;
  if (place_length + target_length > room) {
    const std::size_t half = room / 2;
    if (place_length <= half) {
      target_room = room - place_length;
    } else if (target_length <= half) {
      place_room = room - target_length;
    } else {
      place_room = half;
      target_room = room - half;
    }
  }
  const ShownName p = shown_name(place, place_length, place_room);
  const ShownName t = shown_name(target, target_length, target_room);

  const std::uint32_t target_number = entry.target != nullptr ? entry.target->index : 0;
  std::snprintf(buffer, size, "[%08x in section %d (%.*s%s)] -> [%08x in section %d (%.*s%s)]",
                entry.rela.r_offset, static_cast<int>(relocated.index), p.length, p.text, p.mark,
                entry.symbol_offset(), static_cast<int>(target_number), t.length, t.text, t.mark);
  return buffer;
}

namespace {

// The name of the entry's symbol from the string table its symbol table
// links to; null when it has none or the table does not hold it.
const char* symbol_name(const ResolvedEntry& entry) {
  if (!entry.has_symbol || entry.symtab == nullptr || entry.image == nullptr) return nullptr;
  const std::vector<InputSection*>& sections = entry.image->by_number;
  const std::uint32_t link = entry.symtab->sh_link;
  if (link == 0 || link > sections.size()) return nullptr;
  const InputSection& strings = *sections[link - 1];
  const std::uint32_t offset = entry.symbol.st_name;
  if (strings.data == nullptr || offset >= strings.sh_size) return nullptr;
  const char* text = reinterpret_cast<const char*>(strings.data) + offset;
  if (std::memchr(text, '\0', strings.sh_size - offset) == nullptr) return nullptr;
  return text;
}

// How much of a name the note's start shows: 256 bytes at most, cut
// between UTF-8 sequences.
constexpr std::size_t kNoteNameBytes = 256;
int name_shown_length(const char* name) {
  return static_cast<int>(kel::cut_length(name, kNoteNameBytes));
}

// "symbol NAME, relocation type R_NAME (N)" for the note's start.
void describe_subject(char* out, std::size_t size, const FamilyTable& family,
                      const ResolvedEntry& entry) {
  char symbol[320];
  const char* name = symbol_name(entry);
  if (!entry.has_symbol) {
    std::snprintf(symbol, sizeof symbol, "no symbol");
  } else if (name != nullptr && *name != '\0') {
    std::snprintf(symbol, sizeof symbol, "symbol %.*s", name_shown_length(name), name);
  } else if (entry.symbol.type() == STT_SECTION) {
    const char* section = section_display_name(entry.target);
    std::snprintf(symbol, sizeof symbol, "the section symbol of %.*s", name_shown_length(section),
                  section);
  } else {
    std::snprintf(symbol, sizeof symbol, "an unnamed symbol");
  }
  const char* type_name = family.type_name(entry.type());
  if (type_name != nullptr) {
    std::snprintf(out, size, "%s, relocation type %s (%u)", symbol, type_name, entry.type());
  } else {
    std::snprintf(out, size, "%s, relocation type %u", symbol, entry.type());
  }
}

// "0 to 65535" or "-32 to 31"; "none" without a row.
void describe_range(char* out, std::size_t size, const RangeRow* row) {
  if (row == nullptr) {
    std::snprintf(out, size, "none");
  } else if (row->is_signed != 0) {
    std::snprintf(out, size, "%d to %d", row->min, row->max);
  } else {
    std::snprintf(out, size, "0 to %u", static_cast<std::uint32_t>(row->max));
  }
}

// "module section 0 (.text, ELF section 1)": a section as loddump numbers
// it (its place in the module's section table), with its ELF number beside,
// which the report's bracket text gives.
std::string section_reference(const InputSection& section) {
  std::string text;
  if (section.emitted()) {
    text = "module section " + std::to_string(section.out_index) + " (" + section_text(section);
    if (!section.synthetic()) text += ", ELF section " + std::to_string(section.index);
  } else {
    text = "ELF section " + std::to_string(section.index) + " (" + section_text(section) +
           ", not in the module";
  }
  return text + ")";
}

// "70014" or "-8": a reach as the range reads it (an unsigned range counts
// a negative reach as very large; the note shows it as negative).
std::string reach_text(std::uint32_t value) {
  return std::to_string(static_cast<std::int32_t>(value));
}

constexpr std::size_t kSubjectSize = 512;
constexpr std::size_t kRangeSize = 32;

// The note's common parts: who, which type, which range.
struct NoteParts {
  char subject[kSubjectSize];
  char range[kRangeSize];
};

NoteParts note_parts(const FamilyTable& family, const ResolvedEntry& entry, const RangeRow* range) {
  NoteParts p;
  describe_subject(p.subject, sizeof p.subject, family, entry);
  describe_range(p.range, sizeof p.range, range);
  return p;
}

}  // namespace

void note_relative(const FamilyTable& family, const ResolvedEntry& entry, const RangeRow* range) {
  const NoteParts p = note_parts(family, entry, range);
  note("%s: a relative type (the loader stores the distance to the symbol); range %s",
       in_input(entry.image, p.subject).c_str(), p.range);
}

void note_unsigned_to_earlier(const FamilyTable& family, const InputSection& relocated,
                              const ResolvedEntry& entry, const RangeRow& range) {
  const NoteParts p = note_parts(family, entry, &range);
  note("%s: its range %s is unsigned, but the symbol lies in %s, before the place in %s", p.subject,
       p.range, section_reference(*entry.target).c_str(), section_reference(relocated).c_str());
}

void note_truncated(const FamilyTable& family, const ResolvedEntry& entry, const RangeRow& range) {
  const NoteParts p = note_parts(family, entry, &range);
  note("%s: the patched field holds only part of a value; range %s",
       in_input(entry.image, p.subject).c_str(), p.range);
}

void note_out_of_range(const FamilyTable& family, const InputSection& relocated,
                       const ResolvedEntry& entry, const RangeRow& range, const Reach& reach) {
  const NoteParts p = note_parts(family, entry, &range);
  const char* unit = family.measure == ReachMeasure::bytes ? "bytes" : "address units";
  // The loader may place the symbol's section right after the place's
  // section or right before it; each placement that puts the symbol beyond
  // the type's range is named.
  const std::string place = section_reference(relocated);
  const std::string symbol_at = section_reference(*entry.target);
  std::string beyond;
  for (const auto& [value, where] :
       {std::pair{reach.forward, "after"}, std::pair{reach.backward, "before"}}) {
    if (!out_of_range(range, value)) continue;
    if (!beyond.empty()) beyond += ", and ";
    beyond += reach_text(value) + " with " + symbol_at + " placed right " + where + " " + place;
  }
  note("%s: the distance to the symbol, in %s, must lie within %s; it is %s", p.subject, unit,
       p.range, beyond.c_str());
}

}  // namespace lodmake
