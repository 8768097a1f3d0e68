// The loaded input as data: every ELF section with its header, name, unit
// width and contents, plus the synthetic export sections. Reading it
// is input_loader's work.
#pragma once

#include <elf.h>

#include <cstdint>
#include <span>
#include <vector>

namespace lodmake {

constexpr std::uint32_t kSectionSynthetic = 1;
// The contents are the input file's bytes at sh_offset (Input::file), not a
// copy in memory.
constexpr std::uint32_t kSectionInInput = 2;
// The contents (a symbol, string or relocation table) are the reader's own
// bytes, which stay valid until the input is closed.
constexpr std::uint32_t kSectionLent = 4;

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

  std::uint32_t index;           // ELF section number; 0 for synthetic sections
  std::uint32_t name_offset;     // file offset of the name in the module
  std::uint32_t out_index;       // ordinal in the module's section table
  std::uint32_t content_offset;  // file offset of the contents in the module
  std::uint8_t* data;            // contents (a copy or lent), sh_size bytes, or null
  char* name;                    // null when no name was found
  std::int32_t unit_bits;        // address-unit width in bits
  std::uint32_t flags;           // kSectionSynthetic, kSectionInInput, kSectionLent
  InputSection* next;

  bool synthetic() const { return flags & kSectionSynthetic; }
  bool in_input() const { return flags & kSectionInInput; }
  // Whether the section has contents, wherever they are held: a copy in
  // memory or the input file's own bytes (program data). A section of a
  // type that is not read, or of size 0, has none. This is the one test of
  // contents; `data` alone does not answer it.
  bool has_contents() const { return sh_size != 0 && (data != nullptr || in_input()); }
  // The contents as bytes in memory, for reading them: the tables (symbols,
  // strings, relocation entries) and the synthetic sections always have
  // them. Empty when the section has no contents or they are still in the
  // input file.
  std::span<const std::uint8_t> bytes() const {
    return data != nullptr ? std::span<const std::uint8_t>(data, sh_size)
                           : std::span<const std::uint8_t>();
  }
  // Whether the module gets a section entry for this section: the synthetic
  // sections, allocated program data and zero-filled sections.
  bool emitted() const {
    return synthetic() || (sh_type == SHT_PROGBITS && (sh_flags & SHF_ALLOC)) ||
           sh_type == SHT_NOBITS;
  }
};

// How a report names a section: its name, or "(null)" when it has none,
// the text the relocation reports have always printed and scripts match.
// While the input is still being read, reports name an unnamed section by
// its ELF number instead (input_loader.cpp).
inline const char* section_text(const InputSection& section) {
  return section.name != nullptr ? section.name : "(null)";
}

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

// Appends `section` to the image; sections with an ELF number become
// findable by it (they are numbered in the order they are read).
inline void append_section(InputImage& image, InputSection* section) {
  if (image.last != nullptr) {
    image.last->next = section;
  } else {
    image.sections = section;
  }
  image.last = section;
  if (section->index != 0) image.by_number.push_back(section);
}

}  // namespace lodmake
