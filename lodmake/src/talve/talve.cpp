#include "talve/talve.h"

#include <cstring>

#include "backend_common.h"
#include "error_handling.h"
#include "exports.h"
#include "expression.h"
#include "input_image.h"
#include "module_image.h"
#include "run.h"
#include "talve/talve_tables.h"

namespace lodmake {

namespace {

constexpr CheckContext kTalveChecks{talve_ranges, ReachMeasure::address_units};

// The ELF type that the export relocations are classified as.
constexpr std::uint32_t kExportRelocType = R_TALVE_ABS32_W32;
// Bytes that store one 32-bit unit of the export sections.
constexpr std::uint32_t kExportUnitBytes = 5;

bool is_direct_type(std::uint32_t type) {
  return talve_reloc_handling(type) == RelocHandling::Direct;
}

// Keys of the search indexes: ELF types and kinds fit in a byte.
constexpr std::size_t kKeys = 256;
constexpr std::uint32_t map_key(const TalveMapRow& row) {
  return static_cast<std::uint32_t>(row.elf_type);
}
constexpr std::uint32_t kind_key(const TalveKindRow& row) {
  return static_cast<std::uint32_t>(row.kind);
}

constexpr bool keys_fit() {
  for (const TalveMapRow& row : talve_map) {
    if (row.elf_type < 0 || map_key(row) >= kKeys) return false;
  }
  for (const TalveKindRow& row : talve_kinds) {
    if (row.kind < 0 || kind_key(row) >= kKeys) return false;
  }
  return true;
}
static_assert(keys_fit(), "an ELF type or kind beyond the search index");

constexpr auto kMapIndex = SearchIndex<kKeys, std::size(talve_map)>::build(
    std::span<const TalveMapRow, std::size(talve_map)>(talve_map), map_key);
constexpr auto kKindIndex = SearchIndex<kKeys, std::size(talve_kinds)>::build(
    std::span<const TalveKindRow, std::size(talve_kinds)>(talve_kinds), kind_key);

// The indexed search of a kind row; it finds what the table's own linear
// search finds, for every kind a record can hold.
constexpr const TalveKindRow* find_kind_row(std::uint32_t kind) {
  const auto rows = kKindIndex.rows_of(kind);
  return rows.empty() ? nullptr : &talve_kinds[rows.front()];
}

constexpr bool index_finds_as_the_search_does() {
  for (std::uint32_t kind = 0; kind <= kKeys; ++kind) {
    if (find_kind_row(kind) != find_talve_kind_row(kind)) return false;
  }
  return true;
}
static_assert(index_finds_as_the_search_does());

void convert_direct(Run& run, const InputSection& relocated, const ResolvedEntry& entry,
                    ModuleImage& module) {
  std::uint8_t* record = reserve_reloc_record(run, module);
  const std::uint32_t kind = talve_classify_relocation(run, entry.type(), relocated, entry.target);
  const TalveKindRow* row = find_kind_row(kind);
  if (row == nullptr) error_fatal<Diag::RelocationHasNoAction>(run, static_cast<int>(kind));

  check_relocation(run, kTalveChecks, relocated, entry,
                   KindLimits{row->absolute, row->range_id, false});

  encode_reloc_record(run, record, entry.rela.r_offset, entry.symbol_offset(), relocated,
                      entry.target, static_cast<std::uint8_t>(kind));
}

// The map row that classifies `type` in `relocated` against `target`; null
// when none does.
const TalveMapRow* find_map_row(std::uint32_t type, const InputSection& relocated,
                                const InputSection* target) {
  for (const std::uint16_t n : kMapIndex.rows_of(type)) {
    const TalveMapRow& row = talve_map[n];
    if (row.section_bits == relocated.unit_bits &&
        (target == nullptr || row.target_bits == target->unit_bits)) {
      return &row;
    }
  }
  return nullptr;
}

// Absolute kinds convert without a report within their range; the rest are
// reported on every entry.
bool quiet_kind(std::uint32_t type, const InputSection& relocated, const InputSection* target,
                QuietKind& out) {
  if (!is_direct_type(type)) return false;
  const TalveMapRow* map_row = find_map_row(type, relocated, target);
  if (map_row == nullptr) return false;
  const auto kind = static_cast<std::uint32_t>(map_row->kind);
  const TalveKindRow* row = find_kind_row(kind);
  if (row == nullptr || row->absolute == 0) return false;
  const RangeRow* range = nullptr;
  if (row->range_id != 0) {
    range = find_range_row(talve_ranges, row->range_id);
    if (range == nullptr) return false;
  }
  out = QuietKind{kind, 0, range};
  return true;
}

std::uint32_t talve_convert_relocation(Run& run, InputImage& image, const InputSection& symtab,
                                       const InputSection& relocated, const std::uint8_t* entry,
                                       std::uint32_t entries_left, ModuleImage& module) {
  return convert_entry(run, image, symtab, relocated, entry, entries_left, module,
                       DirectConversion{is_direct_type, convert_direct, quiet_kind, &kTalveChecks});
}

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
  if (const TalveMapRow* row = find_map_row(type, relocated, target)) {
    return static_cast<std::uint32_t>(row->kind);
  }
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
    talve_convert_relocation,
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
