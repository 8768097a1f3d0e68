// Composing and reading the fixed-size records of the module file. Every word
// goes through store_be32/load_be32, so the bytes are big-endian on any host.
#include "module_format.h"

#include <cstring>

namespace {

// Word positions inside a 28-byte section entry.
constexpr std::uint32_t kEntryNameOffset = 0;
constexpr std::uint32_t kEntryContentOffset = 4;
constexpr std::uint32_t kEntrySize = 8;
constexpr std::uint32_t kEntryAlignment = 12;
constexpr std::uint32_t kEntryUnitWidth = 16;
constexpr std::uint32_t kEntryFlags = 20;
constexpr std::uint32_t kEntryReserved = 24;

// Byte positions inside a 12-byte relocation record.
constexpr std::uint32_t kRecordOffset = 0;
constexpr std::uint32_t kRecordValue = 4;
constexpr std::uint32_t kRecordReserved = 8;
constexpr std::uint32_t kRecordKind = 9;
constexpr std::uint32_t kRecordBaseSection = 10;
constexpr std::uint32_t kRecordPlaceSection = 11;

}  // namespace

void store_module_magic(std::uint8_t* at) {
  std::memcpy(at, kModuleMagic, sizeof kModuleMagic);
}

void store_header_word(std::uint8_t* header, std::uint32_t field_offset, std::uint32_t value) {
  store_be32(header + field_offset, value);
}

void store_section_entry(std::uint8_t* at, const SectionEntry& entry) {
  store_be32(at + kEntryNameOffset, entry.name_offset);
  store_be32(at + kEntryContentOffset, entry.content_offset);
  store_be32(at + kEntrySize, entry.size);
  store_be32(at + kEntryAlignment, entry.alignment);
  store_be32(at + kEntryUnitWidth, entry.unit_width);
  store_be32(at + kEntryFlags, entry.flags);
  store_be32(at + kEntryReserved, 0);
}

void store_reloc_record(std::uint8_t* at, const RelocRecord& record) {
  store_be32(at + kRecordOffset, record.offset);
  store_be32(at + kRecordValue, record.value);
  at[kRecordReserved] = 0;
  at[kRecordKind] = record.kind;
  at[kRecordBaseSection] = record.base_section;
  at[kRecordPlaceSection] = record.place_section;
}

ModuleHeader load_module_header(const std::uint8_t* at) {
  ModuleHeader header{};
  header.version = load_be32(at + kHeaderVersion);
  header.arch = load_be32(at + kHeaderArch);
  header.section_table_offset = load_be32(at + kHeaderSectionTableOffset);
  header.section_count = load_be32(at + kHeaderSectionCount);
  header.reloc_table_offset = load_be32(at + kHeaderRelocTableOffset);
  header.reloc_count = load_be32(at + kHeaderRelocCount);
  return header;
}

SectionEntry load_section_entry(const std::uint8_t* at) {
  SectionEntry entry{};
  entry.name_offset = load_be32(at + kEntryNameOffset);
  entry.content_offset = load_be32(at + kEntryContentOffset);
  entry.size = load_be32(at + kEntrySize);
  entry.alignment = load_be32(at + kEntryAlignment);
  entry.unit_width = load_be32(at + kEntryUnitWidth);
  entry.flags = load_be32(at + kEntryFlags);
  return entry;
}

RelocRecord load_reloc_record(const std::uint8_t* at) {
  RelocRecord record{};
  record.offset = load_be32(at + kRecordOffset);
  record.value = load_be32(at + kRecordValue);
  record.kind = at[kRecordKind];
  record.base_section = at[kRecordBaseSection];
  record.place_section = at[kRecordPlaceSection];
  return record;
}
