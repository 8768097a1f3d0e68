// The module reader: what it parses from well-formed modules built by hand,
// the message it gives for each kind of damage, and its bounds on truncated
// or lying files.
#include "format/module_reader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "format/module_format.h"
#include "module_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using module_builder::bytes_of;
using module_builder::Section;

std::string joined(const std::vector<std::string>& messages) {
  std::string out;
  for (const auto& m : messages) out += m + "\n";
  return out;
}

// Overwrites four bytes in place, high byte first. The vector must already hold at + 4 bytes:
// nothing here checks the range or grows it.
void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  store_be32(bytes.data() + at, value);
}

// --- Well-formed modules ---------------------------------------------------

// .text (10 bytes, align 4), .data (8 bytes, align 16), .bss (nobits) and two
// relocations. Names 56..72, table 76..160, .text 160..170, .data 176..184,
// relocations 184..208.
Bytes base_module() {
  // The names take 6, 6 and 5 bytes with their NULs, so they end at 73 and bytes 73 to 75 are
  // fill. The alignment of 16 moves .data from 170 to 176 and leaves 170 to 175 as fill. The
  // corruption cases poke these exact offsets, so a change to a name, size or alignment here moves
  // their targets and changes the messages they expect.
  return module_builder::build(
      kArchTalve,
      {Section{".text", 10, 4, 1, kSectionFlagExec, bytes_of("ABCDEFGHIJ")},
       Section{".data", 8, 16, 2, 0, Bytes{1, 2, 3, 4, 5, 6, 7, 8}},
       Section{".bss", 4096, 0, 1, kSectionFlagNoBits, {}}},
      {RelocRecord{4, 0x10, 9, 1, 0}, RelocRecord{0, 0, 13, 0, 1}});
}

TEST(ModuleReader, BaseModuleHasTheHandComputedLayout) {
  const Bytes file = base_module();
  ASSERT_EQ(file.size(), 208u);
  const module_reader::ModuleFile m = module_reader::parse_module(file);
  ASSERT_TRUE(m.header_complete);
  EXPECT_EQ(m.header.section_table_offset, 76u);
  EXPECT_EQ(m.header.reloc_table_offset, 184u);
  ASSERT_EQ(m.sections.size(), 3u);
  EXPECT_EQ(m.sections[0].entry.content_offset, 160u);
  EXPECT_EQ(m.sections[1].entry.content_offset, 176u);
  EXPECT_EQ(m.sections[2].entry.content_offset, 0u);
  EXPECT_TRUE(module_reader::check_module(m).empty()) << joined(module_reader::check_module(m));
}

TEST(ModuleReader, ParsesNamesContentsAndRecords) {
  const Bytes file = base_module();
  const module_reader::ModuleFile m = module_reader::parse_module(file);
  ASSERT_TRUE(m.section_table_complete);
  ASSERT_TRUE(m.reloc_table_complete);
  ASSERT_EQ(m.sections.size(), 3u);
  const char* names[] = {".text", ".data", ".bss"};
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m.sections[i].ordinal, i);
    EXPECT_TRUE(m.sections[i].has_name);
    EXPECT_TRUE(m.sections[i].name_readable);
    EXPECT_EQ(m.sections[i].name, names[i]);
  }
  EXPECT_EQ(module_reader::read_contents(m, m.sections[0]), bytes_of("ABCDEFGHIJ"));
  EXPECT_EQ(module_reader::read_contents(m, m.sections[1]), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  // A nobits section reads as empty although its size field says 4096: the size describes memory,
  // and no bytes are stored for it.
  EXPECT_TRUE(module_reader::read_contents(m, m.sections[2]).empty());
  EXPECT_FALSE(m.sections[2].contents_in_file);
  EXPECT_EQ(m.sections[1].entry.unit_width, 2u);
  EXPECT_EQ(m.sections[2].entry.size, 4096u);
  EXPECT_EQ(m.sections[2].entry.flags, kSectionFlagNoBits);

  const std::vector<module_reader::ModuleReloc> relocs = module_reader::read_relocs(m);
  ASSERT_EQ(relocs.size(), 2u);
  EXPECT_EQ(relocs[0].record.offset, 4u);
  EXPECT_EQ(relocs[0].record.value, 0x10u);
  EXPECT_EQ(relocs[0].record.kind, 9);
  EXPECT_EQ(relocs[0].record.base_section, 1);
  EXPECT_EQ(relocs[0].record.place_section, 0);
  EXPECT_EQ(relocs[1].record.kind, 13);
  EXPECT_EQ(relocs[1].record.place_section, 1);
}

TEST(ModuleReader, EmptyModuleIsExactlyTheHeader) {
  // The bytes written out are the magic, version 6, arch 1, section table at 56, no sections and
  // relocation table at 56. The resize supplies the zero reloc_count at offset 24 and the reserved
  // words from 28 on. With no names or entries, both tables collapse onto the end of the header.
  Bytes file{'b', 'F', 'L', 'T', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0, 0, 56, 0, 0, 0, 0, 0, 0, 0, 56};
  file.resize(56, 0);
  // Comparing the builder with hand-written bytes matters beyond this test, since the other tests
  // here take their modules from the same builder.
  EXPECT_EQ(module_builder::build(kArchOstrel, {}), file);
  const module_reader::ModuleFile m = module_reader::parse_module(file);
  EXPECT_TRUE(m.sections.empty());
  EXPECT_EQ(m.reloc_records, 0u);
  EXPECT_TRUE(module_reader::check_module(file).empty())
      << joined(module_reader::check_module(file));
}

TEST(ModuleReader, SingleDataSectionPutsTheTableAt64) {
  // The name with its NUL fills 56 to 61, two zero bytes bring the table to 64, and its one
  // 28-byte entry ends at 92. The section has size 0, so nothing follows the entry.
  const Bytes file = module_builder::build(kArchOstrel, {Section{".data", 0, 4, 1, 0, {}}});
  EXPECT_EQ(Bytes(file.begin() + 56, file.begin() + 64), (Bytes{'.', 'd', 'a', 't', 'a', 0, 0, 0}));
  EXPECT_EQ(load_be32(file.data() + kHeaderSectionTableOffset), 64u);
  EXPECT_EQ(file.size(), 64u + 28u);
  EXPECT_TRUE(module_reader::check_module(file).empty())
      << joined(module_reader::check_module(file));
}

TEST(ModuleReader, TenByteTextGivesA104ByteFile) {
  const Bytes file =
      module_builder::build(kArchTalve, {Section{".text", 10, 4, 1, 1, bytes_of("0123456789")}});
  ASSERT_EQ(file.size(), 104u);
  EXPECT_EQ(load_be32(file.data() + kHeaderRelocTableOffset), 104u);
  EXPECT_EQ(load_be32(file.data() + 64 + 4), 92u);  // content_offset
  EXPECT_TRUE(module_reader::check_module(file).empty())
      << joined(module_reader::check_module(file));
}

TEST(ModuleReader, AcceptsUnnamedSmallAlignmentsAndTalveExportSections) {
  // An absent name and an empty one differ: std::nullopt gives name_offset 0 and has_name false,
  // while an empty string counts as a name and reads back with length zero. The sizes 15 and 10 of
  // the 32-bit sections are not multiples of four bytes, and the checks must accept them.
  const Bytes file = module_builder::build(
      kArchTalve,
      {Section{std::nullopt, 3, 0, 1, 0, Bytes{1, 2, 3}}, Section{"a", 1, 1, 1, 0, Bytes{9}},
       Section{"bb", 2, 2, 2, 0, Bytes{7, 7}}, Section{"", 0, 4, 1, 0, {}},
       Section{".expstr", 15, 4, kUnitWidth32, 0, Bytes(15, 0)},
       Section{".expsym", 10, 4, kUnitWidth32, 0, Bytes(10, 0)}},
      {RelocRecord{0, 0, 13, 4, 5}, RelocRecord{1, 0, 13, 0, 5}});
  const auto problems = module_reader::check_module(file);
  EXPECT_TRUE(problems.empty()) << joined(problems);
  const module_reader::ModuleFile m = module_reader::parse_module(file);
  ASSERT_EQ(m.sections.size(), 6u);
  EXPECT_FALSE(m.sections[0].has_name);
  EXPECT_EQ(m.sections[0].entry.name_offset, 0u);
  EXPECT_TRUE(m.sections[3].has_name);
  EXPECT_EQ(m.sections[3].name, "");
  // Alignments 0, 1 and 2 still put the contents at multiples of 4.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.sections[i].entry.content_offset % 4, 0u) << i;
  EXPECT_EQ(module_reader::describe_section(m, 0), "section 0 (unnamed)");
  EXPECT_EQ(module_reader::describe_section(m, 4), "section 4 (.expstr)");
}

// --- Corrupted modules ------------------------------------------------------

constexpr std::size_t kTable = 76;
constexpr std::size_t kRelocs = 184;
// The second argument is a byte offset inside the 28-byte entry: 0 name_offset, 4 content_offset,
// 8 size, 12 alignment, 16 unit_width, 20 flags, 24 reserved. The content_offset of .data is
// therefore at entry_field(1, 4) = 76 + 28 + 4 = 108.
std::size_t entry_field(std::size_t ordinal, std::size_t field) {
  return kTable + 28 * ordinal + field;
}

// One way to break the base module. The damage function gets the vector by reference so that it
// can also shorten or lengthen the file. The label becomes part of the test's name, so it must
// stay unique after its spaces turn into underscores.
struct Corruption {
  const char* what;
  std::function<void(Bytes&)> damage;
  const char* expected;  // must appear in one of the messages
};

void PrintTo(const Corruption& c, std::ostream* os) {
  *os << c.what;
}

class ModuleCorruption : public testing::TestWithParam<Corruption> {};

TEST_P(ModuleCorruption, IsReportedWithAMessageNamingTheFault) {
  Bytes file = base_module();
  GetParam().damage(file);
  const auto problems = module_reader::check_module(file);
  ASSERT_FALSE(problems.empty());
  bool found = false;
  // One damaged field can break several rules, so the wanted text may be in any of the messages,
  // and extra messages are allowed.
  for (const auto& p : problems) found = found || p.find(GetParam().expected) != std::string::npos;
  EXPECT_TRUE(found) << "wanted: " << GetParam().expected << "\ngot:\n" << joined(problems);
}

// The name cases lean on neighbouring bytes. Filling 72 to 75 with y removes the NUL of .bss, and
// the text runs on to the zero high byte of the first table entry at 76, so it ends at 77 (0x4d).
// Offset 207 is the last byte of the file, the place_section 1 of the second record, so no NUL
// follows. Moving the name_offset of .data from 62 to 63 makes the message call the section data.
// A size of 1000 at 176 ends at 1176 (0x498).
const Corruption kCorruptions[] = {
    {"bad magic", [](Bytes& b) { b[1] = 'X'; }, "header: magic is 0x62 0x58 0x4c 0x54, expected"},
    {"old version", [](Bytes& b) { put32(b, 4, 5); }, "header: version is 5, expected 6"},
    {"unknown arch", [](Bytes& b) { put32(b, 8, 3); },
     "header: arch is 3, expected 1 (Ostrel) or 2 (TALVE)"},
    {"header reserved", [](Bytes& b) { b[55] = 1; },
     "header: reserved word 6 (offset 0x34) is 0x1, expected 0"},
    {"shorter than header", [](Bytes& b) { b.resize(55); },
     "file: 55 bytes, shorter than the 56-byte header"},
    {"last record cut off", [](Bytes& b) { b.resize(200); },
     "file: 200 bytes, expected 208 (reloc_table_offset 0xb8 + 12 * 2 records); the file is "
     "truncated"},
    {"trailing byte", [](Bytes& b) { b.push_back(0); }, "file: 209 bytes, expected 208"},
    {"section table past the end", [](Bytes& b) { put32(b, 16, 1000); },
     "header: section table at 0x4c of 1000 entries ends at"},
    {"misaligned table", [](Bytes& b) { put32(b, 12, 74); },
     "header: section_table_offset 0x4a is not a multiple of 4"},
    {"misaligned contents", [](Bytes& b) { put32(b, entry_field(0, 4), 162); },
     "section 0 (.text): content_offset 0xa2 is not a multiple of 4"},
    {"contents below their alignment", [](Bytes& b) { put32(b, entry_field(1, 4), 172); },
     "section 1 (.data): content_offset 0xac is not a multiple of 16"},
    {"name offset mismatch", [](Bytes& b) { put32(b, entry_field(1, 0), 63); },
     "section 1 (data): name_offset 0x3f, expected 0x3e"},
    {"name runs into the table", [](Bytes& b) { b[72] = b[73] = b[74] = b[75] = 'y'; },
     "section 2 (.bssyyyy): name at 0x44 ends at 0x4d, past the start of the section table at "
     "0x4c"},
    {"name unterminated in file", [](Bytes& b) { put32(b, entry_field(2, 0), 207); },
     "section 2: name at name_offset 0xcf is not a NUL-terminated text inside the file"},
    {"name area fill", [](Bytes& b) { b[74] = 0x55; },
     "fill after the name area: byte at 0x4a is 0x55, expected 0"},
    {"entry reserved", [](Bytes& b) { put32(b, entry_field(2, 24), 7); },
     "section 2 (.bss): reserved word is 0x7, expected 0"},
    {"flags exec and nobits", [](Bytes& b) { put32(b, entry_field(0, 20), 3); },
     "section 0 (.text): flags 0x3 are not 0, 1 (exec) or 2 (nobits)"},
    {"alignment not a power of two", [](Bytes& b) { put32(b, entry_field(2, 12), 3); },
     "section 2 (.bss): alignment 3 is not a power of two"},
    {"unit width code 4", [](Bytes& b) { put32(b, entry_field(1, 16), 4); },
     "section 1 (.data): unit_width code 4 is not a valid code"},
    {"nobits stores contents", [](Bytes& b) { put32(b, entry_field(2, 4), 184); },
     "section 2 (.bss): nobits section has content_offset 0xb8, expected 0"},
    {"contents overlap", [](Bytes& b) { put32(b, entry_field(1, 4), 160); },
     "section 1 (.data): contents at 0xa0 overlap the contents of section 0 (.text), which ends at "
     "0xaa"},
    {"gap before contents", [](Bytes& b) { put32(b, entry_field(0, 4), 164); },
     "section 0 (.text): contents at 0xa4 leave a gap after the section table, which ends at 0xa0; "
     "expected 0xa0"},
    {"contents past the end", [](Bytes& b) { put32(b, entry_field(1, 8), 1000); },
     "section 1 (.data): contents 0xb0 to 0x498 run past the end of the file (208 bytes)"},
    {"contents fill", [](Bytes& b) { b[171] = 9; },
     "fill before the contents of section 1 (.data): byte at 0xab is 0x9, expected 0"},
    {"relocation table moved", [](Bytes& b) { put32(b, 20, 188); },
     "header: reloc_table_offset 0xbc, expected 0xb8"},
    {"relocation table misaligned", [](Bytes& b) { put32(b, 20, 186); },
     "header: reloc_table_offset 0xba is not a multiple of 4"},
    {"record reserved byte", [](Bytes& b) { b[kRelocs + 8] = 1; },
     "relocation 0: reserved byte 8 is 0x1, expected 0"},
    {"record base ordinal", [](Bytes& b) { b[kRelocs + 10] = 3; },
     "relocation 0: base_section 3 is not a section ordinal (section_count 3)"},
    {"record place ordinal", [](Bytes& b) { b[kRelocs + 12 + 11] = 5; },
     "relocation 1: place_section 5 is not a section ordinal (section_count 3)"},
};

INSTANTIATE_TEST_SUITE_P(Table, ModuleCorruption, testing::ValuesIn(kCorruptions),
                         [](const testing::TestParamInfo<Corruption>& i) {
                           // GoogleTest accepts letters, digits and underscores in a parameter
                           // name, so the spaces in the label are replaced. The cast keeps
                           // std::isalnum defined where char is signed and the value is negative.
                           std::string name;
                           for (const char* c = i.param.what; *c; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

TEST(ModuleReader, EveryTruncationIsReportedAndReadsOnlyWhatIsThere) {
  const Bytes full = base_module();
  for (std::size_t length = 0; length < full.size(); ++length) {
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
    const module_reader::ModuleFile m = module_reader::parse_module(cut);
    EXPECT_FALSE(module_reader::check_module(m).empty()) << "length " << length;
    for (const auto& s : m.sections) {
      if (s.contents_in_file) {
        // Adding in 64 bits keeps an offset near the 32-bit limit from wrapping to a small sum
        // that would pass.
        EXPECT_LE(std::uint64_t{s.entry.content_offset} + s.entry.size, cut.size());
        EXPECT_EQ(module_reader::read_contents(m, s).size(), s.entry.size);
      }
    }
    // The count must reflect whole records present, not the 2 that the header claims: 195 bytes
    // allow none, 196 to 207 allow one. The comparison with kRelocs comes first because the
    // subtraction is unsigned and would wrap for shorter files.
    EXPECT_LE(m.reloc_records, length < kRelocs ? 0u : (length - kRelocs) / 12) << length;
  }
}

TEST(ModuleReader, HugeCountsAndOffsetsDoNotOverrun) {
  Bytes file = base_module();
  put32(file, 16, 0xFFFFFFFF);  // section_count
  put32(file, 20, 0xFFFFFFF0);  // reloc_table_offset
  put32(file, 24, 0xFFFFFFFF);  // reloc_count
  put32(file, entry_field(0, 0), 0xFFFFFFF0);
  put32(file, entry_field(1, 4), 0xFFFFFFF0);
  const module_reader::ModuleFile m = module_reader::parse_module(file);
  EXPECT_FALSE(m.section_table_complete);
  EXPECT_FALSE(m.reloc_table_complete);
  EXPECT_EQ(m.reloc_records, 0u);
  // The claimed count gives way to the number of whole entries that fit: 132 / 28 = 4, with 20
  // bytes left over. The fourth entry lies over what the base module stores as section contents.
  EXPECT_EQ(m.sections.size(), (208u - 76u) / 28u);
  EXPECT_FALSE(m.sections[0].name_readable);
  EXPECT_FALSE(m.sections[1].contents_in_file);
  const std::string all = joined(module_reader::check_module(m));
  // The expected size is 0xFFFFFFF0 + 12 * 0xFFFFFFFF = 55834574820, which needs 64 bits.
  // Arithmetic in 32 bits would wrap to 4294967268 and give another message.
  EXPECT_NE(all.find("file: 208 bytes, expected 55834574820"), std::string::npos) << all;
}

TEST(ModuleReader, UnitWidthCodes) {
  struct Row {
    std::uint32_t code;
    bool valid;
    std::uint32_t bits;
  };
  // The valid codes in this table count bytes of 8 bits, except that 5 stands for 32 bits, while 4
  // is refused. The bits column is not compared for the invalid rows 4 and 16.
  const Row rows[] = {{0, true, 0},  {1, true, 8},    {2, true, 16},
                      {3, true, 24}, {4, false, 32},  {5, true, 32},
                      {6, true, 48}, {15, true, 120}, {16, false, 128}};
  for (const Row& r : rows) {
    EXPECT_EQ(module_reader::valid_unit_width_code(r.code), r.valid) << r.code;
    if (r.valid) {
      EXPECT_EQ(module_reader::unit_bits_of_code(r.code), r.bits) << r.code;
    }
  }
  EXPECT_STREQ(module_reader::arch_name(1), "Ostrel");
  EXPECT_STREQ(module_reader::arch_name(2), "TALVE");
  EXPECT_STREQ(module_reader::arch_name(0), "unknown");
}

}  // namespace
