// Reading the input file into the run's InputImage through the ELF access
// library, and looking its sections up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/elf/elf_reader.h"
#include "common/input/input_image.h"
#include "common/run/run.h"

namespace lodmake {

struct Run;

// Ends the life of an object that lives in a run's memory (the memory itself
// goes with the run).
struct DestroyInPlace {
  void operator()(InputImage* image) const;
};

// The input as the stages after its loading see it: the image, the reader it
// was read through, and the input file kept open for the contents of program
// data (read from it when the module is written, see
// InputSection::in_input). The reader stays open until close_input, so that
// names can still be read through it (the export resolution does) and the
// tables (symbols, strings, relocations) are its own bytes, not copies. An
// Input lives within its run (its image is in the run's memory).
struct Input {
  Input();
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  ElfReader reader{};
  InputFile file;
  std::unique_ptr<InputImage, DestroyInPlace> image;
  // The run that the reader's error reports end.
  Run* reports_to = nullptr;
};

// Opens `path` through input.reader and reads every section into
// input.image, which it returns.
InputImage& load_input(Run& run, Input& input, const char* path);
// Closes the reader; the tables it lent are gone (their data null).
void close_input(Input& input);

// The name at `offset` of the input's name table, read through the open
// reader; null when there is none.
const char* lookup_name(const ElfReader& reader, std::uint32_t offset);

// The input's name table for a scan that looks up many names (every symbol
// of the table): the names are read from the bytes the library handed out
// for the table, with the library's own answer for every offset (none at
// or past the table's end, none where no NUL follows the offset within
// it), without a call into the library for each. A table the library
// holds in another form (compressed, in pieces, not a string table) is
// read through lookup_name, one call each, as before. Valid while the
// reader is open.
class NameTable {
 public:
  explicit NameTable(const ElfReader& reader);

  const char* at(std::uint32_t offset) const {
    if (!direct_) return lookup_name(*reader_, offset);
    // last_nul_ lies inside the table, so this also keeps the offset in it.
    return base_ != nullptr && offset <= last_nul_ ? base_ + offset : nullptr;
  }
  // Whether the names are read from the table's bytes (false: one call
  // into the library each).
  bool reads_bytes() const { return direct_; }

 private:
  const ElfReader* reader_;
  // Whether base_ and last_nul_ answer for every offset (base_ null: no
  // name at all).
  bool direct_ = false;
  const char* base_ = nullptr;
  // The position of the table's last NUL.
  std::size_t last_nul_ = 0;
};

// Copies into memory the contents that were left in the input file, for a
// run that is about to overwrite that file; "lm0012" when they cannot be
// read.
void copy_contents_from_input(Run& run, const InputFile& file, InputImage& image);

// The names of the synthetic export sections, which come after every
// section of the input.
inline constexpr const char* kExportNamesSection = ".expstr";
inline constexpr const char* kExportTableSection = ".expsym";

// Appends the synthetic sections ".expstr" and ".expsym".
void append_export_sections(Run& run, InputImage& image);

// The section with ELF number `number` among `sections` (by_number); null
// when there is none. Number 0 never names a section (not even a synthetic
// one).
inline InputSection* numbered_section(std::span<InputSection* const> sections,
                                      std::uint32_t number) {
  if (number == 0 || number > sections.size()) return nullptr;
  return sections[number - 1];
}

// The section that a symbol's st_shndx names: a number of the reserved
// range (SHN_LORESERVE to SHN_HIRESERVE: absolute, common, processor and
// escape values) names none, however many sections the file has.
inline InputSection* symbol_section(std::span<InputSection* const> sections,
                                    std::uint32_t st_shndx) {
  if (st_shndx >= SHN_LORESERVE && st_shndx <= SHN_HIRESERVE) return nullptr;
  return numbered_section(sections, st_shndx);
}

// The section with ELF number `number` (numbered_section); "lm0045" when
// there is none.
InputSection* find_section(Run& run, const InputImage& image, std::uint32_t number);
// The section that a symbol's st_shndx names (symbol_section); "lm0045"
// when there is none.
InputSection* find_symbol_section(Run& run, const InputImage& image, std::uint32_t st_shndx);

// "lm0020" unless the entries of the relocation section `relocs` are ELF
// RELA entries in size.
void check_rela_entry_size(Run& run, const InputSection& relocs);

}  // namespace lodmake
