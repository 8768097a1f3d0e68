/*
 * Derives from a parsed module what the listings show and select: section names and references,
 * the export table, the bytes each area takes, relocation counts and the filters. The export table
 * is put together mostly from relocations: read_exports finds the two export sections, lets the
 * records that patch ".expsym" fill the entries, then has read_export_names fetch the text from
 * ".expstr". export_field works on that finished table, so read_exports must run first. The Filter
 * methods rest on section_matches. Nothing is kept here between calls.
 */
#include "module_view.h"

#include <algorithm>
#include <array>
#include <utility>

#include "families.h"
#include "kel/kel_text.h"

namespace module_view {

namespace {

constexpr char kExportNames[] = ".expstr";
constexpr char kExportTable[] = ".expsym";

// The export layout of each family: units of ".expsym" per entry, the unit
// of the value field within the entry, and the bytes one character of a
// name takes in ".expstr" with the position of the character's byte there.
struct ExportLayout {
  std::uint32_t entry_units;
  std::uint32_t value_unit;
  std::uint32_t char_bytes;
  std::uint32_t char_at;
};

// The row of families.def of the module's family; null for an arch word of
// no family.
const families::FamilyRow* family_row(const ModuleFile& module) {
  return families::by_arch(module.header.arch);
}

// From the family's row: two fields per entry, each of export_field_units
// units, a character in one unit of export_unit_bytes bytes.
std::optional<ExportLayout> export_layout(const families::FamilyRow* family) {
  if (family == nullptr) return std::nullopt;
  // With fields of 2 units an entry has 4 units: the name field starts at unit 0, the value field
  // at unit 2.
  return ExportLayout{2 * family->export_field_units, family->export_field_units,
                      family->export_unit_bytes, family->export_char_at};
}

// The last section with this name: the writer appends the export sections
// after every section of the input.
std::optional<std::uint32_t> last_named(const ModuleFile& module, const char* name) {
  // The decrement sits in the condition, so the body sees size - 1 down to 0 and the unsigned
  // index is never used after wrapping.
  for (std::size_t i = module.sections.size(); i-- > 0;) {
    const ModuleSection& s = module.sections[i];
    if (s.has_name && s.name_readable && s.name == name) return s.ordinal;
  }
  return std::nullopt;
}

// Goes by name alone, so it also holds for an earlier section of the same name that last_named
// passes over.
bool is_export_section(const ModuleSection& s) {
  return s.has_name && s.name_readable && (s.name == kExportNames || s.name == kExportTable);
}

// Reads the names that start at the characters `positions` of ".expstr"
// (sorted, each once) into the table's store, and gives each entry whose
// name record points there its name. As the section names: a position
// inside a name already read is a view of it, so ".expstr" is read once.
void read_export_names(const ModuleFile& module, const ModuleSection& expstr,
                       const ExportLayout& layout, ExportTable& table) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> wanted;  // position, export ordinal
  for (const ExportEntry& e : table.entries) {
    // A position counts characters of ".expstr" only when the record is based on that section;
    // other entries stay without a readable name.
    if (e.name_position && e.name_base_is_expstr) wanted.emplace_back(*e.name_position, e.ordinal);
  }
  // Runs are read forwards only: ascending positions keep position - run_start from going below
  // zero and let names sharing a tail fall into one run.
  std::sort(wanted.begin(), wanted.end());
  if (!expstr.contents_in_file) return;
  const std::uint64_t chars = expstr.entry.size / layout.char_bytes;

  struct Found {
    // Offsets into table.names, not views: the store still grows while later runs are read, and
    // growing may move its characters.
    std::size_t at = 0;
    std::size_t length = 0;
    bool readable = false;
  };
  std::vector<Found> found(table.entries.size());
  std::uint64_t run_start = 0;
  std::uint64_t run_end = 0;  // the NUL's character, or `chars` without one
  std::size_t run_store = 0;
  bool run_terminated = false;
  bool have_run = false;
  for (const auto& [position, ordinal] : wanted) {
    // A position equal to run_end is the NUL itself and yields an empty name. After a run without
    // a NUL, run_end is `chars`, so later positions inside the section are not read again.
    if (!have_run || position > run_end) {
      have_run = true;
      run_start = position;
      run_store = table.names.size();
      run_terminated = false;
      run_end = chars;
      if (run_start < chars) {
        const std::uint64_t from = run_start * layout.char_bytes;
        module_reader::for_each_window(
            module, expstr.entry.content_offset + from, chars * layout.char_bytes - from,
            [&](std::uint64_t at, std::span<const std::uint8_t> bytes) {
              // The callback has no way to stop the walk, so windows after the NUL are passed over
              // here.
              if (run_terminated) return;
              // Windows hold whole characters: their size is a multiple of
              // the character's bytes.
              for (std::size_t c = 0; c + layout.char_bytes <= bytes.size();
                   c += layout.char_bytes) {
                const std::uint8_t ch = bytes[c + layout.char_at];
                if (ch == 0) {
                  run_terminated = true;
                  // `at` counts bytes from the start of the run. With 2-byte characters, run_start
                  // 5 and the NUL at byte 6, run_end is 8 and the name has 3 characters.
                  run_end = run_start + (at + c) / layout.char_bytes;
                  return;
                }
                table.names.push_back(static_cast<char>(ch));
              }
            },
            std::size_t{65535} / layout.char_bytes * layout.char_bytes);
      }
      // Takes back the characters of a run that met no NUL, so the store holds terminated names
      // only.
      if (!run_terminated) table.names.resize(run_store);
    }
    if (!run_terminated) continue;
    Found& f = found[ordinal];
    f.readable = true;
    // For "abc" starting at position 10, run_end is 13; an entry at position 12 gets offset 2 into
    // the run and length 1, the name "c".
    f.at = run_store + static_cast<std::size_t>(position - run_start);
    f.length = static_cast<std::size_t>(run_end - position);
  }
  // The store has its final size now, so views can be made. They stay good only as long as
  // table.names is neither changed nor destroyed.
  for (ExportEntry& e : table.entries) {
    const Found& f = found[e.ordinal];
    if (!f.readable) continue;
    e.name_readable = true;
    e.name = std::string_view(table.names.data() + f.at, f.length);
  }
}

}  // namespace

kind_text::Family family_of(const ModuleFile& module) {
// Expands to one test per family. The Family enum is built from the same list, so a family added
// there gets its token and its test together.
#define FAMILY(Name, token, machine_number, arch_word, ...) \
  if (module.header.arch == arch_word) return kind_text::Family::token;
#include "families.def"
#undef FAMILY
  return kind_text::Family::unknown;
}

std::string section_name(const ModuleSection& section) {
  if (!section.has_name) return module_reader::kUnnamedSection;
  if (!section.name_readable) return module_reader::kUnreadableName;
  return kel::shown(section.name);
}

std::string section_reference(const ModuleFile& module, std::uint32_t ordinal) {
  std::string text = std::to_string(ordinal);
  if (ordinal < module.sections.size()) {
    const ModuleSection& s = module.sections[ordinal];
    text +=
        " (" +
        (s.has_name && s.name_readable ? module_reader::referenced_name(s.name) : section_name(s)) +
        ")";
  } else {
    // A damaged record may refer past the table: ordinal 9 in a module of 4 sections reads "9
    // (?)".
    text += " (?)";
  }
  return text;
}

std::uint32_t unit_bytes(const ModuleFile& module, const ModuleSection& section) {
  const std::uint32_t code = section.entry.unit_width;
  // The export sections store each unit of the family's width in
  // export_unit_bytes bytes.
  const families::FamilyRow* family = family_row(module);
  // Tested before the general rule, because for these sections the stored size of a unit comes
  // from the family, not from the width code.
  if (family != nullptr && is_export_section(section) &&
      code == unit_width_code(static_cast<std::int32_t>(family->export_unit_bits))) {
    return family->export_unit_bytes;
  }
  // Width 0 and invalid codes count as single bytes, so that callers can still step through the
  // contents and divide by the result.
  if (!module_reader::valid_unit_width_code(code) || code == 0) return 1;
  return module_reader::unit_bits_of_code(code) / 8;
}

ExportTable read_exports(const ModuleFile& module) {
  ExportTable table;
  const std::optional<ExportLayout> layout = export_layout(family_row(module));
  table.expstr = last_named(module, kExportNames);
  table.expsym = last_named(module, kExportTable);
  if (!layout || !table.expsym) return table;
  table.entry_units = layout->entry_units;
  table.value_unit = layout->value_unit;

  const ModuleSection& expsym = module.sections[*table.expsym];
  const std::uint64_t entry_bytes = std::uint64_t{layout->entry_units} * unit_bytes(module, expsym);
  // The entries whose bytes lie in the file: a damaged size cannot make up
  // more of them than the file could hold.
  const std::uint64_t stored = expsym.contents_in_file
                                   ? expsym.entry.size
                                   : std::min<std::uint64_t>(expsym.entry.size, module.size);
  // A partial entry at the end is dropped: at 8 bytes per entry, 84 bytes give 10 entries.
  const std::uint64_t count = stored / entry_bytes;
  table.entries.resize(count);
  for (std::uint64_t n = 0; n < count; ++n)
    table.entries[n].ordinal = static_cast<std::uint32_t>(n);

  module_reader::for_each_reloc(module, [&](std::uint64_t k, const module_reader::ModuleReloc& m) {
    const RelocRecord& r = m.record;
    if (r.place_section != *table.expsym) return;
    // With 4 units per entry and value_unit 2, offset 8 is the name of entry 2, offset 10 its
    // value, and offset 9 belongs to neither.
    const std::uint64_t ordinal = r.offset / layout->entry_units;
    const std::uint32_t unit = r.offset % layout->entry_units;
    if (ordinal >= table.entries.size()) return;
    ExportEntry& entry = table.entries[ordinal];
    // The first record for a field wins. A later one for the same field is ignored here, and
    // export_field answers none for it.
    if (unit == 0 && !entry.name_record) {
      entry.name_record = k;
      entry.name_position = r.value;
      entry.name_base_is_expstr = table.expstr && r.base_section == *table.expstr;
    } else if (unit == layout->value_unit && !entry.value_record) {
      entry.value_record = k;
      entry.section = r.base_section;
      entry.value = r.value;
    }
  });
  // Must follow the walk over the relocations, which sets the name positions this call looks up.
  if (table.expstr) read_export_names(module, module.sections[*table.expstr], *layout, table);
  return table;
}

// `index` has to be the number for_each_reloc gives the record, since that is what read_exports
// stored.
ExportField export_field(const ExportTable& exports, std::uint64_t index,
                         const RelocRecord& record) {
  // entry_units is checked because read_exports can return with expsym set but no layout, and the
  // division below needs a divisor.
  if (!exports.expsym || record.place_section != *exports.expsym || exports.entry_units == 0) {
    return ExportField::none;
  }
  const std::uint64_t ordinal = record.offset / exports.entry_units;
  if (ordinal >= exports.entries.size()) return ExportField::none;
  const ExportEntry& entry = exports.entries[ordinal];
  // An entry without a record holds an empty optional, which equals no index.
  if (entry.name_record == index) return ExportField::name;
  if (entry.value_record == index) return ExportField::value;
  return ExportField::none;
}

const char* export_field_name(ExportField field) {
  switch (field) {
    case ExportField::name:
      return "name";
    case ExportField::value:
      return "value";
    case ExportField::none:
      break;
  }
  return "";
}

AreaSummary summarize_areas(const ModuleFile& module) {
  AreaSummary summary;
  const std::uint64_t file_size = module.size;
  auto add = [&](std::string name, std::optional<std::uint32_t> section, std::uint64_t offset,
                 std::uint64_t bytes) {
    if (offset >= file_size) bytes = 0;
    // Cuts an area at the end of the file: in a file of 100 bytes, 30 bytes at offset 90 count as
    // 10.
    bytes = std::min(bytes, file_size - std::min(offset, file_size));
    summary.areas.push_back(Area{std::move(name), section, offset, bytes});
  };

  const ModuleHeader& h = module.header;
  add("header", std::nullopt, 0, kHeaderSize);
  std::uint64_t names = 0;
  std::uint64_t names_start = 0;
  for (const ModuleSection& s : module.sections) {
    if (!s.has_name || !s.name_readable) continue;
    // Each name adds at least 1 for its terminator, so a total of 0 marks the first readable name,
    // whose offset starts the area.
    if (names == 0) names_start = s.entry.name_offset;
    names += s.name.size() + 1;
  }
  if (names != 0) add("names", std::nullopt, names_start, names);
  add("section table", std::nullopt, h.section_table_offset,
      std::uint64_t{h.section_count} * kSectionEntrySize);
  for (const ModuleSection& s : module.sections) {
    if (s.entry.content_offset == 0 || s.entry.size == 0) continue;
    add("contents", s.ordinal, s.entry.content_offset, s.entry.size);
  }
  add("relocation table", std::nullopt, h.reloc_table_offset,
      std::uint64_t{h.reloc_count} * kRelocRecordSize);
  // The sweep below needs ascending offsets; areas with equal offsets stay in the order they were
  // added.
  std::stable_sort(summary.areas.begin(), summary.areas.end(),
                   [](const Area& a, const Area& b) { return a.offset < b.offset; });

  // The bytes that no area covers, counted once even where areas of a
  // damaged file overlap.
  std::uint64_t covered_to = 0;
  std::uint64_t uncovered = 0;
  for (const Area& a : summary.areas) {
    // An empty area may keep an offset past the end of the file, which would otherwise count as a
    // gap.
    if (a.bytes == 0) continue;
    if (a.offset > covered_to) uncovered += a.offset - covered_to;
    // The maximum matters when an area lies inside an earlier one and ends before it. For areas
    // 0..40 and 48..60 in a file of 100 bytes, the gaps are 8 and 40, so 48 bytes are fill.
    covered_to = std::max(covered_to, a.offset + a.bytes);
  }
  if (file_size > covered_to) uncovered += file_size - covered_to;
  summary.fill_bytes = uncovered;
  return summary;
}

RelocCounts count_relocs(const ModuleFile& module) {
  // Indexed without a check: kind and place_section must stay below 256, so widening either means
  // enlarging these arrays.
  std::array<std::size_t, 256> kinds{};
  std::array<std::size_t, 256> sections{};
  module_reader::for_each_reloc(module, [&](std::uint64_t, const module_reader::ModuleReloc& r) {
    ++kinds[r.record.kind];
    ++sections[r.record.place_section];
  });
  RelocCounts out;
  // Both lists come out in ascending order without zero counts; one loop serves because the arrays
  // are equally long.
  for (std::uint32_t n = 0; n < kinds.size(); ++n) {
    if (kinds[n] != 0) out.by_kind.push_back(KindCount{n, kinds[n]});
    if (sections[n] != 0) out.by_section.push_back(SectionCount{n, sections[n]});
  }
  return out;
}

bool section_matches(const ModuleSection& section, const std::string& selector) {
  // Up to 10 digits are an ordinal, which std::stoull can always hold, so a section named "12"
  // cannot be selected by that name. Longer digit strings are compared as names.
  const bool numeric =
      !selector.empty() && selector.size() <= 10 &&
      std::all_of(selector.begin(), selector.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (numeric) return std::stoull(selector) == section.ordinal;
  return section.has_name && section.name_readable && section.name == selector;
}

bool Filter::selects_section(const ModuleFile& module, std::uint32_t ordinal) const {
  // No selectors means no restriction, even for an ordinal outside the table; with selectors, such
  // an ordinal is refused before it is used as an index.
  if (sections.empty()) return true;
  if (ordinal >= module.sections.size()) return false;
  return std::any_of(sections.begin(), sections.end(), [&](const std::string& selector) {
    return section_matches(module.sections[ordinal], selector);
  });
}

bool Filter::selects_reloc(const ModuleFile& module, const RelocRecord& record) const {
  // Any listed kind will do, but the section filter must accept the record as well. It looks at
  // the section being patched, not at the base section.
  if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), record.kind) == kinds.end()) {
    return false;
  }
  return selects_section(module, record.place_section);
}

bool Filter::selects_export(const ModuleFile& module, const ExportEntry& entry) const {
  if (sections.empty()) return true;
  // An entry that no value record filled has no section, so it disappears as soon as sections are
  // selected.
  return entry.section && selects_section(module, *entry.section);
}

}  // namespace module_view
