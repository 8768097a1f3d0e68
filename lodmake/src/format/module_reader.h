// Reading a module file back from its bytes, and checking that it keeps every
// rule of the format. Used by loddump and by the tests; the writer itself
// never reads modules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "format/module_format.h"

namespace module_reader {

struct ModuleSection {
  std::uint32_t ordinal = 0;
  SectionEntry entry{};
  std::uint32_t reserved = 0;  // the entry's last word
  // The name stored at `name_offset`. `has_name` is false for an unnamed
  // section (name_offset 0); `name_readable` is false when name_offset
  // points outside the file or the name has no terminating NUL in it.
  bool has_name = false;
  bool name_readable = false;
  std::string name;
  // The stored contents, a view into the file's bytes. Empty when the
  // section stores none or when they do not lie inside the file.
  std::span<const std::uint8_t> contents;
  bool contents_in_file = false;
};

struct ModuleReloc {
  RelocRecord record{};
  std::uint8_t reserved = 0;  // byte 8 of the record
};

struct ModuleFile {
  std::span<const std::uint8_t> bytes;  // the whole file
  // False when the file is shorter than the header; nothing else is read then.
  bool header_complete = false;
  std::array<std::uint8_t, 4> magic{};
  ModuleHeader header{};
  std::array<std::uint32_t, 7> header_reserved{};
  // The entries and records that lie inside the file; the `*_complete` flags
  // say whether that is all the header announces.
  std::vector<ModuleSection> sections;
  bool section_table_complete = false;
  std::vector<ModuleReloc> relocs;
  bool reloc_table_complete = false;
};

// Reads what lies inside `bytes`; never reads past its end, whatever the
// header claims. The result refers to `bytes`, which must outlive it.
ModuleFile parse_module(std::span<const std::uint8_t> bytes);

// Every rule of the format that the module breaks, one message each, naming
// the area or the entry at fault. Empty for a well-formed module.
std::vector<std::string> check_module(const ModuleFile& module);
std::vector<std::string> check_module(std::span<const std::uint8_t> bytes);

// "Ostrel", "TALVE" or "unknown".
const char* arch_name(std::uint32_t arch);

// Address-unit width in bits for a unit width code (5 means 32 bits).
std::uint32_t unit_bits_of_code(std::uint32_t code);

// Whether a unit width code can describe a section: 5 for 32-bit units,
// otherwise the width in bytes, where a width of 4 bytes is never stored
// as 4 and widths run up to 15 bytes.
bool valid_unit_width_code(std::uint32_t code);

// A section's name where the module gives it none, and where its name
// cannot be read.
inline constexpr const char* kUnnamedSection = "(unnamed)";
inline constexpr const char* kUnreadableName = "(unreadable)";

// How a section is referred to in messages: "section 2 (.data)", "section 2
// (unnamed)"; a name that cannot be read is left out. The name is shown as
// kel::shown shows it, as lodmake's messages show names.
std::string describe_section(const ModuleFile& module, std::uint32_t ordinal);

}  // namespace module_reader
