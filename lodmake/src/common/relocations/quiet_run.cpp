#include "common/relocations/quiet_run.h"

#include <array>
#include <cstddef>
#include <span>

#include "common/input/input_image.h"
#include "common/module/module_image.h"

namespace lodmake {

namespace {

// The quiet kinds met so far in one run of entries, by ELF type and the
// target's unit width.
class QuietKindCache {
 public:
  QuietKindCache(const InputSection& relocated, QuietKindFn quiet_kind)
      : relocated_(relocated), quiet_kind_(quiet_kind) {}

  // Null when entries of `type` against `target` take the general path.
  const QuietKind* find(std::uint32_t type, const InputSection* target) {
    const bool has_target = target != nullptr;
    const std::int32_t unit_bits = has_target ? target->unit_bits : 0;
    Slot& slot =
        slots_[(type ^ static_cast<std::uint32_t>(unit_bits) ^ (has_target ? 0x80u : 0u)) % kSlots];
    if (!slot.filled || slot.type != type || slot.has_target != has_target ||
        slot.unit_bits != unit_bits) {
      slot.filled = true;
      slot.type = type;
      slot.has_target = has_target;
      slot.unit_bits = unit_bits;
      slot.quiet = quiet_kind_(type, relocated_, target, slot.kind);
    }
    return slot.quiet ? &slot.kind : nullptr;
  }

 private:
  static constexpr std::size_t kSlots = 8;
  struct Slot {
    bool filled = false;
    bool has_target = false;
    bool quiet = false;
    std::uint32_t type = 0;
    std::int32_t unit_bits = 0;
    QuietKind kind{};
  };
  const InputSection& relocated_;
  QuietKindFn quiet_kind_;
  std::array<Slot, kSlots> slots_{};
};

}  // namespace

std::uint32_t convert_quiet_entries(const InputImage& image, const InputSection& symtab,
                                    const InputSection& relocated, const std::uint8_t* entry,
                                    std::uint32_t entries_left, ModuleImage& module,
                                    std::uint32_t room, const FamilyTable& family) {
  if (!record_ordinal_fits(relocated.out_index)) return 0;
  const std::uint32_t limit = entries_left < room ? entries_left : room;

  // Locals, so that the stores of the records need not reload them.
  const SymbolTable symbols = symbol_table(symtab);
  const std::span<InputSection* const> sections = image.by_number;
  const ReachMeasure measure = family.measure;
  const std::uint32_t place_extent = section_extent(relocated, measure);
  const std::uint32_t place_ordinal = relocated.out_index;

  QuietKindCache kinds(relocated, family.quiet_kind);
  // The kind of the entry before, which most entries share.
  std::uint32_t last_type = 0;
  std::int32_t last_bits = 0;
  bool last_has_target = false;
  bool have_last = false;
  QuietKind last{};

  std::uint8_t* record = reloc_run_slot(module);
  std::uint32_t done = 0;
  for (; done < limit; ++done, entry += kRelaSize, record += kRelocRunStride) {
    const RelaEntry rela = read_rela(entry);
    const EntrySymbol found = symbol_at(symbols, sections, rela.symbol_index());
    if (found.fault != SymbolFault::none) break;
    const InputSection* target = found.target;
    const std::uint32_t value = target != nullptr ? offset_in(*target, found.symbol) : 0;

    const std::uint32_t type = rela.type();
    const bool has_target = target != nullptr;
    const std::int32_t bits = has_target ? target->unit_bits : 0;
    if (!have_last || type != last_type || has_target != last_has_target || bits != last_bits) {
      const QuietKind* quiet = kinds.find(type, target);
      if (quiet == nullptr) break;
      last = *quiet;
      last_type = type;
      last_bits = bits;
      last_has_target = has_target;
      have_last = true;
    }
    if (has_target && !record_ordinal_fits(target->out_index)) break;
    if (last.range != nullptr && found.present &&
        !within_reach(*last.range, reach_of(place_extent, rela.r_offset, value,
                                            section_extent(*target, measure)))) {
      break;
    }
    store_reloc_run_record(record, rela.r_offset - last.bias, value,
                           has_target ? target->out_index : 0, place_ordinal,
                           static_cast<std::uint8_t>(last.kind));
  }
  add_reloc_run(module, done);
  return done;
}

}  // namespace lodmake
