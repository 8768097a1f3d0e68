#include "module_view.h"

#include <algorithm>
#include <map>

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
  return ExportLayout{2 * family->export_field_units, family->export_field_units,
                      family->export_unit_bytes, family->export_char_at};
}

// The last section with this name: the writer appends the export sections
// after every section of the input.
std::optional<std::uint32_t> last_named(const ModuleFile& module, const char* name) {
  for (std::size_t i = module.sections.size(); i-- > 0;) {
    const ModuleSection& s = module.sections[i];
    if (s.has_name && s.name_readable && s.name == name) return s.ordinal;
  }
  return std::nullopt;
}

bool is_export_section(const ModuleSection& s) {
  return s.has_name && s.name_readable && (s.name == kExportNames || s.name == kExportTable);
}

// Reads the name that starts at character `position` of ".expstr".
void read_export_name(const ModuleSection& expstr, const ExportLayout& layout,
                      std::uint32_t position, ExportEntry& entry) {
  const std::span<const std::uint8_t> bytes = expstr.contents;
  std::string name;
  for (std::uint64_t at = std::uint64_t{position} * layout.char_bytes;
       at + layout.char_bytes <= bytes.size(); at += layout.char_bytes) {
    const std::uint8_t c = bytes[at + layout.char_at];
    if (c == 0) {
      entry.name_readable = true;
      entry.name = std::move(name);
      return;
    }
    name += static_cast<char>(c);
  }
}

}  // namespace

kind_text::Family family_of(const ModuleFile& module) {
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
    text += " (" + section_name(module.sections[ordinal]) + ")";
  } else {
    text += " (?)";
  }
  return text;
}

std::uint32_t unit_bytes(const ModuleFile& module, const ModuleSection& section) {
  const std::uint32_t code = section.entry.unit_width;
  // The export sections store each unit of the family's width in
  // export_unit_bytes bytes.
  const families::FamilyRow* family = family_row(module);
  if (family != nullptr && is_export_section(section) &&
      code == unit_width_code(static_cast<std::int32_t>(family->export_unit_bits))) {
    return family->export_unit_bytes;
  }
  if (!module_reader::valid_unit_width_code(code) || code == 0) return 1;
  return module_reader::unit_bits_of_code(code) / 8;
}

ExportTable read_exports(const ModuleFile& module) {
  ExportTable table;
  table.fields.assign(module.relocs.size(), ExportField::none);
  const std::optional<ExportLayout> layout = export_layout(family_row(module));
  table.expstr = last_named(module, kExportNames);
  table.expsym = last_named(module, kExportTable);
  if (!layout || !table.expsym) return table;
  table.entry_units = layout->entry_units;

  const ModuleSection& expsym = module.sections[*table.expsym];
  const std::uint64_t entry_bytes = std::uint64_t{layout->entry_units} * unit_bytes(module, expsym);
  // The entries whose bytes lie in the file: a damaged size cannot make up
  // more of them than the file could hold.
  const std::uint64_t stored =
      expsym.contents_in_file ? expsym.contents.size()
                              : std::min<std::uint64_t>(expsym.entry.size, module.bytes.size());
  const std::uint64_t count = stored / entry_bytes;
  for (std::uint64_t n = 0; n < count; ++n) {
    ExportEntry entry;
    entry.ordinal = static_cast<std::uint32_t>(n);
    table.entries.push_back(entry);
  }

  for (std::size_t k = 0; k < module.relocs.size(); ++k) {
    const RelocRecord& r = module.relocs[k].record;
    if (r.place_section != *table.expsym) continue;
    const std::uint64_t ordinal = r.offset / layout->entry_units;
    const std::uint32_t unit = r.offset % layout->entry_units;
    if (ordinal >= table.entries.size()) continue;
    ExportEntry& entry = table.entries[ordinal];
    if (unit == 0 && !entry.name_record) {
      entry.name_record = k;
      entry.name_position = r.value;
      table.fields[k] = ExportField::name;
      if (table.expstr && r.base_section == *table.expstr) {
        read_export_name(module.sections[*table.expstr], *layout, r.value, entry);
      }
    } else if (unit == layout->value_unit && !entry.value_record) {
      entry.value_record = k;
      entry.section = r.base_section;
      entry.value = r.value;
      table.fields[k] = ExportField::value;
    }
  }
  return table;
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
  const std::uint64_t file_size = module.bytes.size();
  auto add = [&](std::string name, std::optional<std::uint32_t> section, std::uint64_t offset,
                 std::uint64_t bytes) {
    if (offset >= file_size) bytes = 0;
    bytes = std::min(bytes, file_size - std::min(offset, file_size));
    summary.areas.push_back(Area{std::move(name), section, offset, bytes});
  };

  const ModuleHeader& h = module.header;
  add("header", std::nullopt, 0, kHeaderSize);
  std::uint64_t names = 0;
  std::uint64_t names_start = 0;
  for (const ModuleSection& s : module.sections) {
    if (!s.has_name || !s.name_readable) continue;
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
  std::stable_sort(summary.areas.begin(), summary.areas.end(),
                   [](const Area& a, const Area& b) { return a.offset < b.offset; });

  // The bytes that no area covers, counted once even where areas of a
  // damaged file overlap.
  std::uint64_t covered_to = 0;
  std::uint64_t uncovered = 0;
  for (const Area& a : summary.areas) {
    if (a.bytes == 0) continue;
    if (a.offset > covered_to) uncovered += a.offset - covered_to;
    covered_to = std::max(covered_to, a.offset + a.bytes);
  }
  if (file_size > covered_to) uncovered += file_size - covered_to;
  summary.fill_bytes = uncovered;
  return summary;
}

std::vector<KindCount> count_by_kind(const ModuleFile& module) {
  std::map<std::uint32_t, std::size_t> counts;
  for (const auto& r : module.relocs) ++counts[r.record.kind];
  std::vector<KindCount> out;
  out.reserve(counts.size());
  for (const auto& [kind, count] : counts) out.push_back(KindCount{kind, count});
  return out;
}

std::vector<SectionCount> count_by_section(const ModuleFile& module) {
  std::map<std::uint32_t, std::size_t> counts;
  for (const auto& r : module.relocs) ++counts[r.record.place_section];
  std::vector<SectionCount> out;
  out.reserve(counts.size());
  for (const auto& [section, count] : counts) out.push_back(SectionCount{section, count});
  return out;
}

bool section_matches(const ModuleSection& section, const std::string& selector) {
  const bool numeric =
      !selector.empty() && selector.size() <= 10 &&
      std::all_of(selector.begin(), selector.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (numeric) return std::stoull(selector) == section.ordinal;
  return section.has_name && section.name_readable && section.name == selector;
}

bool Filter::selects_section(const ModuleFile& module, std::uint32_t ordinal) const {
  if (sections.empty()) return true;
  if (ordinal >= module.sections.size()) return false;
  return std::any_of(sections.begin(), sections.end(), [&](const std::string& selector) {
    return section_matches(module.sections[ordinal], selector);
  });
}

bool Filter::selects_reloc(const ModuleFile& module, const RelocRecord& record) const {
  if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), record.kind) == kinds.end()) {
    return false;
  }
  return selects_section(module, record.place_section);
}

bool Filter::selects_export(const ModuleFile& module, const ExportEntry& entry) const {
  if (sections.empty()) return true;
  return entry.section && selects_section(module, *entry.section);
}

}  // namespace module_view
