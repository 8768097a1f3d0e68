/*
 * Converts relocation entries and exports into module records, with a fast and a general path for
 * each. The fast path reserves room for many records at once and handles only what needs no
 * report; anything else goes through the functions that check and report record by record. Both
 * paths append to the same table, so the records of a run must be added to the module before a
 * single record is made.
 */
#include "common/relocations/backend_common.h"

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/exports/exports.h"
#include "common/input/input_image.h"
#include "common/module/module_image.h"
#include "common/relocations/expression.h"
#include "common/relocations/quiet_run.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"
#include "kel/except.h"

namespace lodmake {

std::uint32_t convert_entry(Run& run, InputImage& image, const InputSection& symtab,
                            const InputSection& relocated, const std::uint8_t* entry,
                            std::uint32_t entries_left, ModuleImage& module,
                            const FamilyTable& family) {
  // Zero room skips the quiet attempt, and a quiet count of zero means that the entry at hand
  // needs the general path below.
  const std::uint32_t room = reserve_reloc_run(module, entries_left);
  if (room != 0) {
    const std::uint32_t quiet =
        convert_quiet_entries(image, symtab, relocated, entry, entries_left, module, room, family);
    if (quiet != 0) return quiet;
  }
  const ResolvedEntry resolved = resolve_entry(run, image, symtab, entry);
  const std::uint32_t type = resolved.type();
  if (family.is_direct_type(type)) {
    family.convert_direct(run, relocated, resolved, module);
    return 1;
  }
  if (expr_operation(type) == ExprOperation::PushSymbol) {
    // The evaluator gets the raw entry pointer and entries_left because it reads the following
    // entries itself; its count tells the caller how far to advance.
    return evaluate_expression(run, relocated, resolved.has_symbol ? &resolved.symbol : nullptr,
                               resolved.target, entry, entries_left, module);
  }
  error_fatal<Diag::UnrecognizedRelocationType>(run, type, section_display_name(&relocated));
}

void emit_export_record(Run& run, ModuleImage& module, const InputSection& expsym,
                        const InputSection& base, std::uint32_t offset, std::uint32_t value,
                        ExportKind kind_of) {
  // The record is reserved before its kind is looked up, so whatever reserving reports comes ahead
  // of a classification error.
  std::uint8_t* at = reserve_reloc_record(run, module);
  const std::uint32_t kind = kind_of(run, expsym, base);
  encode_reloc_record(run, at, offset, value, expsym, &base, static_cast<std::uint8_t>(kind));
}

void emit_export_records(Run& run, ModuleImage& module, const InputSection& expstr,
                         const InputSection& expsym, const ExportTable& exports,
                         const ExportRecordForm& form) {
  // A record that names a section past the ordinals a record holds is made
  // on its own, which reports it.
  const bool place_fits = record_ordinal_fits(expsym.out_index);
  // A kind of -1 makes names_quiet false, which sends every export to the general path.
  const std::int32_t name_kind =
      place_fits && record_ordinal_fits(expstr.out_index) ? form.quiet_kind(expsym, expstr) : -1;
  // The value records' kind for each section a record can name, looked up
  // when first met.
  constexpr std::int32_t kNotLookedUp = INT32_MIN;
  constexpr std::uint32_t kOrdinals = 256;
  static_assert(record_ordinal_fits(kOrdinals - 1) && !record_ordinal_fits(kOrdinals));
  std::array<std::int32_t, kOrdinals> value_kinds{};
  // The marker differs from -1, so a section whose lookup gave -1 is remembered as having no quiet
  // kind and is not looked up again.
  value_kinds.fill(kNotLookedUp);
  // Locals, so that the stores of the records need not reload them.
  const std::uint32_t place_ordinal = expsym.out_index;
  const std::uint32_t names_ordinal = expstr.out_index;
  const std::uint32_t field_units = form.field_units;
  const bool names_quiet = place_fits && name_kind >= 0;

  // The records still to come, and the run being filled: records are
  // stored from `first` to `slot`, with room up to `end`.
  std::uint32_t left = 2 * exports.size();
  std::uint32_t room = reserve_reloc_run(module, left);
  std::uint8_t* first = room != 0 ? reloc_run_slot(module) : nullptr;
  std::uint8_t* slot = first;
  // Without room, slot and end are equal, so the space test in the loop fails and the export takes
  // the general path.
  std::uint8_t* end = first + std::size_t{room} * kRelocRunStride;

  exports.for_each([&](std::string_view, const ExportRecord& record) {
    KEL_ASSERT(record.symbol_section != nullptr);
    const InputSection& base = *record.symbol_section;
    // Taken off before either path, so that a later reservation asks for the exports still to come
    // and not for this one.
    left -= 2;
    // Room is needed for both records, so an export is never split between the two paths. The
    // ordinal test also keeps the index into value_kinds within its 256 slots.
    if (names_quiet && end - slot >= std::ptrdiff_t{2 * kRelocRunStride} &&
        record_ordinal_fits(base.out_index)) {
      std::int32_t& value_kind = value_kinds[base.out_index];
      if (value_kind == kNotLookedUp) value_kind = form.quiet_kind(expsym, base);
      if (value_kind >= 0) {
        // With field_units 4 and ordinal 3, the name field is at 2 * 4 * 3 = 24 and the value
        // field at 28.
        const std::uint32_t name_at = 2 * field_units * record.ordinal;
        store_reloc_run_record(slot, name_at, record.name_position, names_ordinal, place_ordinal,
                               static_cast<std::uint8_t>(name_kind));
        store_reloc_run_record(slot + kRelocRunStride, name_at + field_units, record.symbol_value,
                               base.out_index, place_ordinal,
                               static_cast<std::uint8_t>(value_kind));
        slot += 2 * kRelocRunStride;
        return;
      }
    }
    // Both records made on their own, after those of the run before them.
    add_reloc_run(module, static_cast<std::uint32_t>((slot - first) / kRelocRunStride));
    form.emit_name(run, expstr, expsym, record, module);
    form.emit_value(run, base, expsym, record, module);
    // The two records just made have moved the end of the table, so the old slot and end no longer
    // apply and a new run is started.
    room = reserve_reloc_run(module, left);
    first = room != 0 ? reloc_run_slot(module) : nullptr;
    slot = first;
    end = first + std::size_t{room} * kRelocRunStride;
  });
  // Adds the records stored since the last general-path export; until then they are written but
  // not counted.
  add_reloc_run(module, static_cast<std::uint32_t>((slot - first) / kRelocRunStride));
}

}  // namespace lodmake
