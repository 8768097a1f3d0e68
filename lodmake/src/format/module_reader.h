// Reading a module file back, and checking that it keeps every rule of the
// format. Used by loddump and by the tests; the writer itself never reads
// modules.
//
// The reader reads by position through a ByteSource and holds only what is
// small: the header, the section entries and each distinct name once. The
// relocation records and the contents stay where they lie and are read a
// window at a time, so a module of any size is read in bounded memory
// besides its section table and names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "format/module_format.h"

namespace module_reader {

// Bytes read by position. read() fills all of `out` from `offset`, a range
// that lies within size(), or throws ReadError.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  virtual void read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

// A read that failed (an I/O error, a file cut short while it was read).
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes held in memory by the caller.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  void read(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  std::span<const std::uint8_t> bytes_;
};

struct ModuleSection {
  std::uint32_t ordinal = 0;
  SectionEntry entry{};
  std::uint32_t reserved = 0;  // the entry's last word
  // The name stored at `name_offset`. `has_name` is false for an unnamed
  // section (name_offset 0); `name_readable` is false when name_offset
  // points outside the file or the name has no terminating NUL in it.
  // `name` views the module's store of names, where each name is held once
  // however many entries point at it.
  bool has_name = false;
  bool name_readable = false;
  std::string_view name;
  // Whether the stored contents lie inside the file (read them with
  // read_contents or for_each_contents_window).
  bool contents_in_file = false;
};

struct ModuleReloc {
  RelocRecord record{};
  std::uint8_t reserved = 0;  // byte 8 of the record
};

struct ModuleFile {
  ModuleFile() = default;
  ModuleFile(ModuleFile&&) = default;
  ModuleFile& operator=(ModuleFile&&) = default;
  // The sections' names view `names`: a copy would view the original's.
  ModuleFile(const ModuleFile&) = delete;
  ModuleFile& operator=(const ModuleFile&) = delete;

  const ByteSource* source = nullptr;  // the file; outlives the module
  std::uint64_t size = 0;              // the file's length in bytes
  // False when the file is shorter than the header; nothing else is read then.
  bool header_complete = false;
  std::array<std::uint8_t, 4> magic{};
  ModuleHeader header{};
  std::array<std::uint32_t, 7> header_reserved{};
  // The entries that lie inside the file; `section_table_complete` says
  // whether that is all the header announces.
  std::vector<ModuleSection> sections;
  bool section_table_complete = false;
  // How many relocation records lie wholly inside the file.
  std::uint64_t reloc_records = 0;
  bool reloc_table_complete = false;

  // The names' bytes, each distinct name once (ModuleSection::name).
  std::vector<char> names;
  // The source of a module parsed from bytes in memory.
  std::unique_ptr<ByteSource> owned_source;
};

// Reads what lies inside the source; never reads past its end, whatever the
// header claims. The result refers to `source`, which must outlive it.
// Throws ReadError when the source cannot be read.
ModuleFile parse_module(const ByteSource& source);
// The same for bytes in memory, which must outlive the result.
ModuleFile parse_module(std::span<const std::uint8_t> bytes);

// The relocation records that lie in the file, in table order, read a
// window at a time.
class RelocReader {
 public:
  explicit RelocReader(const ModuleFile& module);
  // The next record and its index; false after the last.
  bool next(ModuleReloc& reloc, std::uint64_t& index);

 private:
  static constexpr std::size_t kWindowRecords = 4096;
  const ModuleFile& module_;
  std::vector<std::uint8_t> window_;
  std::uint64_t window_first_ = 0;  // index of the window's first record
  std::size_t window_count_ = 0;
  std::uint64_t next_ = 0;
};

// Calls `visit(index, reloc)` for every record that lies in the file.
void for_each_reloc(const ModuleFile& module,
                    const std::function<void(std::uint64_t, const ModuleReloc&)>& visit);

// Every record that lies in the file, held in memory: for small modules.
std::vector<ModuleReloc> read_relocs(const ModuleFile& module);

// Calls `visit(at, bytes)` for the bytes of [offset, offset + length) in
// windows of at most `window` bytes; `at` counts from `offset`. The range
// lies within the file.
void for_each_window(const ModuleFile& module, std::uint64_t offset, std::uint64_t length,
                     const std::function<void(std::uint64_t, std::span<const std::uint8_t>)>& visit,
                     std::size_t window = 65536);

// A section's stored contents, held in memory (empty when they do not lie
// in the file): for small sections.
std::vector<std::uint8_t> read_contents(const ModuleFile& module, const ModuleSection& section);

// Reports each rule of the format that the module breaks, one message
// each, naming the area or the entry at fault, in a fixed order. Returns
// how many there were.
std::size_t check_module(const ModuleFile& module,
                         const std::function<void(const std::string&)>& report);
// The same messages, held in a list: empty for a well-formed module.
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

// The bytes of a name that references to a section show: a longer name is
// cut there (without splitting a UTF-8 sequence) and marked with "...".
inline constexpr std::size_t kReferenceNameBytes = 256;

// A name as references show it: kel::shown of the name, cut at
// kReferenceNameBytes.
std::string referenced_name(std::string_view name);

// How a section is referred to in messages: "section 2 (.data)", "section 2
// (unnamed)"; a name that cannot be read is left out. The name is shown as
// referenced_name shows it, as lodmake's messages show names.
std::string describe_section(const ModuleFile& module, std::uint32_t ordinal);

}  // namespace module_reader
