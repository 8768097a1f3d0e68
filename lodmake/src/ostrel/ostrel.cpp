#include "ostrel/ostrel.h"

#include <cstring>

#include "backend_common.h"
#include "error_handling.h"
#include "exports.h"
#include "expression.h"
#include "input_image.h"
#include "module_image.h"
#include "ostrel/ostrel_tables.h"
#include "run.h"

namespace lodmake {

namespace {

constexpr CheckContext kOstrelChecks{ostrel_ranges, ReachMeasure::bytes};

// The kind of both export relocations (that of ELF type 18).
constexpr std::uint8_t kExportKind = 9;
constexpr std::uint32_t kExportFieldBytes = 4;

bool is_direct_type(std::uint32_t type) {
  return ostrel_reloc_handling(type) == RelocHandling::Direct;
}

void convert_direct(Run& run, const InputSection& relocated, const ResolvedEntry& entry,
                    ModuleImage& module) {
  const std::uint32_t kind = ostrel_classify_relocation(run, entry.type(), relocated, entry.target);
  std::uint8_t* record = reserve_reloc_record(run, module);
  const OstrelKindRow* row = find_ostrel_kind_row(kind);
  if (row == nullptr) error_fatal<Diag::RelocationHasNoAction>(run, static_cast<int>(kind));

  check_relocation(run, kOstrelChecks, relocated, entry,
                   KindLimits{row->absolute, row->range_id, row->untruncated == 0});

  encode_reloc_record(run, record, entry.rela.r_offset - static_cast<std::uint32_t>(row->bias),
                      entry.symbol_offset(), relocated, entry.target,
                      static_cast<std::uint8_t>(kind));
}

// The map row of `type`; null when none lists it.
const OstrelMapRow* find_map_row(std::uint32_t type) {
  for (const OstrelMapRow& row : ostrel_map) {
    if (static_cast<std::uint32_t>(row.elf_type) == type) return &row;
  }
  return nullptr;
}

// Absolute kinds that keep every bit convert without a report within their
// range; the rest are reported on every entry.
bool quiet_kind(std::uint32_t type, const InputSection&, const InputSection*, QuietKind& out) {
  if (!is_direct_type(type)) return false;
  const OstrelMapRow* map_row = find_map_row(type);
  if (map_row == nullptr) return false;
  const auto kind = static_cast<std::uint32_t>(map_row->kind);
  const OstrelKindRow* row = find_ostrel_kind_row(kind);
  if (row == nullptr || row->absolute == 0) return false;
  const RangeRow* range = nullptr;
  if (row->range_id != 0) {
    if (row->untruncated == 0) return false;
    range = find_range_row(ostrel_ranges, row->range_id);
    if (range == nullptr) return false;
  }
  out = QuietKind{kind, static_cast<std::uint32_t>(row->bias), range};
  return true;
}

std::uint32_t ostrel_convert_relocation(Run& run, InputImage& image, const InputSection& symtab,
                                        const InputSection& relocated, const std::uint8_t* entry,
                                        std::uint32_t entries_left, ModuleImage& module) {
  return convert_entry(
      run, image, symtab, relocated, entry, entries_left, module,
      DirectConversion{is_direct_type, convert_direct, quiet_kind, &kOstrelChecks});
}

std::uint32_t ostrel_export_entry_size() {
  return 2 * kExportFieldBytes;
}
std::int32_t ostrel_export_unit_width() {
  return 8;
}

std::uint32_t export_kind(Run&, const InputSection&, const InputSection&) {
  return kExportKind;
}

// The table holds two 4-byte fields per export: the name's position, then
// the value.
void ostrel_emit_export_name_reloc(Run& run, InputImage&, const InputSection& expstr,
                                   const InputSection& expsym, const ExportRecord& record,
                                   ModuleImage& module) {
  emit_export_record(run, module, expsym, expstr, ostrel_export_entry_size() * record.ordinal,
                     record.name_position, export_kind);
}

void ostrel_emit_export_value_reloc(Run& run, InputImage&, const InputSection& section,
                                    const InputSection& expsym, const ExportRecord& record,
                                    ModuleImage& module) {
  emit_export_record(run, module, expsym, section,
                     ostrel_export_entry_size() * record.ordinal + kExportFieldBytes,
                     record.symbol_value, export_kind);
}

}  // namespace

std::uint32_t ostrel_classify_relocation(Run& run, std::uint32_t type,
                                         const InputSection& relocated,
                                         const InputSection* target) {
  if (const OstrelMapRow* row = find_map_row(type)) return static_cast<std::uint32_t>(row->kind);
  error_fatal<Diag::RelocationNotMapped>(
      run, static_cast<int>(type), section_display_name(&relocated), section_display_name(target));
}

std::uint32_t ostrel_kind_bias(Run& run, std::uint32_t kind) {
  const OstrelKindRow* row = find_ostrel_kind_row(kind);
  if (row == nullptr) error_fatal<Diag::RelocationHasNoAction>(run, static_cast<int>(kind));
  return static_cast<std::uint32_t>(row->bias);
}

std::uint32_t ostrel_export_name_size(const char* name) {
  return static_cast<std::uint32_t>(std::strlen(name) + 1);
}

void ostrel_store_export_name(std::uint8_t* dest, const char* name) {
  std::memcpy(dest, name, std::strlen(name) + 1);
}

const TargetOps ostrel_ops = {
    ostrel_convert_relocation,
    ostrel_export_entry_size,
    common_export_alignment,
    ostrel_export_name_size,
    ostrel_store_export_name,
    ostrel_export_unit_width,
    ostrel_export_unit_width,
    ostrel_emit_export_name_reloc,
    ostrel_emit_export_value_reloc,
    ostrel_classify_relocation,
    ostrel_kind_bias,
};

}  // namespace lodmake
