// What the two back-ends share: the range rows and their test, the
// resolution of an entry's symbol and target section, the bracket text of
// the relocation diagnostics and the checks against a kind's limits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/elf/elf_records.h"
#include "common/tables/reloc_rows.h"

namespace lodmake {

struct Run;
struct InputImage;
struct InputSection;
struct ModuleImage;

// RangeRow comes with the tables' row layouts.

// True when `value` lies outside the row: signed rows compare both bounds
// as signed 32-bit values, unsigned rows compare the upper bound only, as
// unsigned 32-bit values (a negative value counts as very large).
bool out_of_range(const RangeRow& row, std::uint32_t value);

// One ELF relocation entry with its symbol and target section resolved.
struct ResolvedEntry {
  RelaEntry rela;
  bool has_symbol;       // symbol index not 0
  SymbolEntry symbol;    // zero when there is no symbol
  InputSection* target;  // the section defining the symbol; null without one
  // Where the symbol's name is found, for the notes of reports.
  const InputImage* image;
  const InputSection* symtab;

  std::uint32_t type() const { return rela.type(); }
  // The symbol's offset in its section (st_value - sh_addr, wrapping); 0
  // without a symbol.
  std::uint32_t symbol_offset() const;
};

// Reads the entry at `entry` and resolves its symbol: "lm0035" for a symbol
// index beyond the table, "lm0017" for an absolute symbol, "lm0018" for a
// common one, then the target section by st_shndx ("lm0045" when none).
ResolvedEntry resolve_entry(Run& run, const InputImage& image, const InputSection& symtab,
                            const std::uint8_t* entry);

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

struct FamilyTable;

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

KindVerdict judge_kind(const FamilyTable& family, const KindLimits& limits);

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

// What a direct entry converts into when it converts without a report: its
// kind, the bias taken off its offset, and the range row that its reach
// must stay within (null when none applies).
struct QuietKind {
  std::uint32_t kind;
  std::uint32_t bias;
  const RangeRow* range;
};

// A back-end's answer for entries of `type` in `relocated` whose symbol lies
// in `target` (null for an entry without a symbol): true, with `out` filled,
// when every such entry converts directly and without a report so long as
// its reach is within out.range (the kind's verdict is quiet); false when
// they take the general path (a type that is not direct, no map row or kind
// row, a kind whose verdict is not quiet). Reports nothing, and reads of
// `target` its unit width only, so that one answer serves every target of
// that width.
using QuietKindFn = bool (*)(std::uint32_t type, const InputSection& relocated,
                             const InputSection* target, QuietKind& out);

// What the shared conversion code reads of a family: made once per family
// by FamilyBackend (common/relocations/family_backend.h) from its traits.
struct FamilyTable {
  // How reach is measured.
  ReachMeasure measure;
  // The range row of an id; null for an id the family does not list.
  const RangeRow* (*range)(std::int32_t range_id);
  // The name of a relocation type, for notes; null for a type the family
  // does not list.
  const char* (*type_name)(std::uint32_t type);
  // Whether a type converts directly (not only inside an expression).
  bool (*is_direct_type)(std::uint32_t type);
  // Converts a direct entry alone, with every report.
  void (*convert_direct)(Run& run, const InputSection& relocated, const ResolvedEntry& entry,
                         ModuleImage& module);
  QuietKindFn quiet_kind;
};

// Converts the entries from `entry` on, up to `entries_left`, for as long as
// each converts directly into one record without any report, each just as
// convert_entry would; returns how many it converted (0 when the first one
// needs the general path). The records are added as a run, without a check
// per record.
std::uint32_t convert_quiet_entries(const InputImage& image, const InputSection& symtab,
                                    const InputSection& relocated, const std::uint8_t* entry,
                                    std::uint32_t entries_left, ModuleImage& module,
                                    std::uint32_t room, const FamilyTable& family);

// The dispatch of both families for the entry at `entry`: a run of entries
// that convert without a report goes at once (convert_quiet_entries);
// otherwise a direct type converts alone, type 224 opens an expression
// (which the evaluator consumes), any other type is "lm0007". Returns the
// entries consumed.
std::uint32_t convert_entry(Run& run, InputImage& image, const InputSection& symtab,
                            const InputSection& relocated, const std::uint8_t* entry,
                            std::uint32_t entries_left, ModuleImage& module,
                            const FamilyTable& family);

// The convert_relocation operation of the family `kFamily`.
template <const FamilyTable& kFamily>
std::uint32_t convert_relocation_with(Run& run, InputImage& image, const InputSection& symtab,
                                      const InputSection& relocated, const std::uint8_t* entry,
                                      std::uint32_t entries_left, ModuleImage& module) {
  return convert_entry(run, image, symtab, relocated, entry, entries_left, module, kFamily);
}

struct ExportRecord;

// The kind of an export record whose value lies in `base`.
using ExportKind = std::uint32_t (*)(Run& run, const InputSection& expsym,
                                     const InputSection& base);

// Appends one record of an export: the word at `offset` of ".expsym" gets
// `value`, relative to `base`. Both families emit a name record (base
// ".expstr") and a value record (base the symbol's section) this way.
void emit_export_record(Run& run, ModuleImage& module, const InputSection& expsym,
                        const InputSection& base, std::uint32_t offset, std::uint32_t value,
                        ExportKind kind_of);

}  // namespace lodmake
