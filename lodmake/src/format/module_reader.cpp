/*
 * Reads a module file into a ModuleFile and checks it against the placing rules of the layout
 * functions. parse_module takes in the header, the section entries and the names, cuts the
 * announced counts down to what the file holds, and passes no judgement. check_module then walks
 * the parsed module and reports each departure from the format as one text. Section contents and
 * relocation records are fetched later through module.source, by read_contents, for_each_window
 * and RelocReader, so the source has to live as long as the module is used.
 */
#include "format/module_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "families.h"
#include "format/module_layout.h"
#include "kel/kel_text.h"

namespace module_reader {

namespace {

// The reserved words follow the reloc_count word at 24 and run to the end of the header: 28 + 7 *
// 4 = 56.
constexpr std::uint32_t kHeaderReservedStart = 28;

std::string hex(std::uint64_t value) {
  // The longest text is "0x", 16 digits and the NUL, 19 bytes in all.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string dec(std::uint64_t value) {
  return std::to_string(value);
}

// Passes each problem on at once and counts it. It keeps a reference to the callback, not a copy,
// so the callback must outlive it.
class Problems {
 public:
  explicit Problems(const std::function<void(const std::string&)>& report) : report_(report) {}

  void add(const std::string& message) {
    report_(message);
    ++count_;
  }

  // Reports the first non-zero byte of [from, to) clipped to the file.
  void expect_zero_fill(const ModuleFile& module, std::uint64_t from, std::uint64_t to,
                        const std::string& area) {
    // The bounds come from header and entry words that may point anywhere; without the cut a wrong
    // offset would ask the source for bytes past its end.
    to = std::min<std::uint64_t>(to, module.size);
    if (from >= to) return;
    bool found = false;
    for_each_window(
        module, from, to - from, [&](std::uint64_t at, std::span<const std::uint8_t> bytes) {
          // The visitor has no way to stop the walk, so windows after the first hit are still read
          // but passed over. One area thus gives at most one problem.
          if (found) return;
          const auto nonzero =
              std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
          if (nonzero == bytes.end()) return;
          found = true;
          // `at` counts from the start of the area, not of the file: with from = 60, a first
          // window at 0 and the second byte non-zero, the place is 61, shown as 0x3d.
          const std::uint64_t where =
              from + at + static_cast<std::uint64_t>(nonzero - bytes.begin());
          add(area + ": byte at " + hex(where) + " is " + hex(*nonzero) + ", expected 0");
        });
  }

  std::size_t count() const { return count_; }

 private:
  const std::function<void(const std::string&)>& report_;
  std::size_t count_ = 0;
};

// Checks the header words mostly by themselves. Whether the two tables lie exactly where the names
// and contents put them is left to check_names and check_module.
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
    // Summed in 64 bits, since the offset and the count are full 32-bit words and their end can
    // lie beyond 32 bits.
    const std::uint64_t end =
        std::uint64_t{h.section_table_offset} + std::uint64_t{kSectionEntrySize} * h.section_count;
    problems.add("header: section table at " + hex(h.section_table_offset) + " of " +
                 dec(h.section_count) + " entries ends at " + hex(end) +
                 ", past the end of the file (" + dec(module.size) + " bytes)");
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
    // An unnamed section takes no room in the name area, so the cursor stays where it is.
    if (!s.has_name) continue;
    const std::string who = describe_section(module, s.ordinal);
    if (s.entry.name_offset != cursor) {
      problems.add(who + ": name_offset " + hex(s.entry.name_offset) + ", expected " + hex(cursor) +
                   " (names follow one another in table order from " + hex(kHeaderSize) + ")");
    }
    if (!s.name_readable) {
      problems.add(who + ": name at name_offset " + hex(s.entry.name_offset) +
                   " is not a NUL-terminated text inside the file");
      // Without a NUL the name has no known end, so the cursor stays and the next name is compared
      // with the same expected offset.
      continue;
    }
    // The 1 is for the NUL: a name of 5 letters at 56 ends at 62, and the section table is then
    // expected at 64.
    const std::uint64_t end = std::uint64_t{s.entry.name_offset} + s.name.size() + 1;
    if (end > table) {
      problems.add(who + ": name at " + hex(s.entry.name_offset) + " ends at " + hex(end) +
                   ", past the start of the section table at " + hex(table));
    }
    // Goes on from where this name really ends, not from where it was expected, so one misplaced
    // name doesn't make all the later ones wrong too.
    cursor = end;
  }
  const std::uint64_t expected = section_table_start(cursor);
  if (table != expected) {
    problems.add("header: section_table_offset " + hex(table) + ", expected " + hex(expected) +
                 " (end of the name area " + hex(cursor) + " raised to a multiple of 4)");
  }
  // When the names run past the table the range is empty and nothing is read.
  problems.expect_zero_fill(module, cursor, table, "fill after the name area");
}

void check_entries(const ModuleFile& module, Problems& problems) {
  for (const ModuleSection& s : module.sections) {
    const std::string who = describe_section(module, s.ordinal);
    const SectionEntry& e = s.entry;
    if (s.reserved != 0) {
      problems.add(who + ": reserved word is " + hex(s.reserved) + ", expected 0");
    }
    // The flags are alternatives, not a free mix: exec and nobits together make 3, which is
    // refused here.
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
  // Needs a complete section table: the cursor starts at the table's announced end, and
  // module.sections must hold every entry for the walk to mean anything.
  const std::uint64_t file_size = module.size;
  std::uint64_t cursor = std::uint64_t{module.header.section_table_offset} +
                         std::uint64_t{kSectionEntrySize} * module.header.section_count;
  last_area = "the section table";
  for (const ModuleSection& s : module.sections) {
    const SectionEntry& e = s.entry;
    // Offset 0 means nothing is stored, as for nobits and empty sections; their size takes no room
    // in the file.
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
      // A misaligned offset has been reported above and could never equal the expected one, so it
      // isn't reported a second time as a gap. With the cursor at 200 and alignment 16, contents
      // at 208 pass, while 224 leaves a gap.
      if (aligned && e.content_offset != expected) {
        problems.add(who + ": contents at " + hex(e.content_offset) + " leave a gap after " +
                     last_area + ", which ends at " + hex(cursor) + "; expected " + hex(expected));
      }
      // The bytes between the areas are checked even when the gap is too wide, and must still be
      // zero.
      problems.expect_zero_fill(module, cursor, e.content_offset,
                                "fill before the contents of " + who);
    }
    const std::uint64_t end = std::uint64_t{e.content_offset} + e.size;
    if (end > file_size) {
      problems.add(who + ": contents " + hex(e.content_offset) + " to " + hex(end) +
                   " run past the end of the file (" + dec(file_size) + " bytes)");
    }
    // The cursor never moves back. Contents lying inside an earlier area leave both it and
    // last_area alone, so later sections are still measured against the furthest end so far.
    if (end > cursor) {
      cursor = end;
      last_area = "the contents of " + who;
    }
  }
  return cursor;
}

void check_relocs(const ModuleFile& module, Problems& problems) {
  // Ordinals are held against the announced count, not against the entries that could be read, so
  // a cut-off table doesn't turn good ordinals into problems.
  const std::uint32_t count = module.header.section_count;
  RelocReader reader(module);
  ModuleReloc r;
  std::uint64_t k = 0;
  while (reader.next(r, k)) {
    // Good records leave here before any text is built, which matters in a table that can be very
    // long. Base section 0 passes even when the module has no sections; a place section must
    // always exist.
    if (r.reserved == 0 && r.record.place_section < count &&
        (r.record.base_section == 0 || r.record.base_section < count)) {
      continue;
    }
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

// The inverse of unit_width_code: code 2 gives 16 bits, code 3 gives 24, and code 5 stands for 32
// instead of 40.
std::uint32_t unit_bits_of_code(std::uint32_t code) {
  return code == kUnitWidth32 ? 32 : code * 8;
}

bool valid_unit_width_code(std::uint32_t code) {
  // Code 4 would come to 4 * 8 = 32 bits, the width that code 5 already stands for, so each width
  // has one code.
  return code <= 15 && code != 4;
}

// Works for any ordinal, also one without an entry, and for names that couldn't be read; in both
// cases the text is just the number. The checks can therefore call it before they know whether the
// name is good.
std::string describe_section(const ModuleFile& module, std::uint32_t ordinal) {
  std::string text = "section " + dec(ordinal);
  if (ordinal >= module.sections.size()) return text;
  const ModuleSection& s = module.sections[ordinal];
  if (!s.has_name) return text + " " + kUnnamedSection;
  if (!s.name_readable) return text;
  return text + " (" + referenced_name(s.name) + ")";
}

std::string referenced_name(std::string_view name) {
  // The limit applies to the bytes of the name itself, before kel::shown turns them into text; the
  // dots are added when something was dropped.
  const std::size_t kept = kel::cut_length(name, kReferenceNameBytes);
  std::string text = kel::shown(name.substr(0, kept));
  if (kept < name.size()) text += "...";
  return text;
}

void MemorySource::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // Compares with the room left instead of adding offset and size, which could wrap. The first
  // test keeps the subtraction from going below zero. Of 100 bytes, 8 at offset 96 are refused
  // because 4 are left; 0 bytes at offset 100 are fine.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
    throw ReadError("read past the end of the bytes");
  }
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
}

RelocReader::RelocReader(const ModuleFile& module) : module_(module) {}

// Hands out the records in table order and reads them from the source a window at a time. At the
// end it returns false and leaves `reloc` and `index` as they were. The limit is reloc_records,
// the records that lie wholly in the file, not the count in the header.
bool RelocReader::next(ModuleReloc& reloc, std::uint64_t& index) {
  if (next_ >= module_.reloc_records) return false;
  if (next_ >= window_first_ + window_count_) {
    // The window starts at the record wanted now. If a window held 100 records and the table 250,
    // the fills would start at 0, 100 and 200, the last with 50 records.
    window_first_ = next_;
    window_count_ = static_cast<std::size_t>(
        std::min<std::uint64_t>(kWindowRecords, module_.reloc_records - next_));
    window_.resize(window_count_ * kRelocRecordSize);
    module_.source->read(module_.header.reloc_table_offset + window_first_ * kRelocRecordSize,
                         window_);
  }
  const std::uint8_t* at = window_.data() + (next_ - window_first_) * kRelocRecordSize;
  // Byte 8 is the reserved one; load_reloc_record leaves it out, so it is taken along here for
  // check_relocs.
  reloc = ModuleReloc{load_reloc_record(at), at[8]};
  index = next_++;
  return true;
}

void for_each_reloc(const ModuleFile& module,
                    const std::function<void(std::uint64_t, const ModuleReloc&)>& visit) {
  RelocReader reader(module);
  ModuleReloc r;
  std::uint64_t k = 0;
  while (reader.next(r, k)) visit(k, r);
}

std::vector<ModuleReloc> read_relocs(const ModuleFile& module) {
  std::vector<ModuleReloc> out;
  // parse_module has cut this count to what fits in the file, so a huge count in the header can't
  // ask for a huge allocation.
  out.reserve(module.reloc_records);
  for_each_reloc(module, [&](std::uint64_t, const ModuleReloc& r) { out.push_back(r); });
  return out;
}

void for_each_window(const ModuleFile& module, std::uint64_t offset, std::uint64_t length,
                     const std::function<void(std::uint64_t, std::span<const std::uint8_t>)>& visit,
                     std::size_t window) {
  // One buffer serves all the windows, so a span given to `visit` holds its bytes only until that
  // call returns. `window` must be above 0, or the loop would not advance. A length of 10 with a
  // window of 4 gives visits at 0, 4 and 8, the last with 2 bytes; a length of 0 gives none.
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(window, length)));
  for (std::uint64_t at = 0; at < length;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(window, length - at));
    const std::span<std::uint8_t> part(buffer.data(), n);
    module.source->read(offset + at, part);
    visit(at, part);
    at += n;
  }
}

std::vector<std::uint8_t> read_contents(const ModuleFile& module, const ModuleSection& section) {
  std::vector<std::uint8_t> out;
  // An empty result means either that nothing is stored or that the contents run past the end of
  // the file; contents_in_file tells these apart from a stored section of size 0.
  if (!section.contents_in_file) return out;
  out.resize(section.entry.size);
  module.source->read(section.entry.content_offset, out);
  return out;
}

namespace {

// How many of the `count` records of `size` bytes announced at `offset` lie
// wholly inside a file of `file_size` bytes.
std::uint64_t records_in_file(std::uint64_t offset, std::uint64_t count, std::uint64_t size,
                              std::uint64_t file_size) {
  // An offset at or past the end leaves no room, and the subtraction can't wrap. With 5 entries of
  // 28 bytes announced at 100 in a file of 200 bytes, 100 / 28 leaves 3.
  const std::uint64_t room = offset >= file_size ? 0 : (file_size - offset) / size;
  return std::min(count, room);
}

}  // namespace

namespace {

// Where each entry's name lies in the store and how long it is. Names are
// found in order of their offsets, so that a name that starts inside one
// already read (the same name, or its tail) is a view of it: every byte of
// the file is read at most once, however many entries point into a name.
void read_names(ModuleFile& module) {
  struct Wanted {
    std::uint32_t offset;
    std::uint32_t section;
  };
  std::vector<Wanted> wanted;
  for (const ModuleSection& s : module.sections) {
    // A name that starts past the end of the file is never looked for and stays unreadable.
    if (s.has_name && s.entry.name_offset < module.size) {
      wanted.push_back(Wanted{s.entry.name_offset, s.ordinal});
    }
  }
  std::sort(wanted.begin(), wanted.end(),
            [](const Wanted& a, const Wanted& b) { return a.offset < b.offset; });

  // Places are kept as positions, since module.names may move in memory while it grows.
  struct Found {
    std::size_t at = 0;  // in the store
    std::size_t length = 0;
    bool readable = false;
  };
  std::vector<Found> found(module.sections.size());
  // The name read last: [run_start, run_end) of the file, stored from
  // run_store; run_end is its NUL, or the end of the file when it has none.
  std::uint64_t run_start = 0;
  std::uint64_t run_end = 0;
  std::size_t run_store = 0;
  bool run_terminated = false;
  bool have_run = false;
  std::vector<std::uint8_t> chunk;
  for (const Wanted& w : wanted) {
    // An offset up to run_end falls inside the name read last. If that name is 9 letters at 60
    // with its NUL at 69, offset 64 gives its last 5 letters and offset 69 an empty name; offset
    // 70 starts a new read.
    if (!have_run || w.offset > run_end) {
      have_run = true;
      run_start = w.offset;
      run_store = module.names.size();
      run_terminated = false;
      // Stays at the end of the file when no NUL turns up. Each later offset then falls inside
      // this run and is skipped without reading the rest of the file again.
      run_end = module.size;
      for (std::uint64_t at = run_start; at < module.size && !run_terminated;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(4096, module.size - at));
        chunk.resize(n);
        module.source->read(at, chunk);
        const auto nul = std::find(chunk.begin(), chunk.end(), std::uint8_t{0});
        // The NUL is not stored, so names stand in the store without a separator and are told
        // apart by their lengths alone.
        module.names.insert(module.names.end(), chunk.begin(), nul);
        if (nul != chunk.end()) {
          run_terminated = true;
          run_end = at + static_cast<std::uint64_t>(nul - chunk.begin());
        }
        at += n;
      }
      if (!run_terminated) module.names.resize(run_store);  // no name here, nor after
    }
    if (!run_terminated) continue;
    Found& f = found[w.section];
    f.readable = true;
    f.at = run_store + static_cast<std::size_t>(w.offset - run_start);
    f.length = static_cast<std::size_t>(run_end - w.offset);
  }
  // The views are made last, when the store has stopped growing; made earlier, they could point
  // into memory it has given up.
  for (ModuleSection& s : module.sections) {
    const Found& f = found[s.ordinal];
    if (!f.readable) continue;
    s.name_readable = true;
    s.name = std::string_view(module.names.data() + f.at, f.length);
  }
}

}  // namespace

// Keeps a pointer to `source`, which must outlive the module. Wrong values are kept as found for
// check_module to report; a file shorter than the header comes back with header_complete unset and
// nothing but its size and source filled in.
ModuleFile parse_module(const ByteSource& source) {
  ModuleFile module;
  module.source = &source;
  module.size = source.size();
  const std::uint64_t file_size = module.size;
  if (file_size < kHeaderSize) return module;

  module.header_complete = true;
  std::array<std::uint8_t, kHeaderSize> head{};
  source.read(0, head);
  std::copy_n(head.begin(), module.magic.size(), module.magic.begin());
  module.header = load_module_header(head.data());
  for (std::size_t i = 0; i < module.header_reserved.size(); ++i) {
    module.header_reserved[i] = load_be32(head.data() + kHeaderReservedStart + 4 * i);
  }

  const ModuleHeader& h = module.header;
  const std::uint64_t table = h.section_table_offset;
  const std::uint64_t entry_count =
      records_in_file(table, h.section_count, kSectionEntrySize, file_size);
  // With 4 sections announced and room for 3, `sections` holds 3 entries and this is false.
  module.section_table_complete = entry_count == h.section_count;
  module.sections.reserve(entry_count);
  std::vector<std::uint8_t> window;
  constexpr std::uint64_t kWindowEntries = 2048;
  for (std::uint64_t first = 0; first < entry_count; first += kWindowEntries) {
    const std::uint64_t n = std::min(kWindowEntries, entry_count - first);
    window.resize(n * kSectionEntrySize);
    source.read(table + first * kSectionEntrySize, window);
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint8_t* at = window.data() + i * kSectionEntrySize;
      ModuleSection s;
      s.ordinal = static_cast<std::uint32_t>(first + i);
      s.entry = load_section_entry(at);
      // The last word of the entry, at 24, which load_section_entry does not return.
      s.reserved = load_be32(at + kSectionEntrySize - 4);
      s.has_name = s.entry.name_offset != 0;
      // Widened to 64 bits because the sum can pass 32: 0xfffffff0 + 0x20 would wrap to 0x10 and
      // look as if it fitted.
      s.contents_in_file = s.entry.content_offset != 0 &&
                           std::uint64_t{s.entry.content_offset} + s.entry.size <= file_size;
      module.sections.push_back(s);
    }
  }
  read_names(module);

  module.reloc_records =
      records_in_file(h.reloc_table_offset, h.reloc_count, kRelocRecordSize, file_size);
  module.reloc_table_complete = module.reloc_records == h.reloc_count;
  return module;
}

ModuleFile parse_module(std::span<const std::uint8_t> bytes) {
  auto source = std::make_unique<MemorySource>(bytes);
  ModuleFile module = parse_module(*source);
  // The source sits on the heap and only its owner changes, so the pointer that parse_module
  // stored in module.source stays good when the module is returned.
  module.owned_source = std::move(source);
  return module;
}

std::size_t check_module(const ModuleFile& module,
                         const std::function<void(const std::string&)>& report) {
  Problems problems(report);
  const std::uint64_t file_size = module.size;
  if (!module.header_complete) {
    problems.add("file: " + dec(file_size) + " bytes, shorter than the " + dec(kHeaderSize) +
                 "-byte header");
    // Without a full header there are no offsets to check, so this is the one problem reported.
    return problems.count();
  }
  check_header(module, problems);
  check_names(module, problems);
  check_entries(module, problems);

  const ModuleHeader& h = module.header;
  // The contents can be followed only with all entries at hand; the checks after this block need
  // just the header and the records that were found.
  if (module.section_table_complete) {
    std::string last_area;
    const std::uint64_t end = check_contents(module, problems, last_area);
    const std::uint64_t expected = reloc_table_start(end);
    if (h.reloc_table_offset != expected) {
      problems.add("header: reloc_table_offset " + hex(h.reloc_table_offset) + ", expected " +
                   hex(expected) + " (end of " + last_area + " at " + hex(end) +
                   " raised to a multiple of 4)");
    }
    problems.expect_zero_fill(module, end, h.reloc_table_offset,
                              "fill before the relocation table");
  }

  // Nothing may follow the last record: a relocation table at 256 with 3 records makes a file of
  // 256 + 36 = 292 bytes, and a longer file is reported as well as a shorter one.
  const std::uint64_t expected_size =
      std::uint64_t{h.reloc_table_offset} + std::uint64_t{kRelocRecordSize} * h.reloc_count;
  if (file_size != expected_size) {
    problems.add("file: " + dec(file_size) + " bytes, expected " + dec(expected_size) +
                 " (reloc_table_offset " + hex(h.reloc_table_offset) + " + 12 * " +
                 dec(h.reloc_count) + " records)" +
                 (file_size < expected_size ? "; the file is truncated" : ""));
  }
  check_relocs(module, problems);
  return problems.count();
}

std::vector<std::string> check_module(const ModuleFile& module) {
  std::vector<std::string> list;
  check_module(module, [&](const std::string& message) { list.push_back(message); });
  return list;
}

std::vector<std::string> check_module(std::span<const std::uint8_t> bytes) {
  // The parsed module lives until the call is done; the list holds texts of its own and refers to
  // nothing in it.
  return check_module(parse_module(bytes));
}

}  // namespace module_reader
