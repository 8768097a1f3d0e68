#include "talve/talve.h"

#include <cstring>

#include "common/exports/exports.h"
#include "common/input/input_image.h"
#include "common/module/module_image.h"
#include "common/relocations/backend_common.h"
#include "common/relocations/expression.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"
#include "talve/talve_tables.h"

namespace lodmake {

namespace {

constexpr CheckContext kTalveChecks = family_checks<talve_tables>(ReachMeasure::address_units);

// The ELF type that the export relocations are classified as.
constexpr std::uint32_t kExportRelocType = R_TALVE_ABS32_W32;
// Bytes that store one 32-bit unit of the export sections.
constexpr std::uint32_t kExportUnitBytes = 5;

bool is_direct_type(std::uint32_t type) {
  return talve_tables.handling(type) == RelocHandling::Direct;
}

void convert_direct(Run& run, const InputSection& relocated, const ResolvedEntry& entry,
                    ModuleImage& module) {
  std::uint8_t* record = reserve_reloc_record(run, module);
  const std::uint32_t kind = talve_classify_relocation(run, entry.type(), relocated, entry.target);
  const TalveKindRow* row = talve_tables.kind(kind);
  KindLimits limits{};
  if (row != nullptr) limits = KindLimits{row->absolute, row->range_id, false};
  complete_direct_record(run, kTalveChecks, relocated, entry, record, kind,
                         row != nullptr ? &limits : nullptr, 0);
}

// Absolute kinds convert without a report within their range; the rest are
// reported on every entry.
bool quiet_kind(std::uint32_t type, const InputSection& relocated, const InputSection* target,
                QuietKind& out) {
  if (!is_direct_type(type)) return false;
  const std::int32_t kind = talve_tables.kind_of(type, relocated.unit_bits,
                                                 target != nullptr ? &target->unit_bits : nullptr);
  if (kind < 0) return false;
  const TalveKindRow* row = talve_tables.kind(static_cast<std::uint32_t>(kind));
  if (row == nullptr || row->absolute == 0) return false;
  const RangeRow* range = nullptr;
  if (row->range_id != 0) {
    range = talve_tables.range(row->range_id);
    if (range == nullptr) return false;
  }
  out = QuietKind{static_cast<std::uint32_t>(kind), 0, range};
  return true;
}

constexpr DirectConversion kDirect{is_direct_type, convert_direct, quiet_kind, &kTalveChecks};

std::uint32_t talve_export_entry_size() {
  return 2 * kExportUnitBytes;
}
std::int32_t talve_export_unit_width() {
  return 32;
}

// Both export records are classified as the type of a 32-bit word.
std::uint32_t export_kind(Run& run, const InputSection& expsym, const InputSection& base) {
  return talve_classify_relocation(run, kExportRelocType, expsym, &base);
}

// The table holds two 32-bit units per export: the name's position, then
// the value.
void talve_emit_export_name_reloc(Run& run, InputImage&, const InputSection& expstr,
                                  const InputSection& expsym, const ExportRecord& record,
                                  ModuleImage& module) {
  emit_export_record(run, module, expsym, expstr, 2 * record.ordinal, record.name_position,
                     export_kind);
}

void talve_emit_export_value_reloc(Run& run, InputImage&, const InputSection& section,
                                   const InputSection& expsym, const ExportRecord& record,
                                   ModuleImage& module) {
  emit_export_record(run, module, expsym, section, 2 * record.ordinal + 1, record.symbol_value,
                     export_kind);
}

}  // namespace

std::uint32_t talve_classify_relocation(Run& run, std::uint32_t type, const InputSection& relocated,
                                        const InputSection* target) {
  const std::int32_t kind = talve_tables.kind_of(type, relocated.unit_bits,
                                                 target != nullptr ? &target->unit_bits : nullptr);
  if (kind >= 0) return static_cast<std::uint32_t>(kind);
  error_fatal<Diag::RelocationNotMapped>(
      run, static_cast<int>(type), section_display_name(&relocated), section_display_name(target));
}

std::uint32_t talve_kind_bias(Run&, std::uint32_t) {
  return 0;
}

std::uint32_t talve_export_name_size(const char* name) {
  return kExportUnitBytes * static_cast<std::uint32_t>(std::strlen(name) + 1);
}

void talve_store_export_name(std::uint8_t* dest, const char* name) {
  // Each character, the NUL included, as a sign-extended big-endian word
  // followed by a zero byte.
  const auto* text = reinterpret_cast<const std::uint8_t*>(name);
  for (std::size_t i = 0;; ++i) {
    const std::uint8_t c = text[i];
    const std::uint8_t sign = (c & 0x80) ? 0xFF : 0x00;
    dest[0] = sign;
    dest[1] = sign;
    dest[2] = sign;
    dest[3] = c;
    dest[4] = 0;
    dest += kExportUnitBytes;
    if (c == 0) break;
  }
}

const TargetOps talve_ops = {
    convert_relocation_with<kDirect>,
    talve_export_entry_size,
    common_export_alignment,
    talve_export_name_size,
    talve_store_export_name,
    talve_export_unit_width,
    talve_export_unit_width,
    talve_emit_export_name_reloc,
    talve_emit_export_value_reloc,
    talve_classify_relocation,
    talve_kind_bias,
};

}  // namespace lodmake
