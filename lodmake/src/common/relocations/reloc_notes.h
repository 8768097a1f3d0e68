// The texts of the relocation reports: the bracket text of a report's line
// and the note that follows each check's report (the symbol, the relocation
// type, the range and, for a reach, where the loader may place the
// sections). A note is built only when its report's line is printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/relocations/family_table.h"

namespace lodmake {

// "in.elf: SUBJECT": the note's subject (the symbol and the type) after the
// name of the input `image` that holds the entry; SUBJECT alone without an
// image or a name. The name is as given, for note() to show.
std::string in_input(const InputImage* image, const char* subject);

// Texts shown in reports for a section: its name, "(null)" when it has none;
// for an absent target section, kNoTargetName.
constexpr const char* kNoTargetName = "(none)";
const char* section_display_name(const InputSection* section);

// Builds "[%08x in section %d (%s)] -> [%08x in section %d (%s)]" in
// `buffer` and returns it. Never writes more than `size` bytes: when the two
// names do not fit in what the fixed part leaves, the longer ones are cut
// and end in "...".
const char* describe_relocation(char* buffer, std::size_t size, const InputSection& relocated,
                                const ResolvedEntry& entry);

// The notes of check_relocation's reports, one per report; `range` is the
// kind's range row, null when none applies.
// "lm0052": a relative type.
void note_relative(const FamilyTable& family, const ResolvedEntry& entry, const RangeRow* range);
// "lm0053": an unsigned range, the symbol in an earlier section.
void note_unsigned_to_earlier(const FamilyTable& family, const InputSection& relocated,
                              const ResolvedEntry& entry, const RangeRow& range);
// "lm0055": a field that holds only part of a value.
void note_truncated(const FamilyTable& family, const ResolvedEntry& entry, const RangeRow& range);
// "lm0054": each placement whose reach lies beyond `range`.
void note_out_of_range(const FamilyTable& family, const InputSection& relocated,
                       const ResolvedEntry& entry, const RangeRow& range, const Reach& reach);

}  // namespace lodmake
