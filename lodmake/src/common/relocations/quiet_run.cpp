#include "common/relocations/quiet_run.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <span>

#include "common/input/input_image.h"
#include "common/module/module_image.h"

namespace lodmake {

namespace {

// The quiet kinds met so far in one run of entries, by ELF type and the
// target's unit width: a small table indexed by both, each slot holding the
// key it answers for. Looking a kind up calls nothing, so that the loop
// over the entries keeps its values in registers; only filling a slot asks
// the family.
class QuietKindCache {
 public:
  struct Slot {
    std::uint64_t key = kEmpty;
    bool quiet = false;
    QuietKind kind{};
  };

  QuietKindCache(const InputSection& relocated, QuietKindFn quiet_kind)
      : relocated_(relocated), quiet_kind_(quiet_kind) {}

  // The key of entries of `type` against `target` (null: no symbol).
  static std::uint64_t key_of(std::uint32_t type, const InputSection* target) {
    const std::uint32_t bits =
        target != nullptr ? static_cast<std::uint32_t>(target->unit_bits) : 0;
    return (std::uint64_t{bits} << 32) | (type << 1) | std::uint32_t{target != nullptr};
  }

  // The slot for `key`; it answers for the key only when its own key is it.
  const Slot& slot(std::uint64_t key) const { return slots_[index_of(key)]; }

  // Makes the slot of key_of(type, target) answer for it.
  void fill(std::uint32_t type, const InputSection* target) {
    const std::uint64_t key = key_of(type, target);
    Slot& slot = slots_[index_of(key)];
    slot.key = key;
    slot.quiet = quiet_kind_(type, relocated_, target, slot.kind);
  }

 private:
  static constexpr std::size_t kSlots = 16;
  // ELF32_R_TYPE gives 8 bits, so no key is this.
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  // The type and the width's bytes: a family's widths in one type differ there.
  static std::size_t index_of(std::uint64_t key) {
    return static_cast<std::size_t>((key >> 1) ^ (key >> 35)) % kSlots;
  }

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
  std::uint8_t* const first = reloc_run_slot(module);
  const QuietKindCache::Slot* last = &kinds.slot(0);
  std::uint32_t done = 0;
  // The entries from `done` on, until one needs a kind not yet looked up
  // (the loop then looks it up and takes that entry again) or ends the run.
  for (bool unknown_kind = true; unknown_kind;) {
    unknown_kind = false;
    const std::uint8_t* at = entry + std::size_t{done} * kRelaSize;
    std::uint8_t* record = first + std::size_t{done} * kRelocRunStride;
    for (; done < limit; ++done, at += kRelaSize, record += kRelocRunStride) {
      // The offset and the info word: a run never reads the addend.
      std::uint32_t r_offset;
      std::uint32_t r_info;
      std::memcpy(&r_offset, at + offsetof(Elf32_Rela, r_offset), sizeof r_offset);
      std::memcpy(&r_info, at + offsetof(Elf32_Rela, r_info), sizeof r_info);
      // symbol_at's rules, reading only what a record needs of the symbol:
      // any fault takes the general path, which reports it.
      const std::uint32_t index = ELF32_R_SYM(r_info);
      if (index >= symbols.count) break;
      const InputSection* target = nullptr;
      std::uint32_t value = 0;
      if (index != 0) {
        const SymbolEntry symbol = read_symbol(symbols.data + std::size_t{index} * kSymbolSize);
        target = symbol_section(sections, symbol.st_shndx);
        if (target == nullptr) break;
        value = offset_in(*target, symbol);
      }
      // Most entries share the kind of the entry before.
      const std::uint64_t key = QuietKindCache::key_of(ELF32_R_TYPE(r_info), target);
      if (key != last->key) {
        last = &kinds.slot(key);
        if (last->key != key) {
          kinds.fill(ELF32_R_TYPE(r_info), target);
          unknown_kind = true;
          break;
        }
      }
      if (!last->quiet) break;
      const QuietKind& quiet = last->kind;
      std::uint32_t base_ordinal = 0;
      if (target != nullptr) {
        if (!record_ordinal_fits(target->out_index)) break;
        if (quiet.range != nullptr &&
            !within_reach(*quiet.range, reach_of(place_extent, r_offset, value,
                                                 section_extent(*target, measure)))) {
          break;
        }
        base_ordinal = target->out_index;
      }
      store_reloc_run_record(record, r_offset - quiet.bias, value, base_ordinal, place_ordinal,
                             static_cast<std::uint8_t>(quiet.kind));
    }
  }
  add_reloc_run(module, done);
  return done;
}

}  // namespace lodmake
