// The checks of the one-at-a-time path: an entry's symbol resolved with a
// report for each fault, a kind's limits checked against the entry, and the
// record of a direct entry completed.
#pragma once

#include <cstdint>

#include "common/relocations/family_table.h"

namespace lodmake {

// Reads the entry at `entry` and resolves its symbol: "lm0035" for a symbol
// index beyond the table, "lm0017" for an absolute symbol, "lm0018" for a
// common one, then the target section by st_shndx ("lm0045" when none).
ResolvedEntry resolve_entry(Run& run, const InputImage& image, const InputSection& symtab,
                            const std::uint8_t* entry);

// The checks against a kind's limits, in order: relative kind ("lm0052"),
// no range, unknown range row ("lm0056"), unsigned relative to an earlier
// section ("lm0053"), truncating kind ("lm0055"), no symbol, reach
// ("lm0054", at most once). Each printed report carries the bracket text
// (describe_relocation) and is followed by a note naming the symbol, the
// relocation type and the range.
void check_relocation(Run& run, const FamilyTable& family, const InputSection& relocated,
                      const ResolvedEntry& entry, const KindLimits& limits);

// Completes `record`, reserved for a direct entry whose map gave `kind`:
// "lm0040" when the family lists no attributes for the kind (`limits`
// null), else the checks against its limits, then the record at r_offset
// less `bias`. (The families reserve the record at different moments, which
// the order of the size trace's lines shows.)
void complete_direct_record(Run& run, const FamilyTable& family, const InputSection& relocated,
                            const ResolvedEntry& entry, std::uint8_t* record, std::uint32_t kind,
                            const KindLimits* limits, std::uint32_t bias);

}  // namespace lodmake
