// Composing and reading the fixed-size records of the module file. Every word
// goes through store_be32/load_be32, so the bytes are big-endian on any host.
#include "format/module_format.h"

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

// The words of the header and of a section entry, each with its place: the
// composers and the readers walk the same list.
template <typename Record>
struct Word {
  std::uint32_t at;
  std::uint32_t Record::*member;
};

constexpr Word<ModuleHeader> kHeaderWords[] = {
    {kHeaderVersion, &ModuleHeader::version},
    {kHeaderArch, &ModuleHeader::arch},
    {kHeaderSectionTableOffset, &ModuleHeader::section_table_offset},
    {kHeaderSectionCount, &ModuleHeader::section_count},
    {kHeaderRelocTableOffset, &ModuleHeader::reloc_table_offset},
    {kHeaderRelocCount, &ModuleHeader::reloc_count},
};

constexpr Word<SectionEntry> kEntryWords[] = {
    {kEntryNameOffset, &SectionEntry::name_offset},
    {kEntryContentOffset, &SectionEntry::content_offset},
    {kEntrySize, &SectionEntry::size},
    {kEntryAlignment, &SectionEntry::alignment},
    {kEntryUnitWidth, &SectionEntry::unit_width},
    {kEntryFlags, &SectionEntry::flags},
};

}  // namespace

void store_module_magic(std::uint8_t* at) {
  std::memcpy(at, kModuleMagic, sizeof kModuleMagic);
}

void store_header_word(std::uint8_t* header, std::uint32_t field_offset, std::uint32_t value) {
  store_be32(header + field_offset, value);
}

void store_module_header(std::uint8_t* at, const ModuleHeader& header) {
  store_module_magic(at);
  for (const auto& word : kHeaderWords) store_be32(at + word.at, header.*word.member);
}

void store_section_entry(std::uint8_t* at, const SectionEntry& entry) {
  for (const auto& word : kEntryWords) store_be32(at + word.at, entry.*word.member);
  store_be32(at + kEntryReserved, 0);
}

ModuleHeader load_module_header(const std::uint8_t* at) {
  ModuleHeader header{};
  for (const auto& word : kHeaderWords) header.*word.member = load_be32(at + word.at);
  return header;
}

SectionEntry load_section_entry(const std::uint8_t* at) {
  SectionEntry entry{};
  for (const auto& word : kEntryWords) entry.*word.member = load_be32(at + word.at);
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
