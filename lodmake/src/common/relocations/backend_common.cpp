#include "common/relocations/backend_common.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/input/input_image.h"
#include "common/input/input_loader.h"
#include "common/module/module_image.h"
#include "common/relocations/expression.h"
#include "common/relocations/reloc_notes.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"
#include "kel/kel_text.h"

namespace lodmake {

bool out_of_range(const RangeRow& row, std::uint32_t value) {
  if (row.is_signed) {
    const auto v = static_cast<std::int32_t>(value);
    return v < row.min || v > row.max;
  }
  return value > static_cast<std::uint32_t>(row.max);
}

namespace {

// ---- The rules both conversion paths follow ----------------------------
// The one-at-a-time path (resolve_entry, check_relocation) reports what
// these find; the path for runs of plain entries (convert_quiet_entries)
// stops its run there instead.

// The symbols of a table: its own count of them (sh_size / sh_entsize),
// never more than its contents hold.
struct SymbolTable {
  const std::uint8_t* data;
  std::uint32_t count;
};

SymbolTable symbol_table(const InputSection& symtab) {
  const std::span<const std::uint8_t> bytes = symtab.bytes();
  const std::uint32_t stated = symtab.sh_entsize != 0 ? symtab.sh_size / symtab.sh_entsize : 0;
  const auto held = static_cast<std::uint32_t>(bytes.size() / kSymbolSize);
  return {bytes.data(), stated < held ? stated : held};
}

// What keeps an entry's symbol from resolving, in the order it is tested.
enum class SymbolFault : std::uint8_t {
  none,
  index_beyond_table,  // "lm0035"
  absolute,            // "lm0017"
  common,              // "lm0018"
  no_section,          // "lm0045": st_shndx names no section
};

// The symbol of an entry and the section that defines it.
struct EntrySymbol {
  SymbolFault fault = SymbolFault::none;
  bool present = false;  // symbol index not 0
  SymbolEntry symbol{};  // zero when not present
  InputSection* target = nullptr;
};

// Symbol `index` of `table` and, for a present one, its section among
// `sections` (by st_shndx); stops at the first fault.
inline EntrySymbol symbol_at(const SymbolTable& table, std::span<InputSection* const> sections,
                             std::uint32_t index) {
  EntrySymbol found;
  if (index >= table.count) {
    found.fault = SymbolFault::index_beyond_table;
    return found;
  }
  if (index == 0) return found;
  found.present = true;
  found.symbol = read_symbol(table.data + std::size_t{index} * kSymbolSize);
  const std::uint32_t number = found.symbol.st_shndx;
  if (number == SHN_ABS) {
    found.fault = SymbolFault::absolute;
  } else if (number == SHN_COMMON) {
    found.fault = SymbolFault::common;
  } else {
    found.target = symbol_section(sections, number);
    if (found.target == nullptr) found.fault = SymbolFault::no_section;
  }
  return found;
}

// A symbol's offset in the section that defines it (wrapping).
inline std::uint32_t offset_in(const InputSection& target, const SymbolEntry& symbol) {
  return symbol.st_value - target.sh_addr;
}

// The extent of a section in the measure of the reach.
inline std::uint32_t section_extent(const InputSection& section, ReachMeasure measure) {
  if (measure == ReachMeasure::bytes) return section.sh_size;
  const std::int32_t unit_bytes = section.unit_bits / 8;
  return unit_bytes > 0 ? section.sh_size / static_cast<std::uint32_t>(unit_bytes)
                        : section.sh_size;
}

// Distances from the place to the symbol when the target section directly
// follows the relocated one (forward), and back when it directly precedes
// it (backward); both wrap.
struct Reach {
  std::uint32_t forward;
  std::uint32_t backward;
};

// The reach from `place` in a section of `place_extent` to `symbol` in a
// section of `target_extent`, all in the measure of the reach.
inline Reach reach_of(std::uint32_t place_extent, std::uint32_t place, std::uint32_t symbol,
                      std::uint32_t target_extent) {
  return {place_extent - place + symbol, place - symbol + target_extent};
}

inline bool within_reach(const RangeRow& row, const Reach& reach) {
  return !out_of_range(row, reach.forward) && !out_of_range(row, reach.backward);
}

}  // namespace

std::uint32_t ResolvedEntry::symbol_offset() const {
  if (!has_symbol || target == nullptr) return 0;
  return offset_in(*target, symbol);
}

ResolvedEntry resolve_entry(Run& run, const InputImage& image, const InputSection& symtab,
                            const std::uint8_t* entry) {
  ResolvedEntry resolved{};
  resolved.rela = read_rela(entry);
  resolved.image = &image;
  resolved.symtab = &symtab;

  const EntrySymbol found =
      symbol_at(symbol_table(symtab), image.by_number, resolved.rela.symbol_index());
  switch (found.fault) {
    case SymbolFault::none:
      break;
    case SymbolFault::index_beyond_table:
      error_fatal<Diag::BadSymbolIndex>(run);
    case SymbolFault::absolute:
      error_fatal<Diag::AbsoluteSymbol>(run);
    case SymbolFault::common:
      error_fatal<Diag::CommonSymbol>(run);
    case SymbolFault::no_section:
      error_fatal<Diag::SectionNotFound>(run);
  }
  resolved.has_symbol = found.present;
  resolved.symbol = found.symbol;
  resolved.target = found.target;
  return resolved;
}

const char* section_display_name(const InputSection* section) {
  if (section == nullptr) return kNoTargetName;
  return section_text(*section);
}

namespace {

// Room reckoned for everything but the two names: the brackets, arrows and
// words, two eight-digit offsets, two section numbers and the NUL.
constexpr std::size_t kFixedPartRoom = 90;
constexpr const char kCutMark[] = "...";
constexpr std::size_t kCutMarkLength = sizeof kCutMark - 1;

struct ShownName {
  const char* text;
  int length;        // characters of `text` shown
  const char* mark;  // kCutMark when cut, else ""
};

// The name is cut between UTF-8 sequences, never inside one; the report
// escapes what it shows only when it is printed.
ShownName shown_name(const char* text, std::size_t length, std::size_t room) {
  if (length <= room) return {text, static_cast<int>(length), ""};
  const std::size_t room_left = room > kCutMarkLength ? room - kCutMarkLength : 0;
  const std::size_t kept = kel::cut_length(std::string_view(text, length), room_left);
  return {text, static_cast<int>(kept), kCutMark};
}

}  // namespace

const char* describe_relocation(char* buffer, std::size_t size, const InputSection& relocated,
                                const ResolvedEntry& entry) {
  const char* place = section_display_name(&relocated);
  const char* target = section_display_name(entry.target);
  const std::size_t place_length = std::strlen(place);
  const std::size_t target_length = std::strlen(target);

  // Share what the fixed part leaves between the two names; a short name
  // leaves its unused share to the other.
  const std::size_t room = size > kFixedPartRoom ? size - kFixedPartRoom : 0;
  std::size_t place_room = place_length;
  std::size_t target_room = target_length;
  if (place_length + target_length > room) {
    const std::size_t half = room / 2;
    if (place_length <= half) {
      target_room = room - place_length;
    } else if (target_length <= half) {
      place_room = room - target_length;
    } else {
      place_room = half;
      target_room = room - half;
    }
  }
  const ShownName p = shown_name(place, place_length, place_room);
  const ShownName t = shown_name(target, target_length, target_room);

  const std::uint32_t target_number = entry.target != nullptr ? entry.target->index : 0;
  std::snprintf(buffer, size, "[%08x in section %d (%.*s%s)] -> [%08x in section %d (%.*s%s)]",
                entry.rela.r_offset, static_cast<int>(relocated.index), p.length, p.text, p.mark,
                entry.symbol_offset(), static_cast<int>(target_number), t.length, t.text, t.mark);
  return buffer;
}

namespace {

// ---- Notes of the relocation reports ------------------------------------
// Built only when a report's line is printed.

// The name of the entry's symbol from the string table its symbol table
// links to; null when it has none or the table does not hold it.
const char* symbol_name(const ResolvedEntry& entry) {
  if (!entry.has_symbol || entry.symtab == nullptr || entry.image == nullptr) return nullptr;
  const std::vector<InputSection*>& sections = entry.image->by_number;
  const std::uint32_t link = entry.symtab->sh_link;
  if (link == 0 || link > sections.size()) return nullptr;
  const InputSection& strings = *sections[link - 1];
  const std::uint32_t offset = entry.symbol.st_name;
  if (strings.data == nullptr || offset >= strings.sh_size) return nullptr;
  const char* text = reinterpret_cast<const char*>(strings.data) + offset;
  if (std::memchr(text, '\0', strings.sh_size - offset) == nullptr) return nullptr;
  return text;
}

// How much of a name the note's start shows: 256 bytes at most, cut
// between UTF-8 sequences.
constexpr std::size_t kNoteNameBytes = 256;
int name_shown_length(const char* name) {
  return static_cast<int>(kel::cut_length(name, kNoteNameBytes));
}

// "symbol NAME, relocation type R_NAME (N)" for the note's start.
void describe_subject(char* out, std::size_t size, const CheckContext& context,
                      const ResolvedEntry& entry) {
  char symbol[320];
  const char* name = symbol_name(entry);
  if (!entry.has_symbol) {
    std::snprintf(symbol, sizeof symbol, "no symbol");
  } else if (name != nullptr && *name != '\0') {
    std::snprintf(symbol, sizeof symbol, "symbol %.*s", name_shown_length(name), name);
  } else if (entry.symbol.type() == STT_SECTION) {
    const char* section = section_display_name(entry.target);
    std::snprintf(symbol, sizeof symbol, "the section symbol of %.*s", name_shown_length(section),
                  section);
  } else {
    std::snprintf(symbol, sizeof symbol, "an unnamed symbol");
  }
  const char* type_name = context.type_name(entry.type());
  if (type_name != nullptr) {
    std::snprintf(out, size, "%s, relocation type %s (%u)", symbol, type_name, entry.type());
  } else {
    std::snprintf(out, size, "%s, relocation type %u", symbol, entry.type());
  }
}

// "0 to 65535" or "-32 to 31"; "none" without a row.
void describe_range(char* out, std::size_t size, const RangeRow* row) {
  if (row == nullptr) {
    std::snprintf(out, size, "none");
  } else if (row->is_signed != 0) {
    std::snprintf(out, size, "%d to %d", row->min, row->max);
  } else {
    std::snprintf(out, size, "0 to %u", static_cast<std::uint32_t>(row->max));
  }
}

// "module section 0 (.text, ELF section 1)": a section as loddump numbers
// it (its place in the module's section table), with its ELF number beside,
// which the report's bracket text gives.
std::string section_reference(const InputSection& section) {
  std::string text;
  if (section.emitted()) {
    text = "module section " + std::to_string(section.out_index) + " (" + section_text(section);
    if (!section.synthetic()) text += ", ELF section " + std::to_string(section.index);
  } else {
    text = "ELF section " + std::to_string(section.index) + " (" + section_text(section) +
           ", not in the module";
  }
  return text + ")";
}

// "70014" or "-8": a reach as the range reads it (an unsigned range counts
// a negative reach as very large; the note shows it as negative).
std::string reach_text(std::uint32_t value) {
  return std::to_string(static_cast<std::int32_t>(value));
}

constexpr std::size_t kSubjectSize = 512;
constexpr std::size_t kRangeSize = 32;
// The bracket text of a report.
constexpr std::size_t kBracketTextSize = 512;

}  // namespace

void check_relocation(Run& run, const CheckContext& context, const InputSection& relocated,
                      const ResolvedEntry& entry, const KindLimits& limits) {
  // Written before each report that prints it; snprintf always ends it.
  std::array<char, kBracketTextSize> bracket;
  auto describe = [&] {
    return describe_relocation(bracket.data(), bracket.size(), relocated, entry);
  };
  // Read before any report: the reports see the entry only through the
  // notes, which read it.
  const bool has_symbol = entry.has_symbol;
  const InputSection* target = entry.target;
  const char* unit = context.measure == ReachMeasure::bytes ? "bytes" : "address units";
  // The note's common parts: who, which type, which range.
  struct NoteParts {
    char subject[kSubjectSize];
    char range[kRangeSize];
  };
  auto parts = [&] {
    NoteParts p;
    describe_subject(p.subject, sizeof p.subject, context, entry);
    describe_range(p.range, sizeof p.range,
                   limits.range_id != 0 ? context.range(limits.range_id) : nullptr);
    return p;
  };

  if (limits.absolute == 0) {
    error_report_explained<Diag::RelativeRelocation>(
        run,
        [&] {
          const NoteParts p = parts();
          note("%s: a relative type (the loader stores the distance to the symbol); range %s",
               in_input(entry.image, p.subject).c_str(), p.range);
        },
        describe());
  }
  if (limits.range_id == 0) return;

  const RangeRow* row = context.range(limits.range_id);
  if (row == nullptr) error_fatal<Diag::UnrecognizedImmediate>(run, limits.range_id);

  // Without a target there is no earlier section to compare with.
  if (limits.absolute == 0 && row->is_signed == 0 && entry.target != nullptr &&
      entry.target->index < relocated.index) {
    error_report_explained<Diag::UnsignedToEarlierSection>(
        run,
        [&] {
          const NoteParts p = parts();
          note("%s: its range %s is unsigned, but the symbol lies in %s, before the place in %s",
               p.subject, p.range, section_reference(*entry.target).c_str(),
               section_reference(relocated).c_str());
        },
        describe());
  }
  if (limits.truncating) {
    error_report_explained<Diag::TruncatedRelocation>(
        run,
        [&] {
          const NoteParts p = parts();
          note("%s: the patched field holds only part of a value; range %s",
               in_input(entry.image, p.subject).c_str(), p.range);
        },
        describe());
  }
  if (!has_symbol) return;

  const Reach reach = reach_of(section_extent(relocated, context.measure), entry.rela.r_offset,
                               entry.symbol_offset(), section_extent(*target, context.measure));
  if (!within_reach(*row, reach)) {
    error_report_explained<Diag::RelocationOutOfRange>(
        run,
        [&] {
          const NoteParts p = parts();
          // The loader may place the symbol's section right after the
          // place's section or right before it; each placement that puts
          // the symbol beyond the type's range is named.
          const std::string place = section_reference(relocated);
          const std::string symbol_at = section_reference(*target);
          std::string beyond;
          for (const auto& [value, where] :
               {std::pair{reach.forward, "after"}, std::pair{reach.backward, "before"}}) {
            if (!out_of_range(*row, value)) continue;
            if (!beyond.empty()) beyond += ", and ";
            beyond +=
                reach_text(value) + " with " + symbol_at + " placed right " + where + " " + place;
          }
          note("%s: the distance to the symbol, in %s, must lie within %s; it is %s", p.subject,
               unit, p.range, beyond.c_str());
        },
        describe());
  }
}

void complete_direct_record(Run& run, const CheckContext& context, const InputSection& relocated,
                            const ResolvedEntry& entry, std::uint8_t* record, std::uint32_t kind,
                            const KindLimits* limits, std::uint32_t bias) {
  if (limits == nullptr) error_fatal<Diag::RelocationHasNoAction>(run, static_cast<int>(kind));
  check_relocation(run, context, relocated, entry, *limits);
  encode_reloc_record(run, record, entry.rela.r_offset - bias, entry.symbol_offset(), relocated,
                      entry.target, static_cast<std::uint8_t>(kind));
}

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
                                    std::uint32_t room, const DirectConversion& direct) {
  if (direct.quiet_kind == nullptr || !record_ordinal_fits(relocated.out_index)) return 0;
  const std::uint32_t limit = entries_left < room ? entries_left : room;

  // Locals, so that the stores of the records need not reload them.
  const SymbolTable symbols = symbol_table(symtab);
  const std::span<InputSection* const> sections = image.by_number;
  const ReachMeasure measure = direct.checks->measure;
  const std::uint32_t place_extent = section_extent(relocated, measure);
  const std::uint32_t place_ordinal = relocated.out_index;

  QuietKindCache kinds(relocated, direct.quiet_kind);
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

std::uint32_t convert_entry(Run& run, InputImage& image, const InputSection& symtab,
                            const InputSection& relocated, const std::uint8_t* entry,
                            std::uint32_t entries_left, ModuleImage& module,
                            const DirectConversion& direct) {
  const std::uint32_t room = reserve_reloc_run(module, entries_left);
  if (room != 0) {
    const std::uint32_t quiet =
        convert_quiet_entries(image, symtab, relocated, entry, entries_left, module, room, direct);
    if (quiet != 0) return quiet;
  }
  const ResolvedEntry resolved = resolve_entry(run, image, symtab, entry);
  const std::uint32_t type = resolved.type();
  if (direct.is_direct_type(type)) {
    direct.convert(run, relocated, resolved, module);
    return 1;
  }
  if (expr_operation(type) == ExprOperation::PushSymbol) {
    return evaluate_expression(run, relocated, resolved.has_symbol ? &resolved.symbol : nullptr,
                               resolved.target, entry, entries_left, module);
  }
  error_fatal<Diag::UnrecognizedRelocationType>(run, type, section_display_name(&relocated));
}

void emit_export_record(Run& run, ModuleImage& module, const InputSection& expsym,
                        const InputSection& base, std::uint32_t offset, std::uint32_t value,
                        ExportKind kind_of) {
  std::uint8_t* at = reserve_reloc_record(run, module);
  const std::uint32_t kind = kind_of(run, expsym, base);
  encode_reloc_record(run, at, offset, value, expsym, &base, static_cast<std::uint8_t>(kind));
}

std::uint32_t common_export_alignment() {
  return 4;
}

}  // namespace lodmake
