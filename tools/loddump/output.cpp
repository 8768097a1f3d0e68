#include "output.h"

#include <algorithm>
#include <cstdint>

#include "kel/kel_text.h"
#include "table.h"

namespace loddump {

namespace {

using kind_text::KindDescription;
using module_reader::ModuleFile;
using module_reader::ModuleSection;
using module_view::ExportEntry;
using module_view::ExportTable;

// The version of the layout of the --json output. Raise it when a key
// changes meaning or goes away; new keys leave it as it is. 2: the output
// is one array, with an element for a file that is no module.
constexpr int kJsonSchemaVersion = 2;

// The widest value a field holds in a well-formed module, in characters.
constexpr std::size_t kWord = 10;      // a 32-bit word in decimal, or 0x and 8 hex digits
constexpr std::size_t kOrdinal = 3;    // a section ordinal or kind: one byte
constexpr std::size_t kUnitText = 12;  // "48-bit units"

// Bytes per line of a hex dump, as whole units (at least one unit).
constexpr std::uint32_t kDumpLineBytes = 16;

std::string hex_short(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string flag_words(std::uint32_t flags) {
  std::string out;
  if (flags & kSectionFlagExec) out = "exec";
  if (flags & kSectionFlagNoBits) out += out.empty() ? "nobits" : ",nobits";
  if (flags & ~(kSectionFlagExec | kSectionFlagNoBits)) out += out.empty() ? "?" : ",?";
  return out.empty() ? "-" : out;
}

std::string count_heading(const char* what, std::size_t shown, std::size_t total) {
  std::string text = std::string(what) + " (" + std::to_string(shown);
  if (shown != total) text += " of " + std::to_string(total);
  return text + "):";
}

// ---- text ----------------------------------------------------------------

void text_header(std::FILE* out, const ModuleFile& module) {
  const ModuleHeader& h = module.header;
  std::string magic;
  for (std::uint8_t b : module.magic) {
    magic += (b >= 0x20 && b < 0x7f) ? std::string(1, static_cast<char>(b)) : "?";
  }
  std::fprintf(out, "Header:\n");
  Table header({{"", false, 0}, {"", false, 0}});
  header.add({"magic", magic});
  header.add({"version", std::to_string(h.version)});
  header.add({"arch", std::to_string(h.arch) + " (" + module_reader::arch_name(h.arch) + ")"});
  header.add({"section_table_offset", hex_short(h.section_table_offset)});
  header.add({"section_count", std::to_string(h.section_count)});
  header.add({"reloc_table_offset", hex_short(h.reloc_table_offset)});
  header.add({"reloc_count", std::to_string(h.reloc_count)});
  header.print(out);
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
  std::size_t shown = 0;
  for (const ModuleSection& s : module.sections) {
    if (!request.filter.selects_section(module, s.ordinal)) continue;
    ++shown;
    const SectionEntry& e = s.entry;
    const std::uint32_t bits = module_reader::unit_bits_of_code(e.unit_width);
    table.add({std::to_string(s.ordinal), module_view::section_name(s), std::to_string(e.size),
               std::to_string(e.alignment), std::to_string(e.unit_width), std::to_string(bits),
               kind_text::unit_text(bits), flag_words(e.flags), hex32(e.content_offset)});
  }
  std::fprintf(out, "%s\n", count_heading("Sections", shown, module.sections.size()).c_str());
  if (shown != 0) table.print(out);
}

void text_relocs(std::FILE* out, const ModuleFile& module, const DumpRequest& request) {
  const kind_text::Family family = module_view::family_of(module);
  Table table({{"Index", true, 5},
               {"Offset", true, kWord},
               {"Value", true, kWord},
               {"Kind", true, kOrdinal},
               {"Base", false, 0},
               {"Place", false, 0},
               {"Kind description", false, 0}});
  std::size_t shown = 0;
  for (std::size_t k = 0; k < module.relocs.size(); ++k) {
    const RelocRecord& r = module.relocs[k].record;
    if (!request.filter.selects_reloc(module, r)) continue;
    ++shown;
    table.add({std::to_string(k), hex32(r.offset), hex32(r.value), std::to_string(r.kind),
               module_view::section_reference(module, r.base_section),
               module_view::section_reference(module, r.place_section),
               kind_text::describe_kind(family, r.kind).text});
  }
  std::fprintf(out, "%s\n", count_heading("Relocations", shown, module.relocs.size()).c_str());
  if (shown != 0) table.print(out);
}

std::string optional_hex(const std::optional<std::uint32_t>& value) {
  return value ? hex32(*value) : "-";
}

std::string export_records(const ExportEntry& e) {
  return (e.name_record ? std::to_string(*e.name_record) : "-") + ", " +
         (e.value_record ? std::to_string(*e.value_record) : "-");
}

std::string export_name(const ExportEntry& e) {
  if (!e.name_position) return "(no name record)";
  if (!e.name_readable) return "(unreadable)";
  return kel::shown(e.name);
}

void text_exports(std::FILE* out, const ModuleFile& module, const ExportTable& exports,
                  const DumpRequest& request) {
  Table table({{"Nr", true, kOrdinal},
               {"Name", false, 0},
               {"Section", false, 0},
               {"Value", true, kWord},
               {"Records", false, 0}});
  std::size_t shown = 0;
  for (const ExportEntry& e : exports.entries) {
    if (!request.filter.selects_export(module, e)) continue;
    ++shown;
    table.add({std::to_string(e.ordinal), export_name(e),
               e.section ? module_view::section_reference(module, *e.section) : "-",
               optional_hex(e.value), export_records(e)});
  }
  std::fprintf(out, "%s\n", count_heading("Exports", shown, exports.entries.size()).c_str());
  if (shown != 0) table.print(out);
}

std::string area_label(const ModuleFile& module, const module_view::Area& area) {
  if (!area.section) return area.name;
  return area.name + " " + module_view::section_reference(module, *area.section);
}

void text_summary(std::FILE* out, const ModuleFile& module) {
  const module_view::AreaSummary summary = module_view::summarize_areas(module);
  std::fprintf(out, "Summary of %zu bytes:\n", module.bytes.size());
  Table areas({{"Area", false, 0}, {"Offset", true, kWord}, {"Bytes", true, kWord}});
  for (const module_view::Area& a : summary.areas) {
    areas.add({area_label(module, a), hex32(a.offset), std::to_string(a.bytes)});
  }
  areas.add({"alignment fill", "-", std::to_string(summary.fill_bytes)});
  areas.print(out);

  const kind_text::Family family = module_view::family_of(module);
  std::fprintf(out, "\nRelocations by kind:\n");
  const auto kinds = module_view::count_by_kind(module);
  if (!kinds.empty()) {
    Table table({{"Kind", true, kOrdinal}, {"Count", true, kWord}, {"Kind description", false, 0}});
    for (const auto& k : kinds) {
      table.add({std::to_string(k.kind), std::to_string(k.count),
                 kind_text::describe_kind(family, k.kind).text});
    }
    table.print(out);
  }
  std::fprintf(out, "\nRelocations by patched section:\n");
  const auto sections = module_view::count_by_section(module);
  if (!sections.empty()) {
    Table table({{"Place", false, 0}, {"Count", true, kWord}});
    for (const auto& s : sections) {
      table.add({module_view::section_reference(module, s.section), std::to_string(s.count)});
    }
    table.print(out);
  }
}

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::uint8_t b : bytes) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02x", b);
    text += pair;
  }
  return text;
}

// Why a section shows no contents, or nullptr when it has them.
const char* missing_contents(const ModuleSection& s) {
  if (s.entry.flags & kSectionFlagNoBits) return "uninitialised data: no contents stored";
  if (s.entry.size == 0) return "empty";
  if (s.entry.content_offset == 0) return "no contents stored";
  if (!s.contents_in_file) return "contents lie outside the file";
  return nullptr;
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
  const std::uint32_t per_line = std::max<std::uint32_t>(1, kDumpLineBytes / unit);
  const std::size_t line_bytes = std::size_t{per_line} * unit;
  const std::size_t hex_width = per_line * (2 * unit + 1);
  for (std::size_t at = 0; at < s.contents.size(); at += line_bytes) {
    const auto line = s.contents.subspan(at, std::min(line_bytes, s.contents.size() - at));
    std::string cells;
    std::string text;
    for (std::size_t u = 0; u < line.size(); u += unit) {
      cells += hex_bytes(line.subspan(u, std::min<std::size_t>(unit, line.size() - u))) + " ";
    }
    for (std::uint8_t b : line) text += (b >= 0x20 && b < 0x7f) ? static_cast<char>(b) : '.';
    cells.resize(hex_width, ' ');
    std::fprintf(out, "  %s  %s %s\n", hex32(at / unit).c_str(), cells.c_str(), text.c_str());
  }
}

// ---- JSON ----------------------------------------------------------------

// A byte string as a JSON string literal. Bytes from 0x80 up are taken as
// the code points U+0080 to U+00FF, so the output stays valid UTF-8 whatever
// the name holds.
std::string json_string(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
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
        if (c < 0x20 || c >= 0x7f) {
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

std::string json_bool(bool value) {
  return value ? "true" : "false";
}

template <typename T>
std::string json_optional(const std::optional<T>& value) {
  return value ? std::to_string(*value) : "null";
}

std::string json_section_name(const ModuleFile& module, std::uint32_t ordinal) {
  if (ordinal >= module.sections.size()) return "null";
  const ModuleSection& s = module.sections[ordinal];
  return s.has_name && s.name_readable ? json_string(s.name) : "null";
}

// The keys that describe a relocation's kind, each preceded by ", ".
// kind_text and kind_known are always there; the others only for a kind
// that the family's tables list, and of those kind_word_bits,
// kind_field_bits and kind_field_shift only for TALVE, kind_bias and
// kind_truncating only for Ostrel. A kind without a range has null range
// keys.
std::string json_kind_fields(const KindDescription& d) {
  std::string out = ", \"kind_text\": " + json_string(d.text);
  out += ", \"kind_known\": " + json_bool(d.known);
  if (!d.known) return out;
  out += ", \"kind_absolute\": " + json_bool(d.absolute);
  out += ", \"kind_range\": " + (d.range ? json_string(d.range->name) : "null");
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

// Appends "[", the items each on a line of their own, and "]".
class JsonArray {
 public:
  explicit JsonArray(std::string& out) : out_(out) { out_ += "["; }
  void item(const std::string& text) {
    out_ += first_ ? "\n    " : ",\n    ";
    out_ += text;
    first_ = false;
  }
  void close() { out_ += first_ ? "]" : "\n  ]"; }

 private:
  std::string& out_;
  bool first_ = true;
};

void json_header(std::string& out, const ModuleFile& module) {
  const ModuleHeader& h = module.header;
  const std::string magic(module.magic.begin(), module.magic.end());
  out += "  \"header\": {\n";
  out += "    \"magic\": " + json_string(magic) + ",\n";
  out += "    \"version\": " + std::to_string(h.version) + ",\n";
  out += "    \"arch\": " + std::to_string(h.arch) + ",\n";
  out += "    \"arch_name\": " + json_string(module_reader::arch_name(h.arch)) + ",\n";
  out += "    \"section_table_offset\": " + std::to_string(h.section_table_offset) + ",\n";
  out += "    \"section_count\": " + std::to_string(h.section_count) + ",\n";
  out += "    \"reloc_table_offset\": " + std::to_string(h.reloc_table_offset) + ",\n";
  out += "    \"reloc_count\": " + std::to_string(h.reloc_count) + "\n";
  out += "  },\n";
}

void json_sections(std::string& out, const ModuleFile& module, const DumpRequest& request) {
  out += "  \"sections\": ";
  JsonArray array(out);
  for (const ModuleSection& s : module.sections) {
    if (!request.filter.selects_section(module, s.ordinal)) continue;
    const SectionEntry& e = s.entry;
    const std::uint32_t bits = module_reader::unit_bits_of_code(e.unit_width);
    std::string o = "{\"ordinal\": " + std::to_string(s.ordinal);
    o += ", \"name\": " + json_section_name(module, s.ordinal);
    o += ", \"name_offset\": " + std::to_string(e.name_offset);
    o += ", \"size\": " + std::to_string(e.size);
    o += ", \"alignment\": " + std::to_string(e.alignment);
    o += ", \"unit_width\": " + std::to_string(e.unit_width);
    o += ", \"unit_bits\": " + std::to_string(bits);
    o += ", \"unit_text\": " + json_string(kind_text::unit_text(bits));
    o += ", \"unit_bytes\": " + std::to_string(module_view::unit_bytes(module, s));
    o += ", \"flags\": " + std::to_string(e.flags);
    o += ", \"exec\": " + json_bool((e.flags & kSectionFlagExec) != 0);
    o += ", \"nobits\": " + json_bool((e.flags & kSectionFlagNoBits) != 0);
    o += ", \"content_offset\": " + std::to_string(e.content_offset) + "}";
    array.item(o);
  }
  array.close();
  out += ",\n";
}

void json_relocs(std::string& out, const ModuleFile& module, const ExportTable& exports,
                 const DumpRequest& request) {
  const kind_text::Family family = module_view::family_of(module);
  out += "  \"relocations\": ";
  JsonArray array(out);
  for (std::size_t k = 0; k < module.relocs.size(); ++k) {
    const RelocRecord& r = module.relocs[k].record;
    if (!request.filter.selects_reloc(module, r)) continue;
    std::string o = "{\"index\": " + std::to_string(k);
    o += ", \"offset\": " + std::to_string(r.offset);
    o += ", \"value\": " + std::to_string(r.value);
    o += ", \"kind\": " + std::to_string(r.kind);
    o += ", \"base_section\": " + std::to_string(r.base_section);
    o += ", \"base_name\": " + json_section_name(module, r.base_section);
    o += ", \"place_section\": " + std::to_string(r.place_section);
    o += ", \"place_name\": " + json_section_name(module, r.place_section);
    const module_view::ExportField field = exports.fields[k];
    o += ", \"export_field\": " + (field == module_view::ExportField::none
                                       ? std::string("null")
                                       : json_string(module_view::export_field_name(field)));
    o += json_kind_fields(kind_text::describe_kind(family, r.kind)) + "}";
    array.item(o);
  }
  array.close();
}

void json_exports(std::string& out, const ModuleFile& module, const ExportTable& exports,
                  const DumpRequest& request) {
  out += ",\n  \"exports\": ";
  JsonArray array(out);
  for (const ExportEntry& e : exports.entries) {
    if (!request.filter.selects_export(module, e)) continue;
    std::string o = "{\"ordinal\": " + std::to_string(e.ordinal);
    o += ", \"name\": " + (e.name_readable ? json_string(e.name) : "null");
    o += ", \"name_position\": " + json_optional(e.name_position);
    o += ", \"section\": " + json_optional(e.section);
    o += ", \"section_name\": " + (e.section ? json_section_name(module, *e.section) : "null");
    o += ", \"value\": " + json_optional(e.value);
    o += ", \"name_record\": " + json_optional(e.name_record);
    o += ", \"value_record\": " + json_optional(e.value_record) + "}";
    array.item(o);
  }
  array.close();
}

void json_summary(std::string& out, const ModuleFile& module) {
  const module_view::AreaSummary summary = module_view::summarize_areas(module);
  const kind_text::Family family = module_view::family_of(module);
  out += ",\n  \"summary\": {\n    \"areas\": [";
  for (std::size_t i = 0; i < summary.areas.size(); ++i) {
    const module_view::Area& a = summary.areas[i];
    out += i == 0 ? "\n      " : ",\n      ";
    out += "{\"area\": " + json_string(a.name) + ", \"section\": " + json_optional(a.section) +
           ", \"offset\": " + std::to_string(a.offset) + ", \"bytes\": " + std::to_string(a.bytes) +
           "}";
  }
  out += summary.areas.empty() ? "],\n" : "\n    ],\n";
  out += "    \"fill_bytes\": " + std::to_string(summary.fill_bytes) + ",\n";
  out += "    \"relocs_by_kind\": [";
  const auto kinds = module_view::count_by_kind(module);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    out += i == 0 ? "\n      " : ",\n      ";
    out += "{\"kind\": " + std::to_string(kinds[i].kind) +
           ", \"count\": " + std::to_string(kinds[i].count) +
           ", \"kind_text\": " + json_string(kind_text::describe_kind(family, kinds[i].kind).text) +
           "}";
  }
  out += kinds.empty() ? "],\n" : "\n    ],\n";
  out += "    \"relocs_by_section\": [";
  const auto sections = module_view::count_by_section(module);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    out += i == 0 ? "\n      " : ",\n      ";
    out += "{\"section\": " + std::to_string(sections[i].section) +
           ", \"name\": " + json_section_name(module, sections[i].section) +
           ", \"count\": " + std::to_string(sections[i].count) + "}";
  }
  out += sections.empty() ? "]\n" : "\n    ]\n";
  out += "  }";
}

void json_hex_dumps(std::string& out, const ModuleFile& module, const DumpRequest& request) {
  out += ",\n  \"hex_dumps\": ";
  JsonArray array(out);
  for (const std::string& selector : request.hex_dumps) {
    for (const ModuleSection& s : module.sections) {
      if (!module_view::section_matches(s, selector)) continue;
      const std::uint32_t unit = module_view::unit_bytes(module, s);
      std::string o = "{\"ordinal\": " + std::to_string(s.ordinal);
      o += ", \"name\": " + json_section_name(module, s.ordinal);
      o += ", \"unit_bytes\": " + std::to_string(unit);
      o += ", \"stored\": " + json_bool(missing_contents(s) == nullptr);
      o += ", \"units\": [";
      if (missing_contents(s) == nullptr) {
        for (std::size_t at = 0; at < s.contents.size(); at += unit) {
          o += at == 0 ? "\"" : ", \"";
          o += hex_bytes(
              s.contents.subspan(at, std::min<std::size_t>(unit, s.contents.size() - at)));
          o += "\"";
        }
      }
      array.item(o + "]}");
    }
  }
  array.close();
}

void json_filter(std::string& out, const DumpRequest& request) {
  out += ",\n  \"filter\": {\"sections\": [";
  for (std::size_t i = 0; i < request.filter.sections.size(); ++i) {
    out += (i == 0 ? "" : ", ") + json_string(request.filter.sections[i]);
  }
  out += "], \"kinds\": [";
  for (std::size_t i = 0; i < request.filter.kinds.size(); ++i) {
    out += (i == 0 ? "" : ", ") + std::to_string(request.filter.kinds[i]);
  }
  out += "]}";
}

}  // namespace

std::string hex32(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
  return text;
}

void print_text(std::FILE* out, const std::string& shown_name, const ModuleFile& module,
                const DumpRequest& request) {
  std::fprintf(out, "Module file %s (%zu bytes)\n", shown_name.c_str(), module.bytes.size());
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
    text_relocs(out, module, request);
  }
  if (request.exports) {
    std::fprintf(out, "\n");
    text_exports(out, module, module_view::read_exports(module), request);
  }
  if (request.summary) {
    std::fprintf(out, "\n");
    text_summary(out, module);
  }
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

void JsonListing::element(const std::string& object) {
  // Each element one level in: every line of the object gets two blanks
  // (a newline inside a string is always escaped).
  std::string text = empty_ ? "\n  " : ",\n  ";
  for (const char c : object) {
    text += c;
    if (c == '\n') text += "  ";
  }
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
  empty_ = false;
}

void JsonListing::module(const std::string& given_name, const ModuleFile& module,
                         const DumpRequest& request, const std::vector<std::string>* problems) {
  const ExportTable exports = module_view::read_exports(module);
  std::string text = "{\n";
  text += "  \"schema_version\": " + std::to_string(kJsonSchemaVersion) + ",\n";
  text += "  \"file\": " + json_string(given_name) + ",\n";
  text += "  \"size\": " + std::to_string(module.bytes.size()) + ",\n";
  json_header(text, module);
  json_sections(text, module, request);
  json_relocs(text, module, exports, request);
  json_exports(text, module, exports, request);
  json_summary(text, module);
  if (!request.hex_dumps.empty()) json_hex_dumps(text, module, request);
  if (request.filter.active()) json_filter(text, request);
  if (problems) {
    text += ",\n  \"problems\": ";
    JsonArray array(text);
    for (const std::string& p : *problems) array.item(json_string(p));
    array.close();
  }
  element(text + "\n}");
}

void JsonListing::failure(const std::string& given_name, const std::string& problem) {
  element("{\n  \"schema_version\": " + std::to_string(kJsonSchemaVersion) + ",\n  \"file\": " +
          json_string(given_name) + ",\n  \"error\": " + json_string(problem) + "\n}");
}

void JsonListing::close() {
  std::fputs(empty_ ? "]\n" : "\n]\n", out_);
}

}  // namespace loddump
