// Builds module files for the reader and loddump tests from a list of
// sections and records, without the writer: the format's layout places the
// areas, the record composers fill them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/module_format.h"
#include "format/module_layout.h"

namespace module_builder {

struct Section {
  std::optional<std::string> name;  // nullopt: unnamed
  std::uint32_t size = 0;
  std::uint32_t alignment = 0;
  std::uint32_t unit_width = 1;
  std::uint32_t flags = 0;
  std::vector<std::uint8_t> contents;  // empty: the section stores nothing
};

// Lays the module out with the format's layout and composes every record
// at its place; `relocs` become the relocation table.
inline std::vector<std::uint8_t> build(std::uint32_t arch, const std::vector<Section>& sections,
                                       const std::vector<RelocRecord>& relocs = {}) {
  ModuleLayout layout;
  for (const Section& s : sections) {
    ModuleLayout::Section placed;
    placed.name_size = s.name ? static_cast<std::uint32_t>(s.name->size() + 1) : 0;
    placed.content_size = static_cast<std::uint32_t>(s.contents.size());
    placed.alignment = s.alignment;
    layout.add(placed);
  }
  layout.finalize();

  const auto count = static_cast<std::uint32_t>(relocs.size());
  std::vector<std::uint8_t> file(layout.file_size(count), 0);
  store_module_header(file.data(), layout.header(arch, count));
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section& s = sections[i];
    const ModuleLayout::Placed& at = layout.placed(i);
    if (s.name) std::copy(s.name->begin(), s.name->end(), file.begin() + at.name_offset);
    std::copy(s.contents.begin(), s.contents.end(), file.begin() + at.content_offset);
    const SectionEntry entry{static_cast<std::uint32_t>(at.name_offset),
                             static_cast<std::uint32_t>(at.content_offset),
                             s.size,
                             s.alignment,
                             s.unit_width,
                             s.flags};
    store_section_entry(file.data() + layout.entry_offset(i), entry);
  }
  for (std::size_t k = 0; k < relocs.size(); ++k) {
    store_reloc_record(file.data() + layout.reloc_table() + kRelocRecordSize * k, relocs[k]);
  }
  return file;
}

inline std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace module_builder
