/*
 * Takes one relocation entry through the path that reports problems. The entry is first resolved
 * into its symbol and target section; that ResolvedEntry then feeds both the checks of its kind's
 * limits and the finished record. The verdict, symbol and reach rules come from judge_kind,
 * symbol_at and reach_of, which the quiet run also relies on, so changing a rule here alone would
 * make the two paths disagree.
 */
#include "common/relocations/reloc_checks.h"

#include <array>
#include <cstddef>

#include "common/input/input_image.h"
#include "common/module/module_image.h"
#include "common/relocations/reloc_notes.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"

namespace lodmake {

// An entry without a symbol or target counts as offset 0. Otherwise the section's address is taken
// off: st_value 0x120 in a section at 0x100 gives 0x20.
std::uint32_t ResolvedEntry::symbol_offset() const {
  if (!has_symbol || target == nullptr) return 0;
  return offset_in(*target, symbol);
}

ResolvedEntry resolve_entry(Run& run, const InputImage& image, const InputSection& symtab,
                            const std::uint8_t* entry) {
  ResolvedEntry resolved{};
  resolved.rela = read_rela(entry);
  resolved.image = &image;
  resolved.symtab = &symtab;

  const EntrySymbol found =
      symbol_at(symbol_table(symtab), image.by_number, resolved.rela.symbol_index());
  // The fault cases have no break: they rely on error_fatal not returning, or one fault would run
  // into the next case's report.
  switch (found.fault) {
    case SymbolFault::none:
      break;
    case SymbolFault::index_beyond_table:
      error_fatal<Diag::BadSymbolIndex>(run);
    case SymbolFault::absolute:
      error_fatal<Diag::AbsoluteSymbol>(run);
    case SymbolFault::common:
      error_fatal<Diag::CommonSymbol>(run);
    case SymbolFault::no_section:
      error_fatal<Diag::SectionNotFound>(run);
  }
  resolved.has_symbol = found.present;
  resolved.symbol = found.symbol;
  resolved.target = found.target;
  return resolved;
}

namespace {

// The bracket text of a report.
constexpr std::size_t kBracketTextSize = 512;

}  // namespace

void check_relocation(Run& run, const FamilyTable& family, const InputSection& relocated,
                      const ResolvedEntry& entry, const KindLimits& limits) {
  const KindVerdict verdict = judge_kind(family, limits);
  // Written before each report that prints it; snprintf always ends it.
  std::array<char, kBracketTextSize> bracket;
  auto describe = [&] {
    return describe_relocation(bracket.data(), bracket.size(), relocated, entry);
  };
  // Read before any report: the reports see the entry only through the
  // notes, which read it.
  const bool has_symbol = entry.has_symbol;
  const InputSection* target = entry.target;

  if (verdict.relative) {
    error_report_explained<Diag::RelativeRelocation>(
        run, [&] { note_relative(family, entry, verdict.range); }, describe());
  }
  if (!verdict.range_applies) return;
  // Must end the conversion here, since the next line dereferences the range row, which is null
  // for an unlisted id.
  if (verdict.unlisted_range()) error_fatal<Diag::UnrecognizedImmediate>(run, limits.range_id);
  const RangeRow& row = *verdict.range;

  // Without a target there is no earlier section to compare with.
  if (verdict.relative && row.is_signed == 0 && target != nullptr &&
      target->index < relocated.index) {
    error_report_explained<Diag::UnsignedToEarlierSection>(
        run, [&] { note_unsigned_to_earlier(family, relocated, entry, row); }, describe());
  }
  if (verdict.truncated) {
    error_report_explained<Diag::TruncatedRelocation>(
        run, [&] { note_truncated(family, entry, row); }, describe());
  }
  // resolve_entry gives every symbol its section; without either there is
  // no reach.
  if (!has_symbol || target == nullptr) return;

  // Both placements must fit. With extents 100 (place) and 50 (target), place 40 and symbol 8,
  // forward is 100 - 40 + 8 = 68 and backward 40 - 8 + 50 = 82; an unsigned maximum of 80 fails on
  // backward alone.
  const Reach reach = reach_of(section_extent(relocated, family.measure), entry.rela.r_offset,
                               entry.symbol_offset(), section_extent(*target, family.measure));
  if (!within_reach(row, reach)) {
    error_report_explained<Diag::RelocationOutOfRange>(
        run, [&] { note_out_of_range(family, relocated, entry, row, reach); }, describe());
  }
}

void complete_direct_record(Run& run, const FamilyTable& family, const InputSection& relocated,
                            const ResolvedEntry& entry, std::uint8_t* record, std::uint32_t kind,
                            const KindLimits* limits, std::uint32_t bias) {
  // Stops before the null limits would be dereferenced below.
  if (limits == nullptr) error_fatal<Diag::RelocationHasNoAction>(run, static_cast<int>(kind));
  check_relocation(run, family, relocated, entry, *limits);
  // The bias shifts only the stored place; the checks above measured from the unshifted r_offset.
  // An r_offset of 0x12 with bias 2 is recorded at 0x10.
  encode_reloc_record(run, record, entry.rela.r_offset - bias, entry.symbol_offset(), relocated,
                      entry.target, static_cast<std::uint8_t>(kind));
}

}  // namespace lodmake
