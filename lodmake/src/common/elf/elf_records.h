// The ELF records that the conversion reads in place from section contents.
// Contents are in host byte order (the access library converts them).
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>

namespace lodmake {

// The machine (e_machine) of each processor family: kMachineOstrel, ...
#define FAMILY(Name, token, machine, ...) constexpr std::uint32_t kMachine##Name = machine;
#include "families.def"
#undef FAMILY

constexpr std::uint32_t kRelaSize = sizeof(Elf32_Rela);
constexpr std::uint32_t kSymbolSize = sizeof(Elf32_Sym);

struct RelaEntry {
  std::uint32_t r_offset;
  std::uint32_t r_info;
  std::int32_t r_addend;

  std::uint32_t type() const { return ELF32_R_TYPE(r_info); }
  std::uint32_t symbol_index() const { return ELF32_R_SYM(r_info); }
};

struct SymbolEntry {
  std::uint32_t st_name;
  std::uint32_t st_value;
  std::uint32_t st_size;
  std::uint8_t st_info;
  std::uint8_t st_other;
  std::uint16_t st_shndx;

  unsigned binding() const { return ELF32_ST_BIND(st_info); }
  unsigned type() const { return ELF32_ST_TYPE(st_info); }
};

static_assert(sizeof(RelaEntry) == kRelaSize);
static_assert(sizeof(SymbolEntry) == kSymbolSize);

inline RelaEntry read_rela(const std::uint8_t* at) {
  RelaEntry e;
  std::memcpy(&e, at, sizeof e);
  return e;
}

inline SymbolEntry read_symbol(const std::uint8_t* at) {
  SymbolEntry s;
  std::memcpy(&s, at, sizeof s);
  return s;
}

}  // namespace lodmake
