/*
 * Prints a parsed module in two forms, as aligned text tables and as elements of one JSON array.
 * Text goes through print_text, which writes the requested parts in a fixed order; its tables
 * learn their column widths in a first walk over the rows and print in a second. JSON goes through
 * JsonListing, whose module() opens an element, lets the json_ functions append their members, and
 * closes it. Those members go out piece by piece while the module is still being read, so a failed
 * read can leave an element half written. The flag element_open_ records that state,
 * end_with_error completes the element from it, and close() must come last.
 */
#include "output.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "kel/kel_text.h"
#include "table.h"

namespace loddump {

namespace {

using kind_text::KindDescription;
using module_reader::ModuleFile;
using module_reader::ModuleReloc;
using module_reader::ModuleSection;
using module_view::ExportEntry;
using module_view::ExportTable;

// The version of the layout of the --json output. Raise it when a key
// changes meaning or goes away; new keys leave it as it is. 2: the output
// is one array, with an element for a file that is no module. 3: names as
// written (UTF-8 as it is, the exact bytes beside a name that is not), and
// each relocation kind described once in "kinds" instead of per record.
constexpr int kJsonSchemaVersion = 3;

// The widest value a field holds in a well-formed module, in characters.
constexpr std::size_t kWord = 10;      // a 32-bit word in decimal, or 0x and 8 hex digits
constexpr std::size_t kOrdinal = 3;    // a section ordinal or kind: one byte
constexpr std::size_t kUnitText = 12;  // "48-bit units"

// Bytes per line of a hex dump, as whole units (at least one unit).
constexpr std::uint32_t kDumpLineBytes = 16;

// Hex without leading zeros, so 64 gives "0x40". The longest result, 0x and 16 digits with the
// terminating zero, takes 19 of the 24 bytes.
std::string hex_short(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// The words come in a fixed order, joined by commas, and all bits beyond the two known ones share
// a single "?". Both known flags plus two others give "exec,nobits,?", and no flags at all give
// "-".
std::string flag_words(std::uint32_t flags) {
  std::string out;
  if (flags & kSectionFlagExec) out = "exec";
  if (flags & kSectionFlagNoBits) out += out.empty() ? "nobits" : ",nobits";
  if (flags & ~(kSectionFlagExec | kSectionFlagNoBits)) out += out.empty() ? "?" : ",?";
  return out.empty() ? "-" : out;
}

// The total appears only when the filter left something out: 3 of 12 sections give "Sections (3 of
// 12):", all 12 give "Sections (12):".
std::string count_heading(const char* what, std::size_t shown, std::size_t total) {
  std::string text = std::string(what) + " (" + std::to_string(shown);
  if (shown != total) text += " of " + std::to_string(total);
  return text + "):";
}

// ---- text ----------------------------------------------------------------

// Text made once per module for what records refer to by number: a
// section's reference for every ordinal a record can hold, and the words
// for every kind.
struct ReferenceTexts {
  // Records index these arrays with base_section, place_section and kind without a range check.
  // That holds because each of those fields is one byte wide, so 256 entries cover all its values,
  // including ordinals the module does not have.
  std::array<std::string, 256> sections;
  std::array<std::string, 256> kinds;
  explicit ReferenceTexts(const ModuleFile& module) {
    const kind_text::Family family = module_view::family_of(module);
    for (std::uint32_t n = 0; n < 256; ++n) {
      sections[n] = module_view::section_reference(module, n);
      kinds[n] = kind_text::describe_kind(family, n).text;
    }
  }
};

// A number in decimal, in a buffer of its own.
class Decimal {
 public:
  // The largest 64-bit value has 20 digits and fits the 24 bytes, so the error code of to_chars is
  // not looked at. to_chars writes no terminating zero, which is why the length is kept.
  explicit Decimal(std::uint64_t value) {
    length_ =
        static_cast<std::size_t>(std::to_chars(text_, text_ + sizeof text_, value).ptr - text_);
  }
  // The view points into this object's own buffer. A temporary Decimal is enough when the
  // characters are copied within the same statement; a view kept for longer needs a named Decimal
  // that outlives it.
  std::string_view view() const { return {text_, length_}; }

 private:
  char text_[24];
  std::size_t length_ = 0;
};

// "0x0000002a", in a buffer of its own.
class Hex32 {
 public:
  // Pads to eight digits and grows only for values that need more. For 0x123456789 the shift by 32
  // leaves 1, so digits becomes 9; the shift by 36 leaves 0 and ends the loop. Testing digits < 16
  // first keeps the shift at 60 or less, since shifting a 64-bit value by 64 is undefined.
  explicit Hex32(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    int digits = 8;
    while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
    text_[0] = '0';
    text_[1] = 'x';
    for (int i = 0; i < digits; ++i) {
      // Takes the highest digit first: with eight digits the shifts run 28, 24, down to 0.
      text_[2 + i] = kDigits[(value >> (4 * (digits - 1 - i))) & 0xf];
    }
    length_ = 2 + static_cast<std::size_t>(digits);
  }
  std::string_view view() const { return {text_, length_}; }

 private:
  // Holds at most 0x and 16 digits, 18 characters, with no terminating zero. Read it through
  // view(), not as a C string.
  char text_[20];
  std::size_t length_ = 0;
};

void text_header(std::FILE* out, const ModuleFile& module) {
  const ModuleHeader& h = module.header;
  std::string magic;
  // Bytes outside printable ASCII become "?", so a damaged magic cannot send control characters to
  // the output. The JSON form keeps the exact bytes.
  for (std::uint8_t b : module.magic) {
    magic += (b >= 0x20 && b < 0x7f) ? std::string(1, static_cast<char>(b)) : "?";
  }
  std::fprintf(out, "Header:\n");
  // The rows are collected before anything is printed because the table has to fit its columns to
  // all of them first.
  const std::string rows[][2] = {
      {"magic", magic},
      {"version", std::to_string(h.version)},
      {"arch", std::to_string(h.arch) + " (" + module_reader::arch_name(h.arch) + ")"},
      {"section_table_offset", hex_short(h.section_table_offset)},
      {"section_count", std::to_string(h.section_count)},
      {"reloc_table_offset", hex_short(h.reloc_table_offset)},
      {"reloc_count", std::to_string(h.reloc_count)}};
  // Both columns start at width 0 without a title, and no heading line is printed for this table.
  Table header({{"", false, 0}, {"", false, 0}});
  for (const auto& row : rows) header.fit({row[0], row[1]});
  for (const auto& row : rows) header.print_row(out, {row[0], row[1]});
}

void text_sections(std::FILE* out, const ModuleFile& module, const DumpRequest& request) {
  Table table({{"Nr", true, kOrdinal},
               {"Name", false, 0},
               {"Size", true, kWord},
               {"Align", true, 0},
               {"Unit", true, 0},
               {"Bits", true, 0},
               {"Units", false, kUnitText},
               {"Flags", false, 6},
               {"Offset", true, kWord}});
  // Twice over the entries: the widths, then the rows.
  std::size_t shown = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (const ModuleSection& s : module.sections) {
      if (!request.filter.selects_section(module, s.ordinal)) continue;
      const SectionEntry& e = s.entry;
      // The entry stores a code for the unit width, not the width itself. The table shows both,
      // the code under "Unit" and the decoded width under "Bits".
      const std::uint32_t bits = module_reader::unit_bits_of_code(e.unit_width);
      const std::string name = module_view::section_name(s);
      const std::string units = kind_text::unit_text(bits);
      const std::string flags = flag_words(e.flags);
      // These named objects own the characters that the views in row point to, so they have to
      // live until table.put has returned.
      const Decimal ordinal(s.ordinal), size(e.size), align(e.alignment), unit(e.unit_width),
          bit_count(bits);
      const Hex32 offset(e.content_offset);
      // With auto the braces become an initializer_list, which needs the same type for all its
      // elements. That is why the strings are wrapped in std::string_view here; a bare std::string
      // among the views would not compile.
      const auto row = {ordinal.view(),
                        std::string_view(name),
                        size.view(),
                        align.view(),
                        unit.view(),
                        bit_count.view(),
                        std::string_view(units),
                        std::string_view(flags),
                        offset.view()};
      // Counted in the first pass only; the heading printed between the passes needs the finished
      // number.
      if (pass == 0) ++shown;
      table.put(pass, out, row);
    }
    if (pass == 0) {
      std::fprintf(out, "%s\n", count_heading("Sections", shown, module.sections.size()).c_str());
      // When nothing is selected the heading, such as "Sections (0 of 12):", stands alone, without
      // column titles below it.
      if (shown == 0) return;
      table.print_heading(out);
    }
  }
}

// The patched sections the filter selects, by ordinal.
std::array<bool, 256> selected_places(const ModuleFile& module, const DumpRequest& request) {
  // Asks the filter once per ordinal, so that testing a relocation record costs an array lookup
  // instead of a comparison with the selectors. Ordinals beyond the module's sections are asked as
  // well, because a record can hold them.
  std::array<bool, 256> out{};
  for (std::uint32_t n = 0; n < out.size(); ++n) out[n] = request.filter.selects_section(module, n);
  return out;
}

bool selects(const DumpRequest& request, const std::array<bool, 256>& places,
             const RelocRecord& r) {
  // An empty kind list lets all kinds pass. Otherwise the kind must be in the list and the patched
  // section must be selected too; the base section plays no part.
  if (!request.filter.kinds.empty() &&
      std::find(request.filter.kinds.begin(), request.filter.kinds.end(), r.kind) ==
          request.filter.kinds.end()) {
    return false;
  }
  return places[r.place_section];
}

void text_relocs(std::FILE* out, const ModuleFile& module, const ReferenceTexts& texts,
                 const DumpRequest& request) {
  // The table is walked twice rather than collecting the selected records, so memory does not grow
  // with their number. Both walks must apply the same selection, or the widths and the count in
  // the heading would not match the rows.
  Table table({{"Index", true, 5},
               {"Offset", true, kWord},
               {"Value", true, kWord},
               {"Kind", true, kOrdinal},
               {"Base", false, 0},
               {"Place", false, 0},
               {"Kind description", false, 0}});
  const std::array<bool, 256> places = selected_places(module, request);
  // First the widths: the references and kinds the selected records use,
  // the widest index; then the rows.
  std::size_t shown = 0;
  // Index of the last selected record. Its digits give the width of the index column, which relies
  // on the records being visited in ascending order. It stays 0 when nothing is selected.
  std::uint64_t last = 0;
  module_reader::for_each_reloc(module, [&](std::uint64_t k, const ModuleReloc& m) {
    const RelocRecord& r = m.record;
    if (!selects(request, places, r)) return;
    ++shown;
    last = k;
    // The first argument is the column's position in the list above: 4 is "Base", 5 "Place", 6
    // "Kind description". Inserting or moving a column means changing these numbers. Columns 1 to
    // 3 need no fitting, as their starting widths already hold the widest value of their fields.
    table.fit(4, texts.sections[r.base_section].size());
    table.fit(5, texts.sections[r.place_section].size());
    table.fit(6, texts.kinds[r.kind].size());
  });
  table.fit(0, Decimal(last).view().size());
  std::fprintf(out, "%s\n", count_heading("Relocations", shown, module.reloc_records).c_str());
  if (shown == 0) return;
  table.print_heading(out);
  module_reader::for_each_reloc(module, [&](std::uint64_t k, const ModuleReloc& m) {
    const RelocRecord& r = m.record;
    if (!selects(request, places, r)) return;
    const Decimal index(k), kind(r.kind);
    const Hex32 offset(r.offset), value(r.value);
    table.print_row(out, {index.view(), offset.view(), value.view(), kind.view(),
                          texts.sections[r.base_section], texts.sections[r.place_section],
                          texts.kinds[r.kind]});
  });
}

// An absent value shows as "-", which keeps it apart from a stored zero, shown as 0x00000000.
std::string optional_hex(const std::optional<std::uint32_t>& value) {
  return value ? hex32(*value) : "-";
}

// The index of the name record comes first, then that of the value record: "12, -" is an export
// whose value record is absent.
std::string export_records(const ExportEntry& e) {
  return (e.name_record ? std::to_string(*e.name_record) : "-") + ", " +
         (e.value_record ? std::to_string(*e.value_record) : "-");
}

std::string export_name(const ExportEntry& e) {
  // This test has to come first. Without a position name_readable is still false, so the entry
  // would otherwise be reported as unreadable.
  if (!e.name_position) return "(no name record)";
  if (!e.name_readable) return "(unreadable)";
  return kel::shown(e.name);
}

void text_exports(std::FILE* out, const ModuleFile& module, const ReferenceTexts& texts,
                  const ExportTable& exports, const DumpRequest& request) {
  Table table({{"Nr", true, kOrdinal},
               {"Name", false, 0},
               {"Section", false, 0},
               {"Value", true, kWord},
               {"Records", false, 0}});
  std::size_t shown = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (const ExportEntry& e : exports.entries) {
      if (!request.filter.selects_export(module, e)) continue;
      const Decimal ordinal(e.ordinal);
      const std::string name = export_name(e);
      // An export's section is a 32-bit value, unlike the one-byte ordinals in records. Only
      // values below 256 can index the prepared texts; larger ones get their reference made here.
      const std::string section = !e.section ? "-"
                                  : *e.section < 256
                                      ? texts.sections[*e.section]
                                      : module_view::section_reference(module, *e.section);
      const std::string value = optional_hex(e.value);
      const std::string records = export_records(e);
      const auto row = {ordinal.view(), std::string_view(name), std::string_view(section),
                        std::string_view(value), std::string_view(records)};
      if (pass == 0) ++shown;
      table.put(pass, out, row);
    }
    if (pass == 0) {
      std::fprintf(out, "%s\n", count_heading("Exports", shown, exports.entries.size()).c_str());
      if (shown == 0) return;
      table.print_heading(out);
    }
  }
}

std::string area_label(const ModuleFile& module, const module_view::Area& area) {
  // Only areas that hold a section's contents carry an ordinal; they read like "contents 2
  // (.data)", the others show their plain name.
  if (!area.section) return area.name;
  return area.name + " " + module_view::section_reference(module, *area.section);
}

// Describes the whole module: no request is passed in, so the filter has no influence on these
// figures.
void text_summary(std::FILE* out, const ModuleFile& module, const ReferenceTexts& texts) {
  const module_view::AreaSummary summary = module_view::summarize_areas(module);
  std::fprintf(out, "Summary of %llu bytes:\n", static_cast<unsigned long long>(module.size));
  Table areas({{"Area", false, 0}, {"Offset", true, kWord}, {"Bytes", true, kWord}});
  // No test for an empty table is needed, since the fill row is always there.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) areas.print_heading(out);
    for (const module_view::Area& a : summary.areas) {
      const std::string label = area_label(module, a);
      const Hex32 offset(a.offset);
      const Decimal bytes(a.bytes);
      const auto row = {std::string_view(label), offset.view(), bytes.view()};
      areas.put(pass, out, row);
    }
    // The fill row goes through both passes like the areas, so that its label and its number count
    // towards the widths. It has no single offset and shows "-" instead.
    const Decimal fill(summary.fill_bytes);
    const auto row = {std::string_view("alignment fill"), std::string_view("-"), fill.view()};
    areas.put(pass, out, row);
  }

  const module_view::RelocCounts counts = module_view::count_relocs(module);
  std::fprintf(out, "\nRelocations by kind:\n");
  // Without relocations the title above stays and the table is left out, including its column
  // titles.
  if (!counts.by_kind.empty()) {
    Table table({{"Kind", true, kOrdinal}, {"Count", true, kWord}, {"Kind description", false, 0}});
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) table.print_heading(out);
      for (const auto& k : counts.by_kind) {
        const Decimal kind(k.kind), count(k.count);
        // The index stays within the 256 texts because the counted kinds come from the one-byte
        // kind field of the records. The same holds for the patched sections further down.
        const auto row = {kind.view(), count.view(), std::string_view(texts.kinds[k.kind])};
        table.put(pass, out, row);
      }
    }
  }
  std::fprintf(out, "\nRelocations by patched section:\n");
  if (!counts.by_section.empty()) {
    Table table({{"Place", false, 0}, {"Count", true, kWord}});
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) table.print_heading(out);
      for (const auto& s : counts.by_section) {
        const Decimal count(s.count);
        const auto row = {std::string_view(texts.sections[s.section]), count.view()};
        table.put(pass, out, row);
      }
    }
  }
}

// Two lowercase digits per byte, the high half first, with nothing between the bytes: 0x05 and
// 0xa1 give "05a1". The callers put in the blanks or quotes between units.
std::string hex_bytes(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xf];
  }
  return text;
}

// Why a section shows no contents, or nullptr when it has them.
const char* missing_contents(const ModuleSection& s) {
  // The order decides which reason is given when several apply. A section flagged as having no
  // stored bits is reported as uninitialised data even if its size or its content offset is also
  // zero.
  if (s.entry.flags & kSectionFlagNoBits) return "uninitialised data: no contents stored";
  if (s.entry.size == 0) return "empty";
  // A content offset of zero means that nothing is stored, so it must be sorted out before the
  // offset is used to read from the file.
  if (s.entry.content_offset == 0) return "no contents stored";
  if (!s.contents_in_file) return "contents lie outside the file";
  return nullptr;
}

// Calls `visit(at, bytes)` for a section's stored contents in windows of
// whole `multiple`s of bytes.
void for_each_contents_window(
    const ModuleFile& module, const ModuleSection& s, std::size_t multiple,
    const std::function<void(std::uint64_t, std::span<const std::uint8_t>)>& visit) {
  // The largest whole number of multiples that fits in 65536 bytes, or a single one if it is
  // larger than that. For 15-byte lines this gives 4369 lines or 65535 bytes, so no line or unit
  // is split between two windows. `multiple` must not be zero.
  const std::size_t window = std::max<std::size_t>(1, 65536 / multiple) * multiple;
  module_reader::for_each_window(module, s.entry.content_offset, s.entry.size, visit, window);
}

void text_hex_dump(std::FILE* out, const ModuleFile& module, const ModuleSection& s) {
  const std::uint32_t unit = module_view::unit_bytes(module, s);
  const std::uint32_t bits = module_reader::unit_bits_of_code(s.entry.unit_width);
  std::fprintf(out, "Hex dump of section %s, %s, %u byte%s per unit:\n",
               module_view::section_reference(module, s.ordinal).c_str(),
               kind_text::unit_text(bits).c_str(), unit, unit == 1 ? "" : "s");
  if (const char* why = missing_contents(s)) {
    std::fprintf(out, "  (%s)\n", why);
    return;
  }
  // Whole units only: 5-byte units give 16 / 5 = 3 per line, or 15 bytes. A unit wider than 16
  // bytes would give 0, so it is raised to one unit per line.
  const std::uint32_t per_line = std::max<std::uint32_t>(1, kDumpLineBytes / unit);
  const std::size_t line_bytes = std::size_t{per_line} * unit;
  // Each unit takes two digits per byte and a blank. Three 5-byte units give 3 * 11 = 33
  // characters.
  const std::size_t hex_width = per_line * (2 * unit + 1);
  for_each_contents_window(
      module, s, line_bytes, [&](std::uint64_t base, std::span<const std::uint8_t> window) {
        // The window is a multiple of line_bytes, so only the last line of the section can come
        // out short.
        for (std::size_t at = 0; at < window.size(); at += line_bytes) {
          const auto line = window.subspan(at, std::min(line_bytes, window.size() - at));
          std::string cells;
          std::string text;
          for (std::size_t u = 0; u < line.size(); u += unit) {
            // The last unit is cut to the bytes that remain when the section's size is not a
            // multiple of the unit.
            cells += hex_bytes(line.subspan(u, std::min<std::size_t>(unit, line.size() - u))) + " ";
          }
          for (std::uint8_t b : line) text += (b >= 0x20 && b < 0x7f) ? static_cast<char>(b) : '.';
          // Pads a short last line so that its text column lines up with the others. A full line
          // already has exactly this width, so nothing is cut off.
          cells.resize(hex_width, ' ');
          // The address at the start of a line counts units, not bytes: with 5-byte units, byte 15
          // is labelled 0x00000003.
          std::fprintf(out, "  %s  %s %s\n", hex32((base + at) / unit).c_str(), cells.c_str(),
                       text.c_str());
        }
      });
}

// ---- JSON ----------------------------------------------------------------

// A text as a JSON string literal: quotes, backslashes and controls
// escaped, every other byte as it is. For texts that are valid UTF-8: names
// as shown, messages made of them.
std::string json_text(std::string_view text) {
  std::string out = "\"";
  // The characters are taken as unsigned. Where char is signed, the bytes of a multi-byte UTF-8
  // character would be negative, pass the test for controls below and be escaped wrongly.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// A name as written: `"key": "shown"`, and `, "key_bytes": "hex"` with the
// exact bytes when the shown name is not them (a control, a byte outside
// UTF-8 or a backslash before "x" was escaped).
std::string json_name(const char* key, std::string_view name) {
  const std::string shown = kel::shown(name);
  std::string out = "\"" + std::string(key) + "\": " + json_text(shown);
  // Comparing the two texts is the whole test for whether a reader could recover the bytes from
  // the shown name. For the letter a followed by the byte 0xff the extra key holds "61ff"; a plain
  // name has no extra key.
  if (shown != name) {
    out += ", \"" + std::string(key) + "_bytes\": \"" +
           hex_bytes({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}) + "\"";
  }
  return out;
}

std::string json_bool(bool value) {
  return value ? "true" : "false";
}

// Writes a bare number or null, so the key stays present when the value is absent. T has to be a
// type that std::to_string accepts.
template <typename T>
std::string json_optional(const std::optional<T>& value) {
  return value ? std::to_string(*value) : "null";
}

// `"key": name` of section `ordinal`, null when it has no readable name.
std::string json_section_name(const char* key, const ModuleFile& module, std::uint32_t ordinal) {
  // An ordinal can come from a record and name no section, so it is checked before it is used as
  // an index. The lookup relies on sections being stored at the position of their ordinal.
  if (ordinal < module.sections.size()) {
    const ModuleSection& s = module.sections[ordinal];
    if (s.has_name && s.name_readable) return json_name(key, s.name);
  }
  return "\"" + std::string(key) + "\": null";
}

// The keys that describe a relocation kind, each preceded by ", ".
// kind_text and kind_known are always there; the others only for a kind
// that the family's tables list, and of those kind_word_bits,
// kind_field_bits and kind_field_shift only for TALVE, kind_bias and
// kind_truncating only for Ostrel. A kind without a range has null range
// keys.
std::string json_kind_fields(const KindDescription& d) {
  std::string out = ", \"kind_text\": " + json_text(d.text);
  out += ", \"kind_known\": " + json_bool(d.known);
  // For an unknown kind the remaining keys are left out, not written as null; a consumer has to
  // look at kind_known before reading them.
  if (!d.known) return out;
  out += ", \"kind_absolute\": " + json_bool(d.absolute);
  out += ", \"kind_range\": " + (d.range ? json_text(d.range->name) : "null");
  out += ", \"kind_range_signed\": " + (d.range ? json_bool(d.range->is_signed) : "null");
  out += ", \"kind_range_min\": " + (d.range ? std::to_string(d.range->min) : "null");
  out += ", \"kind_range_max\": " + (d.range ? std::to_string(d.range->max) : "null");
  if (d.field) {
    out += ", \"kind_word_bits\": " + std::to_string(d.field->word_bits);
    out += ", \"kind_field_bits\": " + std::to_string(d.field->field_bits);
    out += ", \"kind_field_shift\": " + std::to_string(d.field->field_shift);
  }
  if (d.bias) out += ", \"kind_bias\": " + std::to_string(*d.bias);
  if (d.truncating) out += ", \"kind_truncating\": " + json_bool(*d.truncating);
  return out;
}

// Writes "[", the items each on a line of their own, and "]", as they come.
// Items stand at `indent` blanks; the closing bracket two less. An array
// left open (a read failed while it was written) is closed on the way out,
// so that the element can still end with its "error".
class JsonArray {
 public:
  JsonArray(std::FILE* out, std::size_t indent) : out_(out), indent_(indent) {
    std::fputs("[", out_);
  }
  // After an explicit close() this does nothing. It matters when an exception leaves the function
  // that was filling the array.
  ~JsonArray() { close(); }
  JsonArray(const JsonArray&) = delete;
  JsonArray& operator=(const JsonArray&) = delete;
  // The text must already be valid JSON, as it is written unchanged. The comma goes before each
  // item except the first, so the array can end after any item without a trailing comma.
  void item(std::string_view text) {
    std::fputs(first_ ? "\n" : ",\n", out_);
    for (std::size_t i = 0; i < indent_; ++i) std::fputc(' ', out_);
    std::fwrite(text.data(), 1, text.size(), out_);
    first_ = false;
  }
  void close() {
    // Keeps the bracket from being written twice, since the destructor also runs after a normal
    // close().
    if (closed_) return;
    closed_ = true;
    // An array without items stays on one line as "[]".
    if (first_) {
      std::fputs("]", out_);
      return;
    }
    std::fputc('\n', out_);
    // Writes two blanks fewer than the items have: four for an indent of 6. Adding 2 on the left,
    // instead of subtracting it on the right, avoids wrapping around for an indent below 2.
    for (std::size_t i = 0; i + 2 < indent_; ++i) std::fputc(' ', out_);
    std::fputs("]", out_);
  }

 private:
  std::FILE* out_;
  std::size_t indent_;
  bool first_ = true;
  bool closed_ = false;
};

// Writes `text` when it leaves its scope: the end of a nested item that is
// written piece by piece, also when a read fails partway.
class JsonCloser {
 public:
  // Keeps only the pointer, so the text must outlive the object; a string literal does.
  JsonCloser(std::FILE* out, const char* text) : out_(out), text_(text) {}
  ~JsonCloser() { std::fputs(text_, out_); }
  JsonCloser(const JsonCloser&) = delete;
  JsonCloser& operator=(const JsonCloser&) = delete;

 private:
  std::FILE* out_;
  const char* text_;
};

// Members of a module's object stand at four blanks, the items of its
// arrays at six. Each member after the first writes its separator with its
// own first bytes, so that a member not begun leaves nothing behind.
constexpr std::size_t kItemIndent = 6;

void json_header(std::FILE* out, const ModuleFile& module) {
  const ModuleHeader& h = module.header;
  // Takes over all the bytes, including zeros and unprintable ones. json_name then adds a
  // "magic_bytes" key if the shown form differs from them.
  const std::string magic(module.magic.begin(), module.magic.end());
  std::string text = ",\n    \"header\": {\n";
  text += "      " + json_name("magic", magic) + ",\n";
  text += "      \"version\": " + std::to_string(h.version) + ",\n";
  text += "      \"arch\": " + std::to_string(h.arch) + ",\n";
  text += "      \"arch_name\": " + json_text(module_reader::arch_name(h.arch)) + ",\n";
  text += "      \"section_table_offset\": " + std::to_string(h.section_table_offset) + ",\n";
  text += "      \"section_count\": " + std::to_string(h.section_count) + ",\n";
  text += "      \"reloc_table_offset\": " + std::to_string(h.reloc_table_offset) + ",\n";
  text += "      \"reloc_count\": " + std::to_string(h.reloc_count) + "\n";
  text += "    }";
  // fputs stops at a zero byte, but the text cannot contain one: json_text escapes controls and
  // the rest is digits and literals.
  std::fputs(text.c_str(), out);
}

void json_sections(std::FILE* out, const ModuleFile& module, const DumpRequest& request) {
  std::fputs(",\n    \"sections\": ", out);
  JsonArray array(out, kItemIndent);
  for (const ModuleSection& s : module.sections) {
    if (!request.filter.selects_section(module, s.ordinal)) continue;
    const SectionEntry& e = s.entry;
    const std::uint32_t bits = module_reader::unit_bits_of_code(e.unit_width);
    std::string o = "{\"ordinal\": " + std::to_string(s.ordinal);
    o += ", " + json_section_name("name", module, s.ordinal);
    o += ", \"name_offset\": " + std::to_string(e.name_offset);
    o += ", \"size\": " + std::to_string(e.size);
    o += ", \"alignment\": " + std::to_string(e.alignment);
    o += ", \"unit_width\": " + std::to_string(e.unit_width);
    o += ", \"unit_bits\": " + std::to_string(bits);
    o += ", \"unit_text\": " + json_text(kind_text::unit_text(bits));
    o += ", \"unit_bytes\": " + std::to_string(module_view::unit_bytes(module, s));
    o += ", \"flags\": " + std::to_string(e.flags);
    o += ", \"exec\": " + json_bool((e.flags & kSectionFlagExec) != 0);
    o += ", \"nobits\": " + json_bool((e.flags & kSectionFlagNoBits) != 0);
    o += ", \"content_offset\": " + std::to_string(e.content_offset) + "}";
    array.item(o);
  }
  // Closes the array on the normal path; if the loop is left by an exception, the destructor does
  // it.
  array.close();
}

// The names of the sections a record can refer to (ordinals 0 to 255), in
// ordinal order: what a relocation's base_section and place_section name.
void json_section_names(std::FILE* out, const ModuleFile& module) {
  // The filter is not applied here, so a selected relocation can still be given the name of its
  // base section when that section is not selected itself.
  std::fputs(",\n    \"section_names\": ", out);
  JsonArray array(out, kItemIndent);
  const std::size_t count = std::min<std::size_t>(module.sections.size(), 256);
  for (std::uint32_t n = 0; n < count; ++n) {
    array.item("{\"ordinal\": " + std::to_string(n) + ", " + json_section_name("name", module, n) +
               "}");
  }
  array.close();
}

// Every kind the module's records use, described once.
void json_kinds(std::FILE* out, const ModuleFile& module, const module_view::RelocCounts& counts) {
  const kind_text::Family family = module_view::family_of(module);
  std::fputs(",\n    \"kinds\": ", out);
  JsonArray array(out, kItemIndent);
  // The counts cover all records, whatever the filter selects, so each kind that appears under
  // "relocations" has its description here.
  for (const module_view::KindCount& k : counts.by_kind) {
    array.item("{\"kind\": " + std::to_string(k.kind) +
               json_kind_fields(kind_text::describe_kind(family, k.kind)) + "}");
  }
  array.close();
}

void json_relocs(std::FILE* out, const ModuleFile& module, const ExportTable& exports,
                 const DumpRequest& request) {
  std::fputs(",\n    \"relocations\": ", out);
  JsonArray array(out, kItemIndent);
  const std::array<bool, 256> places = selected_places(module, request);
  // One string serves all the records: clear() normally keeps its storage, which saves an
  // allocation per record in a long table. Each += copies the digits before the temporary Decimal
  // is gone.
  std::string o;
  module_reader::for_each_reloc(module, [&](std::uint64_t k, const ModuleReloc& m) {
    const RelocRecord& r = m.record;
    if (!selects(request, places, r)) return;
    o.clear();
    o += "{\"index\": ";
    o += Decimal(k).view();
    o += ", \"offset\": ";
    o += Decimal(r.offset).view();
    o += ", \"value\": ";
    o += Decimal(r.value).view();
    o += ", \"kind\": ";
    o += Decimal(r.kind).view();
    o += ", \"base_section\": ";
    o += Decimal(r.base_section).view();
    o += ", \"place_section\": ";
    o += Decimal(r.place_section).view();
    o += ", \"export_field\": ";
    // Uses the record's index in the whole table, not its position among the selected ones,
    // because the export entries hold indexes of that kind.
    const module_view::ExportField field = module_view::export_field(exports, k, r);
    o += field == module_view::ExportField::none ? std::string("null")
                                                 : json_text(module_view::export_field_name(field));
    o += "}";
    array.item(o);
  });
  array.close();
}

void json_exports(std::FILE* out, const ModuleFile& module, const ExportTable& exports,
                  const DumpRequest& request) {
  std::fputs(",\n    \"exports\": ", out);
  JsonArray array(out, kItemIndent);
  for (const ExportEntry& e : exports.entries) {
    if (!request.filter.selects_export(module, e)) continue;
    std::string o = "{\"ordinal\": " + std::to_string(e.ordinal);
    o += ", " + (e.name_readable ? json_name("name", e.name) : std::string("\"name\": null"));
    o += ", \"name_position\": " + json_optional(e.name_position);
    o += ", \"section\": " + json_optional(e.section);
    // Gives null both when the entry has no section and when its section is beyond the module's
    // section table.
    o += ", " + (e.section ? json_section_name("section_name", module, *e.section)
                           : std::string("\"section_name\": null"));
    o += ", \"value\": " + json_optional(e.value);
    o += ", \"name_record\": " + json_optional(e.name_record);
    o += ", \"value_record\": " + json_optional(e.value_record) + "}";
    array.item(o);
  }
  array.close();
}

// The text is built up in full and written with one call at the end. The counts are passed in
// because json_kinds needs them too, which saves another pass over the relocation table.
void json_summary(std::FILE* out, const ModuleFile& module,
                  const module_view::RelocCounts& counts) {
  const module_view::AreaSummary summary = module_view::summarize_areas(module);
  const kind_text::Family family = module_view::family_of(module);
  std::string text = ",\n    \"summary\": {\n      \"areas\": [";
  for (std::size_t i = 0; i < summary.areas.size(); ++i) {
    const module_view::Area& a = summary.areas[i];
    text += i == 0 ? "\n        " : ",\n        ";
    text += "{\"area\": " + json_text(a.name) + ", \"section\": " + json_optional(a.section) +
            ", \"offset\": " + std::to_string(a.offset) +
            ", \"bytes\": " + std::to_string(a.bytes) + "}";
  }
  // The closing bracket moves to a line of its own only after items, so an empty list reads "[]".
  text += summary.areas.empty() ? "],\n" : "\n      ],\n";
  text += "      \"fill_bytes\": " + std::to_string(summary.fill_bytes) + ",\n";
  text += "      \"relocs_by_kind\": [";
  const auto& kinds = counts.by_kind;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    text += i == 0 ? "\n        " : ",\n        ";
    text += "{\"kind\": " + std::to_string(kinds[i].kind) +
            ", \"count\": " + std::to_string(kinds[i].count) +
            ", \"kind_text\": " + json_text(kind_text::describe_kind(family, kinds[i].kind).text) +
            "}";
  }
  text += kinds.empty() ? "],\n" : "\n      ],\n";
  text += "      \"relocs_by_section\": [";
  const auto& sections = counts.by_section;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    text += i == 0 ? "\n        " : ",\n        ";
    text += "{\"section\": " + std::to_string(sections[i].section) + ", " +
            json_section_name("name", module, sections[i].section) +
            ", \"count\": " + std::to_string(sections[i].count) + "}";
  }
  text += sections.empty() ? "]\n" : "\n      ]\n";
  text += "    }";
  std::fputs(text.c_str(), out);
}

void json_hex_dumps(std::FILE* out, const ModuleFile& module, const DumpRequest& request) {
  std::fputs(",\n    \"hex_dumps\": ", out);
  JsonArray array(out, kItemIndent);
  // Goes by selector first, then by section. A section that two selectors match is listed twice,
  // and a selector that matches nothing adds no item.
  for (const std::string& selector : request.hex_dumps) {
    for (const ModuleSection& s : module.sections) {
      if (!module_view::section_matches(s, selector)) continue;
      const std::uint32_t unit = module_view::unit_bytes(module, s);
      std::string o = "{\"ordinal\": " + std::to_string(s.ordinal);
      o += ", " + json_section_name("name", module, s.ordinal);
      o += ", \"unit_bytes\": " + std::to_string(unit);
      // Tells a section without readable contents from the rest; its "units" list is then empty,
      // as the loop below is skipped.
      o += ", \"stored\": " + json_bool(missing_contents(s) == nullptr);
      o += ", \"units\": [";
      // The units are written as they are read; the item's start first.
      array.item(o);
      // Finishes the item that was begun above. It is declared inside the loop, later than the
      // array, so it is destroyed first, also during an exception: "]}" comes out before the
      // array's own bracket.
      const JsonCloser end_of_item(out, "]}");
      if (missing_contents(s) == nullptr) {
        // Lives outside the callback because the callback runs once per window. The first unit of
        // the second window still needs a comma before it.
        bool first = true;
        std::string piece;
        // Passing the unit as the multiple keeps each unit within one window, so only the last
        // unit of the section can be shorter than the others.
        for_each_contents_window(
            module, s, unit, [&](std::uint64_t, std::span<const std::uint8_t> window) {
              piece.clear();
              for (std::size_t at = 0; at < window.size(); at += unit) {
                piece += first ? "\"" : ", \"";
                piece +=
                    hex_bytes(window.subspan(at, std::min<std::size_t>(unit, window.size() - at)));
                piece += "\"";
                first = false;
              }
              std::fwrite(piece.data(), 1, piece.size(), out);
            });
      }
    }
  }
  array.close();
}

void json_filter(std::FILE* out, const DumpRequest& request) {
  std::string text = ",\n    \"filter\": {\"sections\": [";
  for (std::size_t i = 0; i < request.filter.sections.size(); ++i) {
    // Selectors come from the command line and need not be valid UTF-8, which json_text expects,
    // so they go through kel::shown first.
    text += (i == 0 ? "" : ", ") + json_text(kel::shown(request.filter.sections[i]));
  }
  text += "], \"kinds\": [";
  for (std::size_t i = 0; i < request.filter.kinds.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(request.filter.kinds[i]);
  }
  text += "]}";
  std::fputs(text.c_str(), out);
}

}  // namespace

// Copies the characters into a string, since the view points into a temporary that ends with this
// statement.
std::string hex32(std::uint64_t value) {
  return std::string(Hex32(value).view());
}

void print_text(std::FILE* out, const std::string& shown_name, const ModuleFile& module,
                const DumpRequest& request) {
  std::fprintf(out, "Module file %s (%llu bytes)\n", shown_name.c_str(),
               static_cast<unsigned long long>(module.size));
  // Made once here and shared by the parts that print references, instead of being built again for
  // each of them.
  const ReferenceTexts texts(module);
  if (request.header) {
    std::fprintf(out, "\n");
    text_header(out, module);
  }
  if (request.sections) {
    std::fprintf(out, "\n");
    text_sections(out, module, request);
  }
  if (request.relocs) {
    std::fprintf(out, "\n");
    text_relocs(out, module, texts, request);
  }
  if (request.exports) {
    std::fprintf(out, "\n");
    // The table is a temporary that lives until text_exports returns. That is long enough for the
    // entries' names, which are views into the table's own storage.
    text_exports(out, module, texts, module_view::read_exports(module), request);
  }
  if (request.summary) {
    std::fprintf(out, "\n");
    text_summary(out, module, texts);
  }
  // Hex dumps follow their own selectors and not the filter, so a section can be dumped although
  // the tables above leave it out.
  for (const std::string& selector : request.hex_dumps) {
    for (const ModuleSection& s : module.sections) {
      if (!module_view::section_matches(s, selector)) continue;
      std::fprintf(out, "\n");
      text_hex_dump(out, module, s);
    }
  }
}

JsonListing::JsonListing(std::FILE* out) : out_(out) {
  std::fputs("[", out_);
}

// Writes the separator in front of the element, so the listing never ends with a comma and the
// number of elements need not be known beforehand.
void JsonListing::start_element() {
  std::fputs(empty_ ? "\n  {\n" : ",\n  {\n", out_);
  empty_ = false;
  element_open_ = true;
}

void JsonListing::end_element() {
  std::fputs("\n  }", out_);
  element_open_ = false;
  // Hands a finished element on at once, so it does not sit in the buffer while the next module is
  // processed.
  std::fflush(out_);
}

void JsonListing::module(const std::string& given_name, const ModuleFile& module,
                         const DumpRequest& request, const CheckRun* check) {
  // Both tables are read before the element is opened. If reading fails here, nothing of the
  // element has been written, and end_with_error can write a complete one instead.
  const ExportTable exports = module_view::read_exports(module);
  const module_view::RelocCounts counts = module_view::count_relocs(module);
  start_element();
  std::fprintf(out_, "    \"schema_version\": %d,\n", kJsonSchemaVersion);
  std::fprintf(out_, "    %s,\n", json_name("file", given_name).c_str());
  // No comma follows, because each member from here on writes its own in front. The three members
  // up to here must therefore stay first.
  std::fprintf(out_, "    \"size\": %llu", static_cast<unsigned long long>(module.size));
  json_header(out_, module);
  json_sections(out_, module, request);
  json_section_names(out_, module);
  json_kinds(out_, module, counts);
  json_relocs(out_, module, exports, request);
  json_exports(out_, module, exports, request);
  json_summary(out_, module, counts);
  // The keys "hex_dumps", "filter" and "problems" appear only when they were asked for; a missing
  // key is not the same as an empty list.
  if (!request.hex_dumps.empty()) json_hex_dumps(out_, module, request);
  if (request.filter.active()) json_filter(out_, request);
  // The check runs while the array is open, and each problem is written as it is reported. If the
  // check throws, the array is closed by its destructor and the element stays open for
  // end_with_error.
  if (check) {
    std::fputs(",\n    \"problems\": ", out_);
    JsonArray array(out_, kItemIndent);
    (*check)([&](const std::string& problem) { array.item(json_text(problem)); });
    array.close();
  }
  end_element();
}

// Writes a complete element for a file with no module to show: the schema version, the name and
// the error, with no other members.
void JsonListing::failure(const std::string& given_name, const std::string& problem) {
  start_element();
  std::fprintf(out_, "    \"schema_version\": %d,\n    %s,\n    \"error\": %s", kJsonSchemaVersion,
               json_name("file", given_name).c_str(), json_text(problem).c_str());
  end_element();
}

// Handles a failure at either stage. With no element open it writes a separate one through
// failure(); with one half written it appends "error" as the last member, and what was already
// written stays.
void JsonListing::end_with_error(const std::string& given_name, const std::string& problem) {
  if (!element_open_) {
    failure(given_name, problem);
    return;
  }
  // Begins with a comma like the other members. This relies on the arrays and nested items having
  // been closed by their destructors, so that the output is back at the level of the element.
  std::fprintf(out_, ",\n    \"error\": %s", json_text(problem).c_str());
  end_element();
}

// To be called once, after the last element. With no elements the result is "[]"; otherwise the
// bracket gets a line of its own.
void JsonListing::close() {
  std::fputs(empty_ ? "]\n" : "\n]\n", out_);
}

}  // namespace loddump
