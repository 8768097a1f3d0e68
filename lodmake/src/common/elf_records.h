// The ELF records that the conversion reads in place from section copies.
// Copies are in host byte order (the access library converts them).
#pragma once

#include <cstdint>
#include <cstring>

// Fixes the layout of 32-bit relocation and symbol records and copies them out of raw section
// bytes. The read functions do no bounds check, so the caller must have a whole record, 12 or 16
// bytes, at the given address.
constexpr std::uint32_t kRelaSize = 12;
constexpr std::uint32_t kSymbolSize = 16;

constexpr std::uint32_t SHT_PROGBITS_ = 1;
constexpr std::uint32_t SHT_SYMTAB_ = 2;
constexpr std::uint32_t SHT_STRTAB_ = 3;
constexpr std::uint32_t SHT_RELA_ = 4;
constexpr std::uint32_t SHT_NOBITS_ = 8;
constexpr std::uint32_t SHF_ALLOC_ = 0x2;
constexpr std::uint32_t SHF_EXECINSTR_ = 0x4;
constexpr std::uint16_t SHN_ABS_ = 0xFFF1;
constexpr std::uint16_t SHN_COMMON_ = 0xFFF2;

struct RelaEntry {
  std::uint32_t r_offset;
  std::uint32_t r_info;
  std::int32_t r_addend;

  // The low 8 bits hold the type and the upper 24 the symbol index: 0x00000503 is type 3 against
  // symbol 5.
  std::uint32_t type() const { return r_info & 0xFF; }
  std::uint32_t symbol_index() const { return r_info >> 8; }
};

struct SymbolEntry {
  std::uint32_t st_name;
  std::uint32_t st_value;
  std::uint32_t st_size;
  std::uint8_t st_info;
  std::uint8_t st_other;
  std::uint16_t st_shndx;

  // The binding is the high half: 0x12 gives binding 1 (global) and type 2 (function).
  unsigned binding() const { return st_info >> 4; }
  unsigned type() const { return st_info & 0xF; }
};

static_assert(sizeof(RelaEntry) == kRelaSize);
static_assert(sizeof(SymbolEntry) == kSymbolSize);

inline RelaEntry read_rela(const std::uint8_t* at) {
  RelaEntry e;
  // Copying works at any alignment, which a cast pointer would not.
  std::memcpy(&e, at, sizeof e);
  return e;
}

inline SymbolEntry read_symbol(const std::uint8_t* at) {
  SymbolEntry s;
  std::memcpy(&s, at, sizeof s);
  return s;
}
