/*
 * Places the areas of a module in file order, each offset counted from the end of the area before,
 * and fills in the header from the result.
 */
#include "format/module_layout.h"

void ModuleLayout::finalize() {
  // Zeros first: a section skipped in the loops below keeps offset 0, which stands for no name or
  // no contents.
  placed_.assign(sections_.size(), Placed{});
  std::uint64_t at = kHeaderSize;
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    if (sections_[i].name_size == 0) continue;
    placed_[i].name_offset = at;
    at += sections_[i].name_size;
  }
  names_end_ = at;
  section_table_ = section_table_start(names_end_);
  at = section_table_end();
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    if (sections_[i].content_size == 0) continue;
    placed_[i].content_offset = contents_start(at, sections_[i].alignment);
    at = placed_[i].content_offset + sections_[i].content_size;
  }
  contents_end_ = at;
}

ModuleHeader ModuleLayout::header(std::uint32_t arch, std::uint32_t reloc_count) const {
  ModuleHeader h{};
  h.version = kModuleVersion;
  h.arch = arch;
  h.section_table_offset = static_cast<std::uint32_t>(section_table_);
  h.section_count = static_cast<std::uint32_t>(sections_.size());
  h.reloc_table_offset = static_cast<std::uint32_t>(reloc_table());
  h.reloc_count = reloc_count;
  return h;
}
