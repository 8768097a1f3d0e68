// The loaded input: every ELF section with its header, name, unit width and
// contents copy, plus the synthetic export sections.
#pragma once

#include <cstdint>
#include <vector>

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
  // Whether the module gets a section entry for this section.
  bool emitted() const { return synthetic() || (sh_type == 1 && (sh_flags & 0x2)) || sh_type == 8; }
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

InputImage* load_input(const char* path);

// The section with ELF number `number`; "lm0045" when there is none. Number
// 0 never names a section (not even a synthetic one).
InputSection* find_section(const InputImage& image, std::uint32_t number);

void append_section(InputImage& image, InputSection* section);
