// Names from the input file and the command line reach the terminal shown:
// control bytes and bytes outside UTF-8 as \xNN, printable UTF-8 as it is,
// in reports, notes, the option scanner's messages and the "Exporting"
// lines. The catalogue's and the notes' own texts stay as they are.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/run/error_handling.h"
#include "elf_writer.h"
#include "section_flags.h"
#include "test_support.h"

using elfgen::ElfBuilder;
using elfgen::Symbol;
using testing_support::kCodeFlags;
using testing_support::kDataFlags;
using testing_support::report;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A name that sets the terminal's title, clears the screen and turns the
// text red, and the same name shown.
const std::string kHostile = ".da\x1b]0;TITLE\a\x1b[2J\x1b[31mta";
const std::string kHostileShown = ".da\\x1b]0;TITLE\\x07\\x1b[2J\\x1b[31mta";

// Whether `text` could reach a terminal without acting on it: no control
// byte but the line ends, no DEL.
::testing::AssertionResult inert(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7f) {
      return ::testing::AssertionFailure()
             << "byte " << static_cast<int>(byte) << " at " << i << " of: " << text;
    }
  }
  return ::testing::AssertionSuccess();
}

// ---- The formatting of notes ----------------------------------------------

struct FormatCase {
  const char* label;
  std::string produced;
  std::string expected;
};

TEST(ShownFormat, TextsShownNumbersAsPrintfWritesThem) {
  const char unterminated[3] = {'a', 'b', 'c'};
  const FormatCase cases[] = {
      {"numbers",
       lodmake::shown_format("%u %d %04x %X %o %llu %lld %zu", 7u, -3, 0xabu, 0xcdu, 8u, 1ull << 40,
                             -(1ll << 40), std::size_t{9}),
       "7 -3 00ab CD 10 1099511627776 -1099511627776 9"},
      {"every integer size",
       lodmake::shown_format("%ld %lu %jd %ju %zd %zu %td %hd %hhu %lx", -5L, 6UL,
                             std::intmax_t{-7}, std::uintmax_t{7}, std::ptrdiff_t{8},
                             std::size_t{9}, std::ptrdiff_t{-9}, static_cast<short>(-4),
                             static_cast<unsigned char>(200), 0xfeedUL),
       "-5 6 -7 7 8 9 -9 -4 200 feed"},
      {"star width and precision", lodmake::shown_format("[%*d][%-*d][%.*d]", 4, 5, 3, 6, 3, 7),
       "[   5][6  ][007]"},
      {"text", lodmake::shown_format("name %s.", kHostile.c_str()), "name " + kHostileShown + "."},
      {"two texts", lodmake::shown_format("%s and %s", "\x7f", "ok"), "\\x7f and ok"},
      {"own text kept", lodmake::shown_format("tab\there: %s", "x"), "tab\there: x"},
      {"percent sign", lodmake::shown_format("100%% %s", "\\x7f"), "100% \\x5cx7f"},
      {"UTF-8 kept", lodmake::shown_format("%s", "caf\xc3\xa9"), "caf\xc3\xa9"},
      {"byte of %c", lodmake::shown_format("'%c' '%c'", '\x1b', 'q'), "'\\x1b' 'q'"},
      {"precision cuts between sequences", lodmake::shown_format("%.3s|", "\xc3\xa9\xc3\xa9"),
       "\xc3\xa9|"},
      {"precision before an escape",
       lodmake::shown_format("%.2s|",
                             "a\x1b"
                             "b"),
       "a\\x1b|"},
      {"star precision", lodmake::shown_format("%.*s|", 1, "ab"), "a|"},
      {"text without an end within its precision", lodmake::shown_format("%.3s|", unterminated),
       "abc|"},
      {"width pads the shown text", lodmake::shown_format("[%6s][%-5s]", "\x01", "ab"),
       "[  \\x01][ab   ]"},
      {"empty format", lodmake::shown_format("%s", ""), ""},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(c.produced, c.expected) << c.label;
}

// ---- Through the tool -------------------------------------------------------

class ShownNamesTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string input = dir.file("in.elf");

  // An input with a code section, a data section named `data_name` with
  // `alignment`, and a global function `symbol_name` in the code.
  void write_input(const std::string& data_name, std::uint32_t alignment,
                   const std::string& symbol_name = "main") {
    ElfBuilder b(elfgen::kMachineOstrel);
    b.add_progbits(".text", Bytes(16, 0), 8, kCodeFlags);
    b.add_progbits(data_name, Bytes(8, 0), 8, kDataFlags, alignment);
    b.add_symtab(b.add_strtab());
    Symbol s;
    s.name = symbol_name;
    s.value = 4;
    s.shndx = 1;
    s.info = ELF32_ST_INFO(STB_GLOBAL, STT_FUNC);
    b.add_symbol(s);
    ASSERT_TRUE(b.write(input));
  }
};

// The refused alignment's report names the section; its name cannot set
// the title or clear the screen, and UTF-8 names are shown as they are.
TEST_F(ShownNamesTest, SectionNameInARefusal) {
  struct Case {
    const char* label;
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"controls", kHostile, kHostileShown},
      {"UTF-8",
       ".donn\xc3\xa9"
       "es\xe2\x82\xac",
       ".donn\xc3\xa9"
       "es\xe2\x82\xac"},
      {"not UTF-8", ".d\xff\xc3(", ".d\\xff\\xc3("},
  };
  for (const Case& c : cases) {
    write_input(c.name, 3);
    const RunResult r = testing_support::run_lodmake({input});
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_TRUE(inert(r.err)) << c.label;
    EXPECT_EQ(r.err, report("lm0010", "Error",
                            "ELF input error: " + input + ": section " + c.shown +
                                " has alignment 3, not a power of two"))
        << c.label;
  }
}

// A symbol named with control bytes: the "Exporting" line on standard
// output shows it, and so do the reports about the -e names.
TEST_F(ShownNamesTest, ExportedSymbolName) {
  write_input(".data", 4, kHostile);
  RunResult r = testing_support::run_lodmake({"-e", kHostile, "-o", dir.file("out.dyn"), input});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(inert(r.out));
  EXPECT_EQ(r.out, "Exporting: " + kHostileShown + "\n");

  const std::string missing = "no\x1b[2Jsuch";
  r = testing_support::run_lodmake({"-e", missing, "-o", dir.file("out.dyn"), input});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(inert(r.err));
  EXPECT_EQ(r.err, report("lm0014", "Error", "no\\x1b[2Jsuch: not a valid symbol"));
}

// Names on the command line: the input and output names, -a, and the
// option scanner's own messages.
TEST_F(ShownNamesTest, CommandLineNames) {
  write_input(".data", 4);
  const std::string no_dir = dir.file("no\x1b]0;x\a");
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string err_start;
  };
  const Case cases[] = {
      {"input name",
       {dir.file("in\x1b[2J.elf")},
       report("lm0009", "Error",
              "ELF input error: " + dir.file("in\\x1b[2J.elf") + ": cannot read file")},
      {"output name",
       {"-o", no_dir + "/out.dyn", input},
       report("lm0004", "Error",
              "Could not write to " + dir.file("no\\x1b]0;x\\x07") + "/out.dyn")},
      {"malformed -a",
       {"-a", ".data\x1b", input},
       report("lm0044", "Error", "Malformed alignment argument: .data\\x1b")},
      {"-a twice",
       {"-a", "\x1b=2", "-a", "\x1b=4", input},
       report("lm0049", "Error", "Mismatched alignments for section \\x1b: 4 and 2")},
      {"option letter", {"-\x1b", input}, "Option character '\\x1b' not accepted\n"},
      {"option letter outside UTF-8",
       {"-\xc3\xa9", input},
       "Option character '\\xc3' not accepted\n"},
      {"parameter of a letter without one",
       {"-r\x1b", input},
       "Option character 'r' does not accept param '\\x1b'\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = testing_support::run_lodmake(c.args);
    EXPECT_TRUE(inert(r.err)) << c.label;
    EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << c.label << ": " << r.err;
  }
}

// A note names the symbol of a relocation that does not reach: shown too.
TEST_F(ShownNamesTest, SymbolNameInARelocationNote) {
  ElfBuilder b(elfgen::kMachineOstrel);
  b.add_progbits(".text", Bytes(16, 0), 8, kCodeFlags);
  b.add_progbits(".data", Bytes(70004, 0), 8, kDataFlags);
  const std::uint32_t symtab = b.add_symtab(b.add_strtab());
  Symbol far;
  far.name = "far\x1b[2J";
  far.value = 70000;
  far.shndx = 2;
  far.info = ELF32_ST_INFO(STB_GLOBAL, STT_OBJECT);
  b.add_symbol(far);
  b.add_rela(".rela.text", symtab, 1, {{2, 5, 1, 0}});
  ASSERT_TRUE(b.write(input));
  const RunResult r = testing_support::run_lodmake({"-o", dir.file("out.dyn"), input});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(inert(r.err));
  EXPECT_NE(r.err.find("lodmake: note: symbol far\\x1b[2J, relocation type "), std::string::npos)
      << r.err;
}

}  // namespace
