// The back-end of a processor family, made from its row of families.def and
// its traits type; what differs between families lives in the traits.
//
// A traits type holds:
//   kFamily           its row of families.def (families::<token>)
//   kTables           its relocation tables (a RelocFamily)
//   kMeasure          how reach is measured (ReachMeasure)
//   kMapByTarget      whether the map reads the target section's unit width
//   kReserveFirst     whether a direct entry's record is reserved before its
//                     kind is classified (the order shows in the size trace)
//   kBiased           whether kinds carry a bias (kind_bias looks the kind up
//                     and reports "lm0040" for an unknown one) or all are 0
//   kExportRelocType  the ELF type the export records are classified as
//   truncating(row), bias(row)         the kind row's columns
//   store_export_name(dest, name)      the bytes of a name in ".expstr"
#pragma once

#include <cstdint>
#include <cstring>

#include "common/exports/exports.h"
#include "common/input/input_image.h"
#include "common/module/module_image.h"
#include "common/module/target_ops.h"
#include "common/relocations/backend_common.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"
#include "families.h"

namespace lodmake {

template <class Traits>
struct FamilyBackend {
  static constexpr CheckContext kChecks = family_checks<Traits::kTables>(Traits::kMeasure);
  static constexpr const families::FamilyRow& kFamily = Traits::kFamily;
  // Bytes of one field of an export entry, and of the entry.
  static constexpr std::uint32_t kExportFieldBytes =
      kFamily.export_field_units * kFamily.export_unit_bytes;

  static const std::int32_t* target_units(const InputSection* target) {
    if constexpr (Traits::kMapByTarget) {
      return target != nullptr ? &target->unit_bits : nullptr;
    } else {
      return nullptr;
    }
  }

  static bool is_direct_type(std::uint32_t type) {
    return Traits::kTables.handling(type) == RelocHandling::Direct;
  }

  static std::uint32_t classify_relocation(Run& run, std::uint32_t type,
                                           const InputSection& relocated,
                                           const InputSection* target) {
    const std::int32_t kind =
        Traits::kTables.kind_of(type, relocated.unit_bits, target_units(target));
    if (kind >= 0) return static_cast<std::uint32_t>(kind);
    error_fatal<Diag::RelocationNotMapped>(run, static_cast<int>(type),
                                           section_display_name(&relocated),
                                           section_display_name(target));
  }

  static std::uint32_t kind_bias(Run& run, std::uint32_t kind) {
    if constexpr (Traits::kBiased) {
      const auto* row = Traits::kTables.kind(kind);
      if (row == nullptr) error_fatal<Diag::RelocationHasNoAction>(run, static_cast<int>(kind));
      return Traits::bias(*row);
    } else {
      static_cast<void>(run);
      static_cast<void>(kind);
      return 0;
    }
  }

  static void convert_direct(Run& run, const InputSection& relocated, const ResolvedEntry& entry,
                             ModuleImage& module) {
    std::uint8_t* record = nullptr;
    if constexpr (Traits::kReserveFirst) record = reserve_reloc_record(run, module);
    const std::uint32_t kind = classify_relocation(run, entry.type(), relocated, entry.target);
    if constexpr (!Traits::kReserveFirst) record = reserve_reloc_record(run, module);
    const auto* row = Traits::kTables.kind(kind);
    KindLimits limits{};
    std::uint32_t bias = 0;
    if (row != nullptr) {
      limits = KindLimits{row->absolute, row->range_id, Traits::truncating(*row)};
      bias = Traits::bias(*row);
    }
    complete_direct_record(run, kChecks, relocated, entry, record, kind,
                           row != nullptr ? &limits : nullptr, bias);
  }

  // Absolute kinds that keep every bit convert without a report within
  // their range; the rest are reported on every entry.
  static bool quiet_kind(std::uint32_t type, const InputSection& relocated,
                         const InputSection* target, QuietKind& out) {
    if (!is_direct_type(type)) return false;
    const std::int32_t kind =
        Traits::kTables.kind_of(type, relocated.unit_bits, target_units(target));
    if (kind < 0) return false;
    const auto* row = Traits::kTables.kind(static_cast<std::uint32_t>(kind));
    if (row == nullptr || row->absolute == 0) return false;
    const RangeRow* range = nullptr;
    if (row->range_id != 0) {
      if (Traits::truncating(*row)) return false;
      range = Traits::kTables.range(row->range_id);
      if (range == nullptr) return false;
    }
    out = QuietKind{static_cast<std::uint32_t>(kind), Traits::bias(*row), range};
    return true;
  }

  static constexpr DirectConversion kDirect{is_direct_type, convert_direct, quiet_kind, &kChecks};

  static std::uint32_t export_entry_size() { return 2 * kExportFieldBytes; }
  static std::int32_t export_unit_width() {
    return static_cast<std::int32_t>(kFamily.export_unit_bits);
  }
  // Every character of a name, its NUL included, takes one unit.
  static std::uint32_t export_name_size(const char* name) {
    return kFamily.export_unit_bytes * static_cast<std::uint32_t>(std::strlen(name) + 1);
  }

  static std::uint32_t export_kind(Run& run, const InputSection& expsym, const InputSection& base) {
    return classify_relocation(run, Traits::kExportRelocType, expsym, &base);
  }

  // The table holds two fields per export: the name's position, then the
  // value; offsets count the table's units.
  static void emit_export_name_reloc(Run& run, const InputSection& expstr,
                                     const InputSection& expsym, const ExportRecord& record,
                                     ModuleImage& module) {
    emit_export_record(run, module, expsym, expstr, 2 * kFamily.export_field_units * record.ordinal,
                       record.name_position, export_kind);
  }
  static void emit_export_value_reloc(Run& run, const InputSection& section,
                                      const InputSection& expsym, const ExportRecord& record,
                                      ModuleImage& module) {
    emit_export_record(run, module, expsym, section,
                       2 * kFamily.export_field_units * record.ordinal + kFamily.export_field_units,
                       record.symbol_value, export_kind);
  }

  static constexpr TargetOps ops() {
    return TargetOps{
        convert_relocation_with<kDirect>,
        export_entry_size,
        common_export_alignment,
        export_name_size,
        Traits::store_export_name,
        export_unit_width,
        export_unit_width,
        emit_export_name_reloc,
        emit_export_value_reloc,
        classify_relocation,
        kind_bias,
    };
  }
};

}  // namespace lodmake
