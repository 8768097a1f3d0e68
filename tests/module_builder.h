// Builds module files by hand for the reader and loddump tests, laid out
// area by area with the record composers, independently of the writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "module_format.h"

namespace module_builder {

struct Section {
  std::optional<std::string> name;  // nullopt: unnamed
  std::uint32_t size = 0;
  std::uint32_t alignment = 0;
  std::uint32_t unit_width = 1;
  std::uint32_t flags = 0;
  std::vector<std::uint8_t> contents;  // empty: the section stores nothing
};

inline std::uint32_t round_up(std::uint32_t value, std::uint32_t step) {
  return (value + step - 1) / step * step;
}

inline std::vector<std::uint8_t> build(std::uint32_t arch, const std::vector<Section>& sections,
                                       const std::vector<RelocRecord>& relocs = {}) {
  std::vector<std::uint8_t> file(kHeaderSize, 0);
  std::vector<std::uint32_t> name_offsets;
  for (const Section& s : sections) {
    if (!s.name) {
      name_offsets.push_back(0);
      continue;
    }
    name_offsets.push_back(static_cast<std::uint32_t>(file.size()));
    file.insert(file.end(), s.name->begin(), s.name->end());
    file.push_back(0);
  }
  file.resize(round_up(static_cast<std::uint32_t>(file.size()), 4), 0);
  const auto table = static_cast<std::uint32_t>(file.size());
  file.resize(table + kSectionEntrySize * sections.size(), 0);

  std::vector<SectionEntry> entries;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section& s = sections[i];
    SectionEntry e{name_offsets[i], 0, s.size, s.alignment, s.unit_width, s.flags};
    if (!s.contents.empty()) {
      const std::uint32_t align = s.alignment > 4 ? s.alignment : 4;
      file.resize(round_up(static_cast<std::uint32_t>(file.size()), align), 0);
      e.content_offset = static_cast<std::uint32_t>(file.size());
      file.insert(file.end(), s.contents.begin(), s.contents.end());
    }
    entries.push_back(e);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    store_section_entry(file.data() + table + kSectionEntrySize * i, entries[i]);
  }

  file.resize(round_up(static_cast<std::uint32_t>(file.size()), 4), 0);
  const auto reloc_table = static_cast<std::uint32_t>(file.size());
  file.resize(reloc_table + kRelocRecordSize * relocs.size(), 0);
  for (std::size_t k = 0; k < relocs.size(); ++k) {
    store_reloc_record(file.data() + reloc_table + kRelocRecordSize * k, relocs[k]);
  }

  store_module_magic(file.data());
  store_header_word(file.data(), kHeaderVersion, kModuleVersion);
  store_header_word(file.data(), kHeaderArch, arch);
  store_header_word(file.data(), kHeaderSectionTableOffset, table);
  store_header_word(file.data(), kHeaderSectionCount, static_cast<std::uint32_t>(sections.size()));
  store_header_word(file.data(), kHeaderRelocTableOffset, reloc_table);
  store_header_word(file.data(), kHeaderRelocCount, static_cast<std::uint32_t>(relocs.size()));
  return file;
}

inline std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace module_builder
