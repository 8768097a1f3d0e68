// The back-end of a processor family, made from its row of families.def and
// its traits type; what differs between families lives in the traits, and
// the FamilyTraits concept below states what a traits type must hold.
//
// A traits type holds:
//   kFamily           its row of families.def (families::<token>)
//   kTables           its relocation tables (a RelocFamily)
//   kExportRelocType  the ELF type the export records are classified as
// and may hold these hooks, each with its default:
//   kMeasure          how reach is measured (ReachMeasure; bytes)
//   kMapByTarget      whether the map reads the target section's unit width
//                     (false)
//   kReserveFirst     whether a direct entry's record is reserved before its
//                     kind is classified, which the order of the size
//                     trace's lines shows (false: after)
//   truncating(row)   whether a kind row truncates (false)
//   bias(row)         the bias a kind row takes off r_offset; with it,
//                     kind_bias looks the kind up and reports "lm0040" for an
//                     unknown one (without it every kind's bias is 0)
//   store_export_name(dest, name)  the bytes of a name in ".expstr" (each
//                     character as its byte, then a NUL; only for a family
//                     whose export unit is one byte)
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "common/exports/exports.h"
#include "common/input/input_image.h"
#include "common/module/module_image.h"
#include "common/module/target_ops.h"
#include "common/relocations/backend_common.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"
#include "families.h"

namespace lodmake {

// What every traits type must hold: its row, tables whose rows carry the
// columns the checks read, and the type of its export records.
template <class T>
concept FamilyTraits = requires(std::uint32_t number, std::int32_t bits,
                                const std::int32_t* units) {
  { T::kFamily } -> std::convertible_to<const families::FamilyRow&>;
  { T::kExportRelocType } -> std::convertible_to<std::uint32_t>;
  { T::kTables.handling(number) } -> std::same_as<RelocHandling>;
  { T::kTables.kind_of(number, bits, units) } -> std::same_as<std::int32_t>;
  { T::kTables.range(bits) } -> std::same_as<const RangeRow*>;
  { T::kTables.type_name(number) } -> std::same_as<const char*>;
  { T::kTables.kind(number)->absolute } -> std::convertible_to<std::int32_t>;
  { T::kTables.kind(number)->range_id } -> std::convertible_to<std::int32_t>;
};

template <FamilyTraits Traits>
struct FamilyBackend {
  static constexpr const families::FamilyRow& kFamily = Traits::kFamily;
  using KindRow = std::remove_cvref_t<decltype(*Traits::kTables.kind(0))>;

  // ---- The hooks, each read once: the traits' own or the default ----
  static constexpr ReachMeasure kMeasure = [] {
    if constexpr (requires { Traits::kMeasure; }) return Traits::kMeasure;
    return ReachMeasure::bytes;
  }();
  static constexpr bool kMapByTarget = [] {
    if constexpr (requires { Traits::kMapByTarget; }) return Traits::kMapByTarget;
    return false;
  }();
  static constexpr bool kReserveFirst = [] {
    if constexpr (requires { Traits::kReserveFirst; }) return Traits::kReserveFirst;
    return false;
  }();
  static constexpr bool kBiased = requires(const KindRow& row) {
    { Traits::bias(row) } -> std::convertible_to<std::uint32_t>;
  };
  static constexpr bool truncating(const KindRow& row) {
    if constexpr (requires { Traits::truncating(row); }) return Traits::truncating(row);
    return false;
  }
  static constexpr std::uint32_t bias(const KindRow& row) {
    if constexpr (kBiased) return Traits::bias(row);
    return 0;
  }
  static void store_export_name(std::uint8_t* dest, std::string_view name) {
    if constexpr (requires { Traits::store_export_name(dest, name); }) {
      Traits::store_export_name(dest, name);
    } else {
      static_assert(kFamily.export_unit_bytes == 1, "a name of wider units needs its own hook");
      if (!name.empty()) std::memcpy(dest, name.data(), name.size());
      dest[name.size()] = 0;
    }
  }

  // Bytes of one field of an export entry, and of the entry.
  static constexpr std::uint32_t kExportFieldBytes =
      kFamily.export_field_units * kFamily.export_unit_bytes;

  static const std::int32_t* target_units(const InputSection* target) {
    if constexpr (kMapByTarget) {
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
    if constexpr (kBiased) {
      const auto* row = Traits::kTables.kind(kind);
      if (row == nullptr) error_fatal<Diag::RelocationHasNoAction>(run, static_cast<int>(kind));
      return bias(*row);
    } else {
      static_cast<void>(run);
      static_cast<void>(kind);
      return 0;
    }
  }

  static constexpr KindLimits limits_of(const KindRow& row) {
    return KindLimits{row.absolute, row.range_id, truncating(row)};
  }

  static void convert_direct(Run& run, const InputSection& relocated, const ResolvedEntry& entry,
                             ModuleImage& module) {
    std::uint8_t* record = nullptr;
    if constexpr (kReserveFirst) record = reserve_reloc_record(run, module);
    const std::uint32_t kind = classify_relocation(run, entry.type(), relocated, entry.target);
    if constexpr (!kReserveFirst) record = reserve_reloc_record(run, module);
    const auto* row = Traits::kTables.kind(kind);
    KindLimits limits{};
    std::uint32_t offset_bias = 0;
    if (row != nullptr) {
      limits = limits_of(*row);
      offset_bias = bias(*row);
    }
    complete_direct_record(run, kTable, relocated, entry, record, kind,
                           row != nullptr ? &limits : nullptr, offset_bias);
  }

  // The kinds whose verdict is quiet convert without a report within their
  // range; a type convert_direct would refuse ("lm0006", "lm0040") takes the
  // general path, which reports it.
  static bool quiet_kind(std::uint32_t type, const InputSection& relocated,
                         const InputSection* target, QuietKind& out) {
    if (!is_direct_type(type)) return false;
    const std::int32_t kind =
        Traits::kTables.kind_of(type, relocated.unit_bits, target_units(target));
    if (kind < 0) return false;
    const auto* row = Traits::kTables.kind(static_cast<std::uint32_t>(kind));
    if (row == nullptr) return false;
    const KindVerdict verdict = judge_kind(kTable, limits_of(*row));
    if (!verdict.quiet()) return false;
    out = QuietKind{static_cast<std::uint32_t>(kind), bias(*row), verdict.range};
    return true;
  }

  static const RangeRow* range(std::int32_t range_id) { return Traits::kTables.range(range_id); }
  static const char* type_name(std::uint32_t type) { return Traits::kTables.type_name(type); }

  static constexpr FamilyTable kTable{kMeasure,       range,          type_name,
                                      is_direct_type, convert_direct, quiet_kind};

  // The export layout comes from the family's row.
  static std::uint32_t export_entry_size() { return 2 * kExportFieldBytes; }
  static std::uint32_t export_alignment() { return kFamily.export_alignment; }
  static std::int32_t export_unit_width() {
    return static_cast<std::int32_t>(kFamily.export_unit_bits);
  }
  // Every character of a name, its NUL included, takes one unit.
  static std::uint32_t export_name_size(std::string_view name) {
    return kFamily.export_unit_bytes * static_cast<std::uint32_t>(name.size() + 1);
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

  // The kind of an export record whose value lies in `base`, where
  // classify_relocation would give it without a report.
  static std::int32_t quiet_export_kind(const InputSection& expsym, const InputSection& base) {
    return Traits::kTables.kind_of(Traits::kExportRelocType, expsym.unit_bits, target_units(&base));
  }
  static constexpr ExportRecordForm kExportForm{kFamily.export_field_units, quiet_export_kind,
                                                emit_export_name_reloc, emit_export_value_reloc};
  static void emit_export_relocs(Run& run, const InputSection& expstr, const InputSection& expsym,
                                 const ExportTable& exports, ModuleImage& module) {
    emit_export_records(run, module, expstr, expsym, exports, kExportForm);
  }

  static constexpr TargetOps ops() {
    return TargetOps{
        convert_relocation_with<kTable>,
        export_entry_size,
        export_alignment,
        export_name_size,
        store_export_name,
        export_unit_width,
        export_unit_width,
        emit_export_name_reloc,
        emit_export_value_reloc,
        emit_export_relocs,
        classify_relocation,
        kind_bias,
    };
  }
};

}  // namespace lodmake
