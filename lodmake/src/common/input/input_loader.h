// Reading the input file into the run's InputImage through the ELF access
// library, and looking its sections up.
#pragma once

#include <cstdint>
#include <span>

#include "common/input/input_image.h"

namespace lodmake {

struct Run;

// Opens `path` through the run's reader and reads every section into
// run.image. The file stays open until close_input, so that names can still
// be read through the reader (the export resolution does) and the tables
// (symbols, strings, relocations) are the reader's own bytes, not copies.
InputImage& load_input(Run& run, const char* path);
// Closes the reader; the tables it lent are gone (their data null).
void close_input(Run& run);

// The name at `offset` of the input's name table, read through the open
// reader; null when there is none.
const char* lookup_name(Run& run, std::uint32_t offset);

// Copies into memory the contents that were left in the input file, for a
// run that is about to overwrite that file; "lm0012" when they cannot be
// read.
void copy_contents_from_input(Run& run, InputImage& image);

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

// The section with ELF number `number` (numbered_section); "lm0045" when
// there is none.
InputSection* find_section(Run& run, const InputImage& image, std::uint32_t number);

// "lm0020" unless the entries of the relocation section `relocs` are ELF
// RELA entries in size.
void check_rela_entry_size(Run& run, const InputSection& relocs);

}  // namespace lodmake
