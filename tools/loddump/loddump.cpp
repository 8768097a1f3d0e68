// loddump: shows a module file (header, section table, relocation table) and
// checks it against the rules of the format.
//
//   loddump [--json] [--no-check] FILE
//
// Exit status: 0 for a well-formed module, 1 when a rule is broken, 2 when
// the file cannot be read or the command line is wrong.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kind_text.h"
#include "module_reader.h"

namespace {

using kind_text::KindDescription;
using module_reader::ModuleFile;
using module_reader::ModuleSection;

// The version of the layout of the --json output. Raise it when a key
// changes meaning or goes away; new keys leave it as it is.
constexpr int kJsonSchemaVersion = 1;

constexpr int kExitClean = 0;
constexpr int kExitBroken = 1;
constexpr int kExitTrouble = 2;

const char kHelp[] =
    "Usage: loddump [--json] [--no-check] FILE\n"
    "Show the header, the section table and the relocation table of a module\n"
    "file, then check that the file keeps the rules of the module format.\n"
    "Each relocation's kind is described from the relocation tables of the\n"
    "module's family: absolute or relative, the range it is checked against,\n"
    "and where the field lies (TALVE) or its bias and truncation (Ostrel).\n"
    "\n"
    "  --json      print the contents as one JSON object instead of tables\n"
    "  --no-check  only show the contents, do not check the rules\n"
    "  -h, --help  print this text and exit\n"
    "\n"
    "Every broken rule is reported on standard error as \"loddump: FILE: message\".\n"
    "Exit status: 0 for a well-formed module, 1 when a rule is broken,\n"
    "2 when the file cannot be read or the command line is wrong.\n";

std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

std::string hex_short(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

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

std::string section_name(const ModuleSection& s) {
  if (!s.has_name) return "(unnamed)";
  if (!s.name_readable) return "(unreadable)";
  return module_reader::printable(s.name);
}

std::string flag_words(std::uint32_t flags) {
  std::string out;
  if (flags & kSectionFlagExec) out = "exec";
  if (flags & kSectionFlagNoBits) out += out.empty() ? "nobits" : ",nobits";
  if (flags & ~(kSectionFlagExec | kSectionFlagNoBits)) out += out.empty() ? "?" : ",?";
  return out.empty() ? "-" : out;
}

kind_text::Family family_of(const ModuleFile& module) {
  switch (module.header.arch) {
    case kArchTalve:
      return kind_text::Family::talve;
    case kArchOstrel:
      return kind_text::Family::ostrel;
    default:
      return kind_text::Family::unknown;
  }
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

// Rows of cells printed in columns as wide as their widest cell.
class Table {
 public:
  explicit Table(std::vector<bool> right_aligned) : right_(std::move(right_aligned)) {}
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

  void print(std::FILE* out) const {
    std::vector<std::size_t> width(right_.size(), 0);
    for (const auto& row : rows_) {
      for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    }
    for (const auto& row : rows_) {
      std::string line;
      for (std::size_t c = 0; c < row.size(); ++c) {
        const std::string pad(width[c] - row[c].size(), ' ');
        line += "  ";
        line += right_[c] ? pad + row[c] : row[c] + (c + 1 < row.size() ? pad : "");
      }
      std::fprintf(out, "%s\n", line.c_str());
    }
  }

 private:
  std::vector<bool> right_;
  std::vector<std::vector<std::string>> rows_;
};

void print_text(const std::string& path, const ModuleFile& module) {
  const ModuleHeader& h = module.header;
  std::printf("Module file %s (%zu bytes)\n\n", module_reader::printable(path).c_str(),
              module.bytes.size());

  std::string magic;
  for (std::uint8_t b : module.magic) {
    magic += (b >= 0x20 && b < 0x7f) ? std::string(1, static_cast<char>(b)) : "?";
  }
  std::printf("Header:\n");
  Table header({false, false});
  header.add({"magic", magic});
  header.add({"version", std::to_string(h.version)});
  header.add({"arch", std::to_string(h.arch) + " (" + module_reader::arch_name(h.arch) + ")"});
  header.add({"section_table_offset", hex_short(h.section_table_offset)});
  header.add({"section_count", std::to_string(h.section_count)});
  header.add({"reloc_table_offset", hex_short(h.reloc_table_offset)});
  header.add({"reloc_count", std::to_string(h.reloc_count)});
  header.print(stdout);

  std::printf("\nSections (%zu):\n", module.sections.size());
  if (!module.sections.empty()) {
    Table sections({true, false, true, true, true, true, false, false, true});
    sections.add({"Nr", "Name", "Size", "Align", "Unit", "Bits", "Units", "Flags", "Offset"});
    for (const ModuleSection& s : module.sections) {
      const SectionEntry& e = s.entry;
      const std::uint32_t bits = module_reader::unit_bits_of_code(e.unit_width);
      sections.add({std::to_string(s.ordinal), section_name(s), std::to_string(e.size),
                    std::to_string(e.alignment), std::to_string(e.unit_width), std::to_string(bits),
                    kind_text::unit_text(bits), flag_words(e.flags), hex_short(e.content_offset)});
    }
    sections.print(stdout);
  }

  std::printf("\nRelocations (%zu):\n", module.relocs.size());
  if (!module.relocs.empty()) {
    const kind_text::Family family = family_of(module);
    Table relocs({true, true, true, true, false, false, false});
    relocs.add({"Index", "Offset", "Value", "Kind", "Base", "Place", "Kind description"});
    for (std::size_t k = 0; k < module.relocs.size(); ++k) {
      const RelocRecord& r = module.relocs[k].record;
      relocs.add({std::to_string(k), hex32(r.offset), hex32(r.value), std::to_string(r.kind),
                  section_reference(module, r.base_section),
                  section_reference(module, r.place_section),
                  kind_text::describe_kind(family, r.kind).text});
    }
    relocs.print(stdout);
  }
}

std::string json_section_name(const ModuleFile& module, std::uint32_t ordinal) {
  if (ordinal >= module.sections.size()) return "null";
  const ModuleSection& s = module.sections[ordinal];
  return s.has_name && s.name_readable ? json_string(s.name) : "null";
}

std::string json_bool(bool value) {
  return value ? "true" : "false";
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

void print_json(const std::string& path, const ModuleFile& module,
                const std::vector<std::string>* problems) {
  const ModuleHeader& h = module.header;
  std::string magic(module.magic.begin(), module.magic.end());
  std::string out = "{\n";
  out += "  \"schema_version\": " + std::to_string(kJsonSchemaVersion) + ",\n";
  out += "  \"file\": " + json_string(path) + ",\n";
  out += "  \"size\": " + std::to_string(module.bytes.size()) + ",\n";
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

  out += "  \"sections\": [";
  for (const ModuleSection& s : module.sections) {
    const SectionEntry& e = s.entry;
    out += s.ordinal == 0 ? "\n" : ",\n";
    out += "    {\"ordinal\": " + std::to_string(s.ordinal);
    out += ", \"name\": " + json_section_name(module, s.ordinal);
    out += ", \"name_offset\": " + std::to_string(e.name_offset);
    out += ", \"size\": " + std::to_string(e.size);
    out += ", \"alignment\": " + std::to_string(e.alignment);
    out += ", \"unit_width\": " + std::to_string(e.unit_width);
    const std::uint32_t bits = module_reader::unit_bits_of_code(e.unit_width);
    out += ", \"unit_bits\": " + std::to_string(bits);
    out += ", \"unit_text\": " + json_string(kind_text::unit_text(bits));
    out += ", \"flags\": " + std::to_string(e.flags);
    out += std::string(", \"exec\": ") + ((e.flags & kSectionFlagExec) ? "true" : "false");
    out += std::string(", \"nobits\": ") + ((e.flags & kSectionFlagNoBits) ? "true" : "false");
    out += ", \"content_offset\": " + std::to_string(e.content_offset) + "}";
  }
  out += module.sections.empty() ? "],\n" : "\n  ],\n";

  const kind_text::Family family = family_of(module);
  out += "  \"relocations\": [";
  for (std::size_t k = 0; k < module.relocs.size(); ++k) {
    const RelocRecord& r = module.relocs[k].record;
    out += k == 0 ? "\n" : ",\n";
    out += "    {\"index\": " + std::to_string(k);
    out += ", \"offset\": " + std::to_string(r.offset);
    out += ", \"value\": " + std::to_string(r.value);
    out += ", \"kind\": " + std::to_string(r.kind);
    out += ", \"base_section\": " + std::to_string(r.base_section);
    out += ", \"base_name\": " + json_section_name(module, r.base_section);
    out += ", \"place_section\": " + std::to_string(r.place_section);
    out += ", \"place_name\": " + json_section_name(module, r.place_section);
    out += json_kind_fields(kind_text::describe_kind(family, r.kind)) + "}";
  }
  out += module.relocs.empty() ? "]" : "\n  ]";

  if (problems) {
    out += ",\n  \"problems\": [";
    for (std::size_t i = 0; i < problems->size(); ++i) {
      out += (i == 0 ? "\n    " : ",\n    ") + json_string((*problems)[i]);
    }
    out += problems->empty() ? "]" : "\n  ]";
  }
  out += "\n}\n";
  std::fputs(out.c_str(), stdout);
}

bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& bytes,
                     std::string& failure) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    failure = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  std::uint8_t chunk[65536];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (n < sizeof chunk) break;
  }
  const bool failed = std::ferror(f) != 0;
  const int saved = errno;
  std::fclose(f);
  if (failed) {
    failure = std::string("cannot read: ") + std::strerror(saved);
    return false;
  }
  return true;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "loddump: %s\n", message.c_str());
  std::fprintf(stderr, "Usage: loddump [--json] [--no-check] FILE (--help for more)\n");
  return kExitTrouble;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  bool check = true;
  std::string path;
  bool have_path = false;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_done && (arg == "-h" || arg == "--help")) {
      std::fputs(kHelp, stdout);
      return kExitClean;
    } else if (!options_done && arg == "--json") {
      json = true;
    } else if (!options_done && arg == "--no-check") {
      check = false;
    } else if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      return usage_error("unknown option " + arg);
    } else if (have_path) {
      return usage_error("more than one file given");
    } else {
      path = arg;
      have_path = true;
    }
  }
  if (!have_path) return usage_error("no file given");

  std::vector<std::uint8_t> bytes;
  std::string failure;
  if (!read_whole_file(path, bytes, failure)) {
    std::fprintf(stderr, "loddump: %s: %s\n", path.c_str(), failure.c_str());
    return kExitTrouble;
  }

  const ModuleFile module = module_reader::parse_module(bytes);
  std::vector<std::string> problems;
  if (check || !module.header_complete) problems = module_reader::check_module(module);

  if (module.header_complete) {
    if (json) {
      print_json(path, module, check ? &problems : nullptr);
    } else {
      print_text(path, module);
    }
  }
  std::fflush(stdout);
  for (const std::string& p : problems) {
    std::fprintf(stderr, "loddump: %s: %s\n", path.c_str(), p.c_str());
  }
  return problems.empty() ? kExitClean : kExitBroken;
}
