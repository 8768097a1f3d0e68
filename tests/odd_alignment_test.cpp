// A section that the module stores must have an alignment an offset can be
// rounded to. An input whose loaded section has any other alignment is
// refused while it is read: the report names the file, the section and the
// value, the status is 1 and no module is written. Sections the module does
// not store, and alignments 0 and powers of two, pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "elf_writer.h"
#include "test_support.h"

using elfgen::ElfBuilder;
using testing_support::report;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

struct Case {
  const char* label;
  bool nobits;
  std::uint32_t flags;  // of a PROGBITS section
  std::uint32_t alignment;
  bool refused;
};

// ctest shows the parameter beside each test's name: the label, not bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.label;
}

// clang-format off
const Case kCases[] = {
    {"Three", false, 0x6, 3, true},
    {"Twelve", false, 0x2, 12, true},
    {"TwentyFour", true, 0, 24, true},
    {"LargestOdd", false, 0x3, 0x7fffffff, true},
    {"TopBitAndOne", false, 0x2, 0x80000001, true},
    {"Zero", false, 0x2, 0, false},
    {"One", false, 0x2, 1, false},
    {"TopBit", true, 0, 0x80000000, false},
    {"NotLoaded", false, 0, 12, false},
};
// clang-format on

class OddAlignmentTest : public ::testing::TestWithParam<Case> {
 protected:
  TempDir dir;
  std::string input = dir.file("in.elf");
};

TEST_P(OddAlignmentTest, RefusedWhileReading) {
  const Case& c = GetParam();
  for (bool big_endian : {false, true}) {
    ElfBuilder b(elfgen::kMachineOstrel, big_endian);
    b.add_progbits(".text", {1, 2, 3, 4}, 8, 0x6, 4);
    if (c.nobits) {
      b.add_nobits(".odd", 64, 8, c.alignment);
    } else {
      b.add_progbits(".odd", {5, 6, 7, 8, 9}, 8, c.flags, c.alignment);
    }
    b.add_symtab(b.add_strtab());
    ASSERT_TRUE(b.write(input));
    const RunResult r = testing_support::run_lodmake({input});
    if (c.refused) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, report("lm0010", "Error",
                              "ELF input error: " + input + ": section .odd has alignment " +
                                  std::to_string(c.alignment) + ", not a power of two"));
      EXPECT_FALSE(testing_support::file_exists(input + ".dyn"));
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(testing_support::file_exists(input + ".dyn"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Alignments, OddAlignmentTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.label; });

TEST(OddAlignment, RefusedBeforeAnyExportIsResolved) {
  // The refusal comes while the input is read: no Exporting line, and an
  // override of the alignment does not save the section.
  TempDir dir;
  const std::string input = dir.file("in.elf");
  ElfBuilder b(elfgen::kMachineOstrel);
  const std::uint32_t text = b.add_progbits(".text", {1, 2, 3, 4}, 8, 0x6, 6);
  b.add_symtab(b.add_strtab());
  elfgen::Symbol main_symbol;
  main_symbol.name = "main";
  main_symbol.shndx = static_cast<std::uint16_t>(text);
  b.add_symbol(main_symbol);
  ASSERT_TRUE(b.write(input));
  const RunResult r = testing_support::run_lodmake({"-a", ".text=8", "-e", "main", input});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, report("lm0010", "Error",
                          "ELF input error: " + input +
                              ": section .text has alignment 6, not a power of two"));
}

}  // namespace
