// What loddump reads out of a parsed module beyond its records: the export
// table, the areas of the file, the width of a section's stored units, and
// which sections and relocations the command line selects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/module_reader.h"
#include "kind_text.h"

namespace module_view {

using module_reader::ModuleFile;
using module_reader::ModuleSection;

kind_text::Family family_of(const ModuleFile& module);

// A section's name as shown in tables: the name as kel::shown shows it,
// "(unnamed)" or "(unreadable)".
std::string section_name(const ModuleSection& section);

// "2 (.data)", or "9 (?)" for an ordinal that names no section. A long name
// is cut as module_reader::referenced_name cuts it.
std::string section_reference(const ModuleFile& module, std::uint32_t ordinal);

// Bytes that one unit of the section takes in the file: the unit width in
// bytes, 5 for the 32-bit units of a TALVE module's export sections, and 1
// for a section without a unit width or with a width that is not a whole
// number of bytes.
std::uint32_t unit_bytes(const ModuleFile& module, const ModuleSection& section);

// Which field of an export entry a relocation record fills, if any.
enum class ExportField { none, name, value };

// One entry of the export table, as the loader completes it from its two
// records.
struct ExportEntry {
  std::uint32_t ordinal = 0;
  std::optional<std::size_t> name_record;   // index into the relocation table
  std::optional<std::size_t> value_record;  // index into the relocation table
  // The name's position in ".expstr", counted in characters, and the name
  // read there; name_readable is false when the position or the text lies
  // outside the section's contents.
  std::optional<std::uint32_t> name_position;
  bool name_readable = false;
  std::string_view name;  // views the table's store of names
  // Whether the name record refers to ".expstr", where the name is read.
  bool name_base_is_expstr = false;
  // The section of the exported symbol and the symbol's value as stored in
  // the value record (the symbol's address, not its offset in the section).
  std::optional<std::uint32_t> section;
  std::optional<std::uint32_t> value;
};

struct ExportTable {
  ExportTable() = default;
  ExportTable(ExportTable&&) = default;
  ExportTable& operator=(ExportTable&&) = default;
  // The entries' names view `names`.
  ExportTable(const ExportTable&) = delete;
  ExportTable& operator=(const ExportTable&) = delete;

  std::optional<std::uint32_t> expstr;  // ordinal of ".expstr"
  std::optional<std::uint32_t> expsym;  // ordinal of ".expsym"
  std::uint32_t entry_units = 0;        // units of ".expsym" per entry
  std::uint32_t value_unit = 0;         // unit of the value field in an entry
  std::vector<ExportEntry> entries;
  // The names' characters, each distinct name once.
  std::vector<char> names;
};

// Reads the export table of a TALVE or Ostrel module: one entry per
// ".expsym" entry, in ordinal order. Empty when the module has no ".expsym"
// or is of neither family. One pass over the relocation table and over
// ".expstr", whatever the number of exports.
ExportTable read_exports(const ModuleFile& module);

// The export field that relocation record `index` fills.
ExportField export_field(const ExportTable& exports, std::uint64_t index,
                         const RelocRecord& record);

const char* export_field_name(ExportField field);  // "name", "value" or ""

// One area of the file. Sections' contents carry their ordinal.
struct Area {
  std::string name;  // "header", "names", "section table", "contents", "relocation table"
  std::optional<std::uint32_t> section;
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;  // clipped to the file
};

struct AreaSummary {
  std::vector<Area> areas;  // in file order
  // Bytes of the file that no area covers: the zero fill between areas in a
  // well-formed module.
  std::uint64_t fill_bytes = 0;
};

AreaSummary summarize_areas(const ModuleFile& module);

struct KindCount {
  std::uint32_t kind = 0;
  std::size_t count = 0;
};
struct SectionCount {
  std::uint32_t section = 0;  // the patched (place) section
  std::size_t count = 0;
};

// Relocation counts by kind and by patched section, each in ascending order
// (of the kinds and sections that occur), from one pass over the records.
struct RelocCounts {
  std::vector<KindCount> by_kind;
  std::vector<SectionCount> by_section;
};
RelocCounts count_relocs(const ModuleFile& module);

// A section named on the command line: an ordinal in decimal, or a name.
bool section_matches(const ModuleSection& section, const std::string& selector);

// The sections and kinds the command line selects; empty lists select all.
struct Filter {
  std::vector<std::string> sections;
  std::vector<std::uint32_t> kinds;

  bool active() const { return !sections.empty() || !kinds.empty(); }
  bool selects_section(const ModuleFile& module, std::uint32_t ordinal) const;
  // A relocation is selected by its kind and by the section it patches.
  bool selects_reloc(const ModuleFile& module, const RelocRecord& record) const;
  // An export is selected by the section of its symbol.
  bool selects_export(const ModuleFile& module, const ExportEntry& entry) const;
};

}  // namespace module_view
