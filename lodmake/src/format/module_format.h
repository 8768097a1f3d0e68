// The module file: a 56-byte header, the name area, the section table of
// 28-byte entries, the contents, and the table of 12-byte relocation records.
// Every word is stored big-endian. Each record type is composed here and
// nowhere else.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

constexpr std::uint8_t kModuleMagic[4] = {98, 70, 76, 84};  // the letters b, F, L, T
constexpr std::uint32_t kModuleVersion = 6;
// The arch word of each processor family: kArchOstrel, ...
#define FAMILY(Name, token, machine, arch, ...) constexpr std::uint32_t kArch##Name = arch;
#include "families.def"
#undef FAMILY

constexpr std::uint32_t kHeaderSize = 56;
constexpr std::uint32_t kSectionEntrySize = 28;
constexpr std::uint32_t kRelocRecordSize = 12;
// The largest module: its size, like every offset in it, is a 32-bit word.
constexpr std::uint64_t kModuleMaxBytes = 0xFFFFFFFFu;

// Header field offsets.
constexpr std::uint32_t kHeaderVersion = 4;
constexpr std::uint32_t kHeaderArch = 8;
constexpr std::uint32_t kHeaderSectionTableOffset = 12;
constexpr std::uint32_t kHeaderSectionCount = 16;
constexpr std::uint32_t kHeaderRelocTableOffset = 20;
constexpr std::uint32_t kHeaderRelocCount = 24;

// Byte positions inside a 12-byte relocation record.
constexpr std::uint32_t kRecordOffset = 0;
constexpr std::uint32_t kRecordValue = 4;
constexpr std::uint32_t kRecordReserved = 8;
constexpr std::uint32_t kRecordKind = 9;
constexpr std::uint32_t kRecordBaseSection = 10;
constexpr std::uint32_t kRecordPlaceSection = 11;

// Section entry flags.
constexpr std::uint32_t kSectionFlagExec = 1;
constexpr std::uint32_t kSectionFlagNoBits = 2;

// Unit width code of a section whose address unit is 32 bits wide.
constexpr std::uint32_t kUnitWidth32 = 5;

struct ModuleHeader {
  std::uint32_t version;
  std::uint32_t arch;
  std::uint32_t section_table_offset;
  std::uint32_t section_count;
  std::uint32_t reloc_table_offset;
  std::uint32_t reloc_count;
};

struct SectionEntry {
  std::uint32_t name_offset;
  std::uint32_t content_offset;
  std::uint32_t size;
  std::uint32_t alignment;
  std::uint32_t unit_width;
  std::uint32_t flags;
};

struct RelocRecord {
  std::uint32_t offset;
  std::uint32_t value;
  std::uint8_t kind;
  std::uint8_t base_section;
  std::uint8_t place_section;
};

static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

// A word in big-endian order: one swap of the host's word and one store, not
// four byte stores (the compiler does not merge those in the record loop).
inline void store_be32(std::uint8_t* at, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(at, &v, sizeof v);
}

inline std::uint32_t load_be32(const std::uint8_t* at) {
  std::uint32_t v;
  std::memcpy(&v, at, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}

// Unit width code of a section whose address unit is `unit_bits` wide.
constexpr std::uint32_t unit_width_code(std::int32_t unit_bits) {
  return unit_bits == 32 ? kUnitWidth32 : static_cast<std::uint32_t>(unit_bits) / 8;
}

// Composers: each writes one record's bytes at `at`.
void store_module_magic(std::uint8_t* at);
void store_header_word(std::uint8_t* header, std::uint32_t field_offset, std::uint32_t value);
// The magic and every word of `header`; the reserved words stay as they are.
void store_module_header(std::uint8_t* at, const ModuleHeader& header);
void store_section_entry(std::uint8_t* at, const SectionEntry& entry);
// Inline: the conversion stores a million of these in its loop.
inline void store_reloc_record(std::uint8_t* at, const RelocRecord& record) {
  store_be32(at + kRecordOffset, record.offset);
  store_be32(at + kRecordValue, record.value);
  at[kRecordReserved] = 0;
  at[kRecordKind] = record.kind;
  at[kRecordBaseSection] = record.base_section;
  at[kRecordPlaceSection] = record.place_section;
}

// Readers, the inverse of the composers.
ModuleHeader load_module_header(const std::uint8_t* at);
SectionEntry load_section_entry(const std::uint8_t* at);
RelocRecord load_reloc_record(const std::uint8_t* at);
