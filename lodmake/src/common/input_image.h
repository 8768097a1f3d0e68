// The loaded input: every ELF section with its header, name, unit width and
// contents copy, plus the synthetic export sections.
#pragma once

#include <elf.h>

#include <cstdint>
#include <vector>

namespace lodmake {

struct Run;

constexpr std::uint32_t kSectionSynthetic = 1;

struct InputSection {
  // A copy of the ELF section header, host order.
  std::uint32_t sh_name;
  std::uint32_t sh_type;
  std::uint32_t sh_flags;
  std::uint32_t sh_addr;
  std::uint32_t sh_offset;
  std::uint32_t sh_size;
  std::uint32_t sh_link;
  std::uint32_t sh_info;
  std::uint32_t sh_addralign;
  std::uint32_t sh_entsize;

  std::uint32_t index;        // ELF section number; 0 for synthetic sections
  std::uint32_t name_offset;  // file offset of the name in the module
  std::uint32_t out_index;    // ordinal in the module's section table
  std::uint8_t* data;         // contents copy, sh_size bytes, or null
  char* name;                 // null when no name was found
  std::int32_t unit_bits;     // address-unit width in bits
  std::uint32_t flags;        // kSectionSynthetic
  InputSection* next;

  bool synthetic() const { return flags & kSectionSynthetic; }
  // Whether the module gets a section entry for this section: the synthetic
  // sections, allocated program data and zero-filled sections.
  bool emitted() const {
    return synthetic() || (sh_type == SHT_PROGBITS && (sh_flags & SHF_ALLOC)) ||
           sh_type == SHT_NOBITS;
  }
  bool has_contents() const { return data != nullptr && sh_size != 0; }
};

struct InputImage {
  const char* path;
  std::uint32_t loaded_count;
  std::uint32_t machine;
  InputSection* sections;  // input order, synthetic sections last
  InputSection* last;
  InputSection* symtab;
  InputSection* strtab;
  InputSection* expsym;
  InputSection* expstr;
  // by_number[n - 1] is the section whose index is n.
  std::vector<InputSection*> by_number;
};

// Opens `path` through the run's reader and reads every section into
// run.image. The file stays open until close_input, so that names can still
// be read through the reader (the export resolution does).
InputImage& load_input(Run& run, const char* path);
void close_input(Run& run);

// The name at `offset` of the input's name table, read through the open
// reader; null when there is none.
const char* lookup_name(Run& run, std::uint32_t offset);

// Appends the synthetic sections ".expstr" and ".expsym".
void append_export_sections(Run& run, InputImage& image);

// The section with ELF number `number`; "lm0045" when there is none. Number
// 0 never names a section (not even a synthetic one).
InputSection* find_section(Run& run, const InputImage& image, std::uint32_t number);

void append_section(InputImage& image, InputSection* section);

}  // namespace lodmake
