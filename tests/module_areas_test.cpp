// The module as the tool writes it, area by area: header, names, section
// table, each section's contents at its aligned offset, the relocation
// table, and zeros (holes in a regular file) everywhere between. The
// expected file is laid out here from the input's own sections, for inputs
// of both families in both byte orders, with NOBITS sections, alignment
// overrides, exports and alignments up to 1 GiB; the same bytes must come
// out through a pipe, and /dev/null must take them without a report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "elf_writer.h"
#include "format/module_format.h"
#include "format/module_layout.h"
#include "format/module_reader.h"
#include "test_support.h"

using elfgen::ElfBuilder;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kAlloc = 0x2;
constexpr std::uint32_t kExec = 0x4;
constexpr std::uint32_t kOstrelWord = 18;  // a plain 32-bit word, no range

struct InputSectionSpec {
  const char* name;
  bool nobits;
  std::uint32_t size;  // bytes (contents are made from the name and index)
  int unit_bits;
  std::uint32_t flags;
  std::uint32_t alignment;
};

struct Case {
  const char* label;
  std::uint16_t machine;
  bool big_endian;
  std::vector<InputSectionSpec> sections;
  std::vector<std::string> overrides;  // -a NAME=VALUE
  std::vector<std::string> exports;    // -e NAME (symbols of the first section)
  bool relocation;                     // one Ostrel word relocation in the first section
};

// ctest shows the parameter beside each test's name: the label, not bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.label;
}

Bytes contents_of(const InputSectionSpec& s, std::size_t index) {
  Bytes b(s.size);
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<std::uint8_t>(i * 13 + index * 41 + 1);
  return b;
}

void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A section as the module stores it.
struct Placed {
  std::string name;
  std::uint32_t size, alignment, unit_width, flags;
  Bytes contents;  // empty: none stored
  std::uint32_t content_offset = 0;
};

struct Area {
  std::uint64_t offset;
  Bytes bytes;
};

// The expected module: its length and the areas that hold anything but
// zeros.
struct Expected {
  std::uint64_t length = 0;
  std::vector<Area> areas;
};

std::uint32_t overridden(const Case& c, const InputSectionSpec& s) {
  std::uint32_t alignment = s.alignment;
  for (const std::string& o : c.overrides) {
    const std::size_t eq = o.find('=');
    if (o.substr(0, eq) == s.name)
      alignment = static_cast<std::uint32_t>(std::stoul(o.substr(eq + 1), nullptr, 0));
  }
  return alignment;
}

// Lays the module out with the format's layout from the sections it
// stores, in order, and the record area taken as given (its contents are
// the back-ends' business).
Expected lay_out(std::uint32_t arch, std::vector<Placed>& placed, const Bytes& records,
                 std::uint32_t record_count) {
  ModuleLayout layout;
  for (const Placed& p : placed) {
    ModuleLayout::Section section;
    section.name_size = static_cast<std::uint32_t>(p.name.size() + 1);
    section.content_size = static_cast<std::uint32_t>(p.contents.size());
    section.alignment = p.alignment;
    layout.add(section);
  }
  layout.finalize();

  Bytes front(layout.section_table_end(), 0);
  store_module_header(front.data(), layout.header(arch, record_count));
  Expected e;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    Placed& p = placed[i];
    const ModuleLayout::Placed& at = layout.placed(i);
    std::copy(p.name.begin(), p.name.end(), front.begin() + at.name_offset);
    p.content_offset = static_cast<std::uint32_t>(at.content_offset);
    if (!p.contents.empty()) e.areas.push_back({at.content_offset, p.contents});
    const std::uint32_t words[] = {static_cast<std::uint32_t>(at.name_offset),
                                   p.content_offset,
                                   p.size,
                                   p.alignment,
                                   p.unit_width,
                                   p.flags};
    for (std::size_t w = 0; w < 6; ++w) put_be32(front, layout.entry_offset(i) + 4 * w, words[w]);
  }
  e.areas.insert(e.areas.begin(), Area{0, front});
  if (!records.empty()) e.areas.push_back({layout.reloc_table(), records});
  e.length = layout.reloc_table() + records.size();
  return e;
}

Bytes pread_bytes(int fd, std::uint64_t offset, std::size_t size) {
  Bytes b(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, b.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  b.resize(done);
  return b;
}

// Checks a written module against the expectation: its length, every area,
// and zeros between areas (read where short, else known from a file that
// occupies only a few blocks: unwritten ranges of a file read as zeros).
void expect_file(const std::string& path, const Expected& e, const std::string& label) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << label;
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), e.length) << label;
  std::uint64_t at = 0;
  std::uint64_t written = 0;
  for (const Area& a : e.areas) {
    const std::uint64_t gap = a.offset - at;
    if (gap <= (1u << 20)) {
      const Bytes zeros = pread_bytes(fd, at, static_cast<std::size_t>(gap));
      EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](std::uint8_t b) { return b == 0; }))
          << label << ": fill before " << a.offset;
    }
    EXPECT_EQ(pread_bytes(fd, a.offset, a.bytes.size()), a.bytes)
        << label << ": area at " << a.offset;
    at = a.offset + a.bytes.size();
    written += a.bytes.size();
  }
  // Large fill is left as holes: the file takes about what its areas hold.
  if (e.length > (64u << 20)) {
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, written + (1u << 20)) << label;
  }
  close(fd);
}

// The whole expected file in memory (small modules only).
Bytes flatten(const Expected& e) {
  Bytes b(static_cast<std::size_t>(e.length), 0);
  for (const Area& a : e.areas) std::copy(a.bytes.begin(), a.bytes.end(), b.begin() + a.offset);
  return b;
}

class ModuleAreasTest : public ::testing::TestWithParam<Case> {
 protected:
  TempDir dir;
  std::string input = dir.file("in.elf");
  std::string output = dir.file("out.dyn");
};

TEST_P(ModuleAreasTest, FileHoldsTheLaidOutAreas) {
  const Case& c = GetParam();
  ElfBuilder b(c.machine, c.big_endian);
  std::vector<std::uint32_t> numbers;
  for (std::size_t i = 0; i < c.sections.size(); ++i) {
    const InputSectionSpec& s = c.sections[i];
    numbers.push_back(s.nobits
                          ? b.add_nobits(s.name, s.size, s.unit_bits, s.alignment)
                          : b.add_progbits(s.name, contents_of(s, i), s.unit_bits,
                                           s.flags | elfgen::unit_flags(s.unit_bits), s.alignment));
  }
  const std::uint32_t strtab = b.add_strtab();
  const std::uint32_t symtab = b.add_symtab(strtab);
  for (std::size_t i = 0; i < c.exports.size(); ++i) {
    elfgen::Symbol sym;
    sym.name = c.exports[i];
    sym.value = static_cast<std::uint32_t>(4 * i);
    sym.shndx = static_cast<std::uint16_t>(numbers[0]);
    b.add_symbol(sym);
  }
  elfgen::Symbol target;
  target.name = "target";
  target.value = 8;
  target.info = 0x11;
  target.shndx = static_cast<std::uint16_t>(numbers[0]);
  const std::uint32_t target_index = b.add_symbol(target);
  if (c.relocation) b.add_rela(".rela", symtab, numbers[0], {{4, kOstrelWord, target_index, 0}});
  ASSERT_TRUE(b.write(input));

  std::vector<std::string> args;
  for (const std::string& o : c.overrides) args.insert(args.end(), {"-a", o});
  for (const std::string& e : c.exports) args.insert(args.end(), {"-e", e});
  const auto with_output = [&](const std::string& out) {
    std::vector<std::string> a = args;
    a.insert(a.end(), {"-o", out, input});
    return a;
  };
  const RunResult r = testing_support::run_lodmake(with_output(output));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // The sections the module stores, in input order, then the export
  // sections, whose sizes and packed names are the back-end's: they are
  // read from the module's own table.
  std::vector<Placed> placed;
  for (std::size_t i = 0; i < c.sections.size(); ++i) {
    const InputSectionSpec& s = c.sections[i];
    if (!s.nobits && !(s.flags & kAlloc)) continue;  // not loaded: no entry
    Placed p{s.name,
             s.size,
             overridden(c, s),
             s.unit_bits == 32 ? 5u : static_cast<std::uint32_t>(s.unit_bits / 8),
             s.nobits ? 2u : ((s.flags & kExec) ? 1u : 0u),
             s.nobits ? Bytes{} : contents_of(s, i)};
    placed.push_back(p);
  }
  const int fd = open(output.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const ModuleHeader header = load_module_header(pread_bytes(fd, 0, 56).data());
  const std::uint32_t record_count = header.reloc_count;
  ASSERT_EQ(record_count, (c.relocation ? 1u : 0u) + 2 * c.exports.size());
  const Bytes records = pread_bytes(fd, header.reloc_table_offset, 12 * record_count);
  if (!c.exports.empty()) {
    ASSERT_EQ(header.section_count, placed.size() + 2);
    for (const char* name : {".expstr", ".expsym"}) {
      const std::size_t i = placed.size();
      const SectionEntry entry =
          load_section_entry(pread_bytes(fd, header.section_table_offset + 28 * i, 28).data());
      placed.push_back({name, entry.size, entry.alignment, entry.unit_width, entry.flags,
                        pread_bytes(fd, entry.content_offset, entry.size)});
    }
  }
  close(fd);

  const Expected expected =
      lay_out(c.machine == elfgen::kMachineTalve ? 2 : 1, placed, records, record_count);
  expect_file(output, expected, "file");
  if (c.relocation) {
    // The record names the word's place and the symbol's offset in its
    // section (both in the first section, ordinal 0).
    const RelocRecord rec = load_reloc_record(records.data());
    EXPECT_EQ(rec.offset, 4u);
    EXPECT_EQ(rec.value, 8u);
    EXPECT_EQ(rec.place_section, 0);
    EXPECT_EQ(rec.base_section, 0);
  }

  // The same bytes through a pipe (small modules: a huge one would be
  // gigabytes of zeros through it), and /dev/null takes them silently.
  if (expected.length <= (16u << 20)) {
    const RunResult piped = testing_support::run_lodmake(with_output("/dev/stdout"));
    ASSERT_EQ(piped.status, 0) << piped.err;
    // The Exporting lines go to standard error, out of the module's way.
    std::string lines;
    for (const std::string& e : c.exports) lines += "Exporting: " + e + "\n";
    EXPECT_EQ(piped.err, lines);
    EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), flatten(expected));
  }
  const RunResult null = testing_support::run_lodmake(with_output("/dev/null"));
  EXPECT_EQ(null.status, 0);
  EXPECT_EQ(null.err, "");
}

constexpr int kTalveCode = 48;
constexpr int kTalveData = 32;

// clang-format off
const Case kCases[] = {
    {"OstrelLittle", elfgen::kMachineOstrel, false,
     {{".text", false, 37, 8, kAlloc | kExec, 4}, {".data", false, 9, 8, kAlloc | 0x1, 0},
      {".bss", true, 4096, 8, kAlloc, 16}, {".rodata", false, 100, 8, kAlloc, 64},
      {".note", false, 5, 8, 0, 4}},
     {}, {}, true},
    {"OstrelBigEndian", elfgen::kMachineOstrel, true,
     {{".text", false, 37, 8, kAlloc | kExec, 2}, {".data", false, 9, 8, kAlloc, 1},
      {".bss", true, 64, 8, kAlloc, 8}, {".rodata", false, 100, 8, kAlloc, 4096}},
     {}, {"main", "init"}, true},
    {"OstrelOverrides", elfgen::kMachineOstrel, false,
     {{".text", false, 37, 8, kAlloc | kExec, 4}, {".data", false, 9, 8, kAlloc, 4},
      {".bss", true, 64, 8, kAlloc, 8}},
     {".data=0x100000", ".bss=16", ".text=64"}, {"main"}, true},
    {"TalveLittle", elfgen::kMachineTalve, false,
     {{".text", false, 60, kTalveCode, kAlloc | kExec, 1}, {".data", false, 16, kTalveData, kAlloc, 2},
      {".bss", true, 40, kTalveData, kAlloc, 2}, {".const", false, 24, kTalveData, kAlloc, 512}},
     {}, {"start"}, false},
    {"TalveBigEndian", elfgen::kMachineTalve, true,
     {{".text", false, 60, kTalveCode, kAlloc | kExec, 1}, {".data", false, 16, kTalveData, kAlloc, 0},
      {".bss", true, 40, kTalveData, kAlloc, 2}},
     {".data=64"}, {"start", "stop"}, false},
    {"TwoSectionsAlignedTo1GiB", elfgen::kMachineOstrel, false,
     {{".text", false, 300, 8, kAlloc | kExec, 1u << 30}, {".data", false, 200, 8, kAlloc, 1u << 30},
      {".bss", true, 64, 8, kAlloc, 1u << 30}},
     {}, {"main"}, true},
    {"BigEndianOverrideTo1GiB", elfgen::kMachineTalve, true,
     {{".text", false, 60, kTalveCode, kAlloc | kExec, 1}, {".data", false, 16, kTalveData, kAlloc, 2}},
     {".data=0x40000000"}, {"start"}, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Inputs, ModuleAreasTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.label; });

}  // namespace
