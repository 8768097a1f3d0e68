// What a family's operations share: the dispatch of an entry (a run of
// quiet entries, a direct entry alone, an expression, a refusal) and the
// records of an export.
#pragma once

#include <cstdint>

#include "common/relocations/family_table.h"
#include "common/relocations/reloc_checks.h"
#include "common/relocations/reloc_notes.h"
#include "common/relocations/reloc_rules.h"

namespace lodmake {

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
class ExportTable;

// The kind of an export record whose value lies in `base`.
using ExportKind = std::uint32_t (*)(Run& run, const InputSection& expsym,
                                     const InputSection& base);

// Appends one record of an export: the word at `offset` of ".expsym" gets
// `value`, relative to `base`. Both families emit a name record (base
// ".expstr") and a value record (base the symbol's section) this way.
void emit_export_record(Run& run, ModuleImage& module, const InputSection& expsym,
                        const InputSection& base, std::uint32_t offset, std::uint32_t value,
                        ExportKind kind_of);

// How a family makes the two records of an export.
struct ExportRecordForm {
  // Units of each of the two fields of an entry of ".expsym".
  std::uint32_t field_units;
  // The kind of a record in `expsym` whose value lies in `base`, where it is
  // known without a report; negative where only the record made on its own
  // can tell (and report) what it is.
  std::int32_t (*quiet_kind)(const InputSection& expsym, const InputSection& base);
  // Each record made on its own, with every check and report.
  void (*emit_name)(Run& run, const InputSection& expstr, const InputSection& expsym,
                    const ExportRecord& record, ModuleImage& module);
  void (*emit_value)(Run& run, const InputSection& section, const InputSection& expsym,
                     const ExportRecord& record, ModuleImage& module);
};

// Appends the name record and the value record of each export, in the order
// of the table. An export whose two records have kinds known without a
// report and name sections a record can name goes in a run of records
// without a check each; any other export, and every export under -t -t,
// has its records made on their own by the form's emit_name and
// emit_value, so that the records, the reports and their order are what
// making each record on its own gives.
void emit_export_records(Run& run, ModuleImage& module, const InputSection& expstr,
                         const InputSection& expsym, const ExportTable& exports,
                         const ExportRecordForm& form);

}  // namespace lodmake
