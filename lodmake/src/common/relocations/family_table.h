// What the shared conversion code reads of a family (FamilyTable), and the
// records it hands a family's hooks: an entry with its symbol resolved, the
// kind a run of quiet entries converts into.
#pragma once

#include <cstdint>

#include "common/elf/elf_records.h"
#include "common/relocations/reloc_rules.h"

namespace lodmake {

struct Run;
struct InputImage;
struct InputSection;
struct ModuleImage;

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

// The verdict of a kind of `limits` in `family`.
inline KindVerdict judge_kind(const FamilyTable& family, const KindLimits& limits) {
  return judge_kind(limits, family.range);
}

}  // namespace lodmake
