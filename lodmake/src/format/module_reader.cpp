#include "format/module_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "families.h"
#include "format/module_layout.h"
#include "kel/kel_text.h"

namespace module_reader {

namespace {

constexpr std::uint32_t kHeaderReservedStart = 28;

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string dec(std::uint64_t value) {
  return std::to_string(value);
}

class Problems {
 public:
  void add(std::string message) { list_.push_back(std::move(message)); }

  // Reports the first non-zero byte of [from, to) clipped to the file.
  void expect_zero_fill(std::span<const std::uint8_t> bytes, std::uint64_t from, std::uint64_t to,
                        const std::string& area) {
    to = std::min<std::uint64_t>(to, bytes.size());
    for (std::uint64_t at = from; at < to; ++at) {
      if (bytes[at] != 0) {
        add(area + ": byte at " + hex(at) + " is " + hex(bytes[at]) + ", expected 0");
        return;
      }
    }
  }

  std::vector<std::string> take() { return std::move(list_); }

 private:
  std::vector<std::string> list_;
};

void check_header(const ModuleFile& module, Problems& problems) {
  const ModuleHeader& h = module.header;
  if (!std::equal(module.magic.begin(), module.magic.end(), kModuleMagic)) {
    std::string shown;
    for (std::uint8_t b : module.magic) shown += (shown.empty() ? "" : " ") + hex(b);
    problems.add("header: magic is " + shown + ", expected 0x62 0x46 0x4c 0x54 (\"bFLT\")");
  }
  if (h.version != kModuleVersion) {
    problems.add("header: version is " + dec(h.version) + ", expected " + dec(kModuleVersion));
  }
  if (families::by_arch(h.arch) == nullptr) {
    problems.add("header: arch is " + dec(h.arch) + ", expected " +
                 families::listed([](const families::FamilyRow& f) {
                   return dec(f.arch) + " (" + f.display + ")";
                 }));
  }
  for (std::size_t i = 0; i < module.header_reserved.size(); ++i) {
    if (module.header_reserved[i] != 0) {
      problems.add("header: reserved word " + dec(i) + " (offset " +
                   hex(kHeaderReservedStart + 4 * i) + ") is " + hex(module.header_reserved[i]) +
                   ", expected 0");
    }
  }
  if (h.section_table_offset % 4 != 0) {
    problems.add("header: section_table_offset " + hex(h.section_table_offset) +
                 " is not a multiple of 4");
  }
  if (h.section_table_offset < kHeaderSize) {
    problems.add("header: section_table_offset " + hex(h.section_table_offset) +
                 " lies inside the header");
  }
  if (!module.section_table_complete) {
    const std::uint64_t end =
        std::uint64_t{h.section_table_offset} + std::uint64_t{kSectionEntrySize} * h.section_count;
    problems.add("header: section table at " + hex(h.section_table_offset) + " of " +
                 dec(h.section_count) + " entries ends at " + hex(end) +
                 ", past the end of the file (" + dec(module.bytes.size()) + " bytes)");
  }
  if (h.reloc_table_offset % 4 != 0) {
    problems.add("header: reloc_table_offset " + hex(h.reloc_table_offset) +
                 " is not a multiple of 4");
  }
}

// Names follow one another from the end of the header in table order; the
// section table starts at the next multiple of 4 after the last one.
void check_names(const ModuleFile& module, Problems& problems) {
  const std::uint64_t table = module.header.section_table_offset;
  std::uint64_t cursor = kHeaderSize;
  for (const ModuleSection& s : module.sections) {
    if (!s.has_name) continue;
    const std::string who = describe_section(module, s.ordinal);
    if (s.entry.name_offset != cursor) {
      problems.add(who + ": name_offset " + hex(s.entry.name_offset) + ", expected " + hex(cursor) +
                   " (names follow one another in table order from " + hex(kHeaderSize) + ")");
    }
    if (!s.name_readable) {
      problems.add(who + ": name at name_offset " + hex(s.entry.name_offset) +
                   " is not a NUL-terminated text inside the file");
      continue;
    }
    const std::uint64_t end = std::uint64_t{s.entry.name_offset} + s.name.size() + 1;
    if (end > table) {
      problems.add(who + ": name at " + hex(s.entry.name_offset) + " ends at " + hex(end) +
                   ", past the start of the section table at " + hex(table));
    }
    cursor = end;
  }
  const std::uint64_t expected = section_table_start(cursor);
  if (table != expected) {
    problems.add("header: section_table_offset " + hex(table) + ", expected " + hex(expected) +
                 " (end of the name area " + hex(cursor) + " raised to a multiple of 4)");
  }
  problems.expect_zero_fill(module.bytes, cursor, table, "fill after the name area");
}

void check_entries(const ModuleFile& module, Problems& problems) {
  for (const ModuleSection& s : module.sections) {
    const std::string who = describe_section(module, s.ordinal);
    const SectionEntry& e = s.entry;
    if (s.reserved != 0) {
      problems.add(who + ": reserved word is " + hex(s.reserved) + ", expected 0");
    }
    if (e.flags > kSectionFlagNoBits) {
      problems.add(who + ": flags " + hex(e.flags) + " are not 0, 1 (exec) or 2 (nobits)");
    }
    if (!valid_alignment(e.alignment)) {
      problems.add(who + ": alignment " + dec(e.alignment) + " is not a power of two");
    }
    if (!valid_unit_width_code(e.unit_width)) {
      problems.add(who + ": unit_width code " + dec(e.unit_width) +
                   " is not a valid code (0 to 15 except 4; 5 means 32-bit units)");
    }
  }
}

// Walks the stored contents in table order; returns the end of the last area
// (the section table when nothing is stored) and names it in `last_area`.
std::uint64_t check_contents(const ModuleFile& module, Problems& problems, std::string& last_area) {
  const std::uint64_t file_size = module.bytes.size();
  std::uint64_t cursor = std::uint64_t{module.header.section_table_offset} +
                         std::uint64_t{kSectionEntrySize} * module.header.section_count;
  last_area = "the section table";
  for (const ModuleSection& s : module.sections) {
    const SectionEntry& e = s.entry;
    if (e.content_offset == 0) continue;
    const std::string who = describe_section(module, s.ordinal);
    if (e.flags == kSectionFlagNoBits) {
      problems.add(who + ": nobits section has content_offset " + hex(e.content_offset) +
                   ", expected 0");
    }
    if (e.size == 0) {
      problems.add(who + ": empty section has content_offset " + hex(e.content_offset) +
                   ", expected 0");
    }
    const std::uint64_t align = contents_alignment(e.alignment);
    const bool aligned = e.content_offset % align == 0;
    if (!aligned) {
      problems.add(who + ": content_offset " + hex(e.content_offset) + " is not a multiple of " +
                   dec(align));
    }
    if (e.content_offset < cursor) {
      problems.add(who + ": contents at " + hex(e.content_offset) + " overlap " + last_area +
                   ", which ends at " + hex(cursor));
    } else {
      const std::uint64_t expected = contents_start(cursor, e.alignment);
      if (aligned && e.content_offset != expected) {
        problems.add(who + ": contents at " + hex(e.content_offset) + " leave a gap after " +
                     last_area + ", which ends at " + hex(cursor) + "; expected " + hex(expected));
      }
      problems.expect_zero_fill(module.bytes, cursor, e.content_offset,
                                "fill before the contents of " + who);
    }
    const std::uint64_t end = std::uint64_t{e.content_offset} + e.size;
    if (end > file_size) {
      problems.add(who + ": contents " + hex(e.content_offset) + " to " + hex(end) +
                   " run past the end of the file (" + dec(file_size) + " bytes)");
    }
    if (end > cursor) {
      cursor = end;
      last_area = "the contents of " + who;
    }
  }
  return cursor;
}

void check_relocs(const ModuleFile& module, Problems& problems) {
  const std::uint32_t count = module.header.section_count;
  for (std::size_t k = 0; k < module.relocs.size(); ++k) {
    const ModuleReloc& r = module.relocs[k];
    const std::string who = "relocation " + dec(k);
    if (r.reserved != 0) {
      problems.add(who + ": reserved byte 8 is " + hex(r.reserved) + ", expected 0");
    }
    if (r.record.base_section != 0 && r.record.base_section >= count) {
      problems.add(who + ": base_section " + dec(r.record.base_section) +
                   " is not a section ordinal (section_count " + dec(count) + ")");
    }
    if (r.record.place_section >= count) {
      problems.add(who + ": place_section " + dec(r.record.place_section) +
                   " is not a section ordinal (section_count " + dec(count) + ")");
    }
  }
}

}  // namespace

const char* arch_name(std::uint32_t arch) {
  const families::FamilyRow* family = families::by_arch(arch);
  return family != nullptr ? family->display : "unknown";
}

std::uint32_t unit_bits_of_code(std::uint32_t code) {
  return code == kUnitWidth32 ? 32 : code * 8;
}

bool valid_unit_width_code(std::uint32_t code) {
  return code <= 15 && code != 4;
}

std::string describe_section(const ModuleFile& module, std::uint32_t ordinal) {
  std::string text = "section " + dec(ordinal);
  if (ordinal >= module.sections.size()) return text;
  const ModuleSection& s = module.sections[ordinal];
  if (!s.has_name) return text + " " + kUnnamedSection;
  if (!s.name_readable) return text;
  return text + " (" + kel::shown(s.name) + ")";
}

namespace {

// How many of the `count` records of `size` bytes announced at `offset` lie
// wholly inside a file of `file_size` bytes.
std::uint64_t records_in_file(std::uint64_t offset, std::uint64_t count, std::uint64_t size,
                              std::uint64_t file_size) {
  const std::uint64_t room = offset >= file_size ? 0 : (file_size - offset) / size;
  return std::min(count, room);
}

}  // namespace

ModuleFile parse_module(std::span<const std::uint8_t> bytes) {
  ModuleFile module;
  module.bytes = bytes;
  const std::uint64_t file_size = bytes.size();
  if (file_size < kHeaderSize) return module;

  module.header_complete = true;
  std::copy_n(bytes.begin(), module.magic.size(), module.magic.begin());
  module.header = load_module_header(bytes.data());
  for (std::size_t i = 0; i < module.header_reserved.size(); ++i) {
    module.header_reserved[i] = load_be32(bytes.data() + kHeaderReservedStart + 4 * i);
  }

  const ModuleHeader& h = module.header;
  const std::uint64_t table = h.section_table_offset;
  const std::uint64_t entry_count =
      records_in_file(table, h.section_count, kSectionEntrySize, file_size);
  module.section_table_complete = entry_count == h.section_count;
  module.sections.reserve(entry_count);
  for (std::uint64_t i = 0; i < entry_count; ++i) {
    const std::uint8_t* at = bytes.data() + table + i * kSectionEntrySize;
    ModuleSection s;
    s.ordinal = static_cast<std::uint32_t>(i);
    s.entry = load_section_entry(at);
    s.reserved = load_be32(at + kSectionEntrySize - 4);
    if (s.entry.name_offset != 0) {
      s.has_name = true;
      if (s.entry.name_offset < file_size) {
        const std::uint8_t* start = bytes.data() + s.entry.name_offset;
        const void* nul = std::memchr(start, 0, file_size - s.entry.name_offset);
        if (nul) {
          s.name_readable = true;
          s.name.assign(reinterpret_cast<const char*>(start),
                        static_cast<const std::uint8_t*>(nul) - start);
        }
      }
    }
    if (s.entry.content_offset != 0 &&
        std::uint64_t{s.entry.content_offset} + s.entry.size <= file_size) {
      s.contents_in_file = true;
      s.contents = bytes.subspan(s.entry.content_offset, s.entry.size);
    }
    module.sections.push_back(std::move(s));
  }

  const std::uint64_t relocs = h.reloc_table_offset;
  const std::uint64_t record_count =
      records_in_file(relocs, h.reloc_count, kRelocRecordSize, file_size);
  module.reloc_table_complete = record_count == h.reloc_count;
  module.relocs.reserve(record_count);
  for (std::uint64_t k = 0; k < record_count; ++k) {
    const std::uint8_t* at = bytes.data() + relocs + k * kRelocRecordSize;
    module.relocs.push_back(ModuleReloc{load_reloc_record(at), at[8]});
  }
  return module;
}

std::vector<std::string> check_module(const ModuleFile& module) {
  Problems problems;
  const std::uint64_t file_size = module.bytes.size();
  if (!module.header_complete) {
    problems.add("file: " + dec(file_size) + " bytes, shorter than the " + dec(kHeaderSize) +
                 "-byte header");
    return problems.take();
  }
  check_header(module, problems);
  check_names(module, problems);
  check_entries(module, problems);

  const ModuleHeader& h = module.header;
  if (module.section_table_complete) {
    std::string last_area;
    const std::uint64_t end = check_contents(module, problems, last_area);
    const std::uint64_t expected = reloc_table_start(end);
    if (h.reloc_table_offset != expected) {
      problems.add("header: reloc_table_offset " + hex(h.reloc_table_offset) + ", expected " +
                   hex(expected) + " (end of " + last_area + " at " + hex(end) +
                   " raised to a multiple of 4)");
    }
    problems.expect_zero_fill(module.bytes, end, h.reloc_table_offset,
                              "fill before the relocation table");
  }

  const std::uint64_t expected_size =
      std::uint64_t{h.reloc_table_offset} + std::uint64_t{kRelocRecordSize} * h.reloc_count;
  if (file_size != expected_size) {
    problems.add("file: " + dec(file_size) + " bytes, expected " + dec(expected_size) +
                 " (reloc_table_offset " + hex(h.reloc_table_offset) + " + 12 * " +
                 dec(h.reloc_count) + " records)" +
                 (file_size < expected_size ? "; the file is truncated" : ""));
  }
  check_relocs(module, problems);
  return problems.take();
}

std::vector<std::string> check_module(std::span<const std::uint8_t> bytes) {
  return check_module(parse_module(bytes));
}

}  // namespace module_reader
