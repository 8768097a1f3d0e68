#include "ostrel/ostrel.h"

#include <cstring>

#include "common/exports/exports.h"
#include "common/input/input_image.h"
#include "common/module/module_image.h"
#include "common/relocations/backend_common.h"
#include "common/relocations/expression.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"
#include "ostrel/ostrel_tables.h"

namespace lodmake {

namespace {

constexpr CheckContext kOstrelChecks = family_checks<ostrel_tables>(ReachMeasure::bytes);

// The kind of both export relocations (that of ELF type 18).
constexpr std::uint8_t kExportKind = 9;
constexpr std::uint32_t kExportFieldBytes = 4;

bool is_direct_type(std::uint32_t type) {
  return ostrel_tables.handling(type) == RelocHandling::Direct;
}

void convert_direct(Run& run, const InputSection& relocated, const ResolvedEntry& entry,
                    ModuleImage& module) {
  const std::uint32_t kind = ostrel_classify_relocation(run, entry.type(), relocated, entry.target);
  std::uint8_t* record = reserve_reloc_record(run, module);
  const OstrelKindRow* row = ostrel_tables.kind(kind);
  KindLimits limits{};
  std::uint32_t bias = 0;
  if (row != nullptr) {
    limits = KindLimits{row->absolute, row->range_id, row->untruncated == 0};
    bias = static_cast<std::uint32_t>(row->bias);
  }
  complete_direct_record(run, kOstrelChecks, relocated, entry, record, kind,
                         row != nullptr ? &limits : nullptr, bias);
}

// Absolute kinds that keep every bit convert without a report within their
// range; the rest are reported on every entry.
bool quiet_kind(std::uint32_t type, const InputSection& relocated, const InputSection*,
                QuietKind& out) {
  if (!is_direct_type(type)) return false;
  const std::int32_t kind = ostrel_tables.kind_of(type, relocated.unit_bits, nullptr);
  if (kind < 0) return false;
  const OstrelKindRow* row = ostrel_tables.kind(static_cast<std::uint32_t>(kind));
  if (row == nullptr || row->absolute == 0) return false;
  const RangeRow* range = nullptr;
  if (row->range_id != 0) {
    if (row->untruncated == 0) return false;
    range = ostrel_tables.range(row->range_id);
    if (range == nullptr) return false;
  }
  out = QuietKind{static_cast<std::uint32_t>(kind), static_cast<std::uint32_t>(row->bias), range};
  return true;
}

constexpr DirectConversion kDirect{is_direct_type, convert_direct, quiet_kind, &kOstrelChecks};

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
  const std::int32_t kind = ostrel_tables.kind_of(type, relocated.unit_bits, nullptr);
  if (kind >= 0) return static_cast<std::uint32_t>(kind);
  error_fatal<Diag::RelocationNotMapped>(
      run, static_cast<int>(type), section_display_name(&relocated), section_display_name(target));
}

std::uint32_t ostrel_kind_bias(Run& run, std::uint32_t kind) {
  const OstrelKindRow* row = ostrel_tables.kind(kind);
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
    convert_relocation_with<kDirect>,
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
