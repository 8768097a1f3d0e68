// The notes that follow the everyday mistakes: each command prints its
// report line (if any) as it always has, with the same status, and then one
// note line that says what the report leaves out.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "common/exports/export_notes.h"
#include "elf_writer.h"
#include "test_support.h"

using elfgen::ElfBuilder;
using elfgen::Rela;
using elfgen::Symbol;
using testing_support::report;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

Symbol global_object(const std::string& name, std::uint32_t value, std::uint16_t shndx) {
  Symbol s;
  s.name = name;
  s.value = value;
  s.shndx = shndx;
  s.info = ELF32_ST_INFO(STB_GLOBAL, STT_OBJECT);
  return s;
}

std::string note(const std::string& text) {
  return "lodmake: note: " + text + "\n";
}

class EverydayNotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sample: .text, .data (alignment 4), .bss, .comment, .symtab,
    // .strtab and .rela.text, with the global symbols main, init, counter
    // and table.
    ASSERT_EQ(
        testing_support::run(ELFGEN_BIN, {"--preset", "talve-sample", dir.file("in.elf")}).status,
        0);
    // A 32-bit shared object of another machine, with a section of a type
    // no module input holds.
    ElfBuilder x86(EM_386);
    x86.add_progbits(".text", Bytes(8, 0x90), 1, SHF_ALLOC | SHF_EXECINSTR);
    elfgen::Section hash;
    hash.name = ".gnu.hash";
    hash.type = SHT_GNU_HASH;
    hash.data = {0, 0, 0, 0};
    x86.add_section(hash);
    x86.add_strtab();
    ASSERT_TRUE(x86.write(dir.file("x86.so")));
    // One Ostrel entry of type 1 (relative, truncating, range 0 to 126) at
    // 10 towards d at 40 of the same section: both warnings, in reach.
    ElfBuilder rel(elfgen::kMachineOstrel);
    rel.add_progbits(".text", Bytes(64, 0), 8, SHF_ALLOC | SHF_EXECINSTR);  // 1
    const std::uint32_t symtab = rel.add_symtab(rel.add_strtab());
    rel.add_symbol(global_object("d", 40, 1));
    rel.add_rela(".rela.text", symtab, 1, {Rela{10, 1, 1, 0}});
    ASSERT_TRUE(rel.write(dir.file("rel.elf")));
  }

  RunResult run(const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = dir.path();
    return testing_support::run_lodmake(args, options);
  }

  struct Row {
    std::vector<std::string> args;
    int status;
    std::string err;  // the report lines as they always were, each note after its own
  };

  // Runs each row's command in the test's directory and checks its status
  // and its whole standard error.
  void check(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      std::string command;
      for (const std::string& arg : row.args) command += " " + arg;
      SCOPED_TRACE("lodmake" + command);
      const RunResult r = run(row.args);
      EXPECT_EQ(r.status, row.status);
      EXPECT_EQ(r.err, row.err);
    }
  }

  TempDir dir;
};

TEST_F(EverydayNotesTest, EachMistakeKeepsItsReportAndGainsItsNote) {
  const std::string bracket = "[0000000a in section 1 (.text)] -> [00000028 in section 1 (.text)]";
  const std::string subject = "rel.elf: symbol d, relocation type R_OSTREL_REL6X2 (1): ";
  const std::vector<Row> rows = {
      {{"x86.so"},
       1,
       report("lm0046", "Error", "Unexpected section type") +
           note("section 2 .gnu.hash has type SHT_GNU_HASH (0x6ffffff6); the file is for machine "
                "3 (Intel 80386), not Ostrel (106) or TALVE (133)")},
      {{"-a", ".data=4k", "in.elf"},
       0,
       note("-a .data=4k: the text after the number, 'k', is ignored; the alignment used is 4")},
      {{"-a", ".txt=16", "in.elf"},
       0,
       note("no section .txt is in the input, so -a .txt=16 changes nothing")},
      {{"-a", ".data=2", "in.elf"},
       1,
       report("lm0041", "Error", "Section .data has more strict alignment") +
           note("the override gives .data alignment 2, but the input gives it 4; an override "
                "may raise a section's alignment, not lower it")},
      {{"-a", ".text=0x100000000", "in.elf"},
       1,
       report("lm0043", "Error", "Alignment argument is not a power of two: -1") +
           note("-a .text=0x100000000: the value 0x100000000 is above 4294967295, the largest "
                "alignment, and reads as 4294967295")},
      {{"-S", "54", "in.elf"},
       1,
       report("lm0051", "Error", "Bad error number: 54") +
           note("an entry is named by its identifier or its four digits: lm0054 or 0054")},
      {{"-e", "mian", "in.elf"},
       1,
       report("lm0014", "Error", "mian: not a valid symbol") + note("did you mean main?")},
      {{"rel.elf"},
       0,
       report("lm0052", "Warning", "Relative relocation in file: " + bracket) +
           note(subject +
                "a relative type (the loader stores the distance to the symbol); range 0 to 126") +
           report("lm0055", "Warning", "Truncated relocation in file: " + bracket) +
           note(subject + "the patched field holds only part of a value; range 0 to 126")},
      // A warning raised to an error keeps its note; the run ends there.
      {{"-E", "lm0052", "rel.elf"},
       1,
       report("lm0052", "Error", "Relative relocation in file: " + bracket) +
           note(subject +
                "a relative type (the loader stores the distance to the symbol); range 0 to 126")},
      {{"-"},
       1,
       report("lm0009", "Error", "ELF input error: -: cannot read file") +
           note("No such file or directory; the input is a file name, and '-' is read as one "
                "(not as standard input); -h prints the usage")},
      {{"/?"},
       1,
       report("lm0009", "Error", "ELF input error: /?: cannot read file") +
           note("No such file or directory; the input is a file name, and '/?' is read as one: "
                "options begin with '-', and -h prints the usage")},
  };
  check(rows);
}

// A suppressed report takes its note with it; a lowered one keeps it.
TEST_F(EverydayNotesTest, NotesFollowTheSeverityOfTheirReport) {
  const std::vector<Row> rows = {
      {{"-S", "lm0014", "-e", "mian", "in.elf"},
       1,
       report("lm0015", "Error", "in.elf: invalid symbol exports")},
      {{"-W", "lm0014", "-e", "mian", "-e", "counte", "in.elf"},
       1,
       report("lm0014", "Warning", "mian: not a valid symbol") + note("did you mean main?") +
           report("lm0014", "Warning", "counte: not a valid symbol") +
           note("did you mean counter?") +
           report("lm0015", "Error", "in.elf: invalid symbol exports")},
      {{"-S", "lm0052", "-S", "lm0055", "rel.elf"}, 0, ""},
      // A fatal report ends the run even when it is not printed.
      {{"-S", "lm0041", "-a", ".data=2", "in.elf"}, 1, ""},
  };
  check(rows);
}

// Which symbol is offered: only global functions and objects, the same name
// in other letter case first, else the nearest within one edit per three
// characters; nothing for a name far from every symbol or too long to
// compare.
TEST(NearestSymbolNote, WhichSymbolIsOffered) {
  struct Row {
    std::vector<Symbol> symbols;
    std::string requested;
    std::string note;  // empty: no note
  };
  auto sym = [](const std::string& name, unsigned binding, unsigned type, std::uint16_t shndx = 1) {
    Symbol s;
    s.name = name;
    s.value = 0;
    s.shndx = shndx;
    s.info = static_cast<std::uint8_t>(ELF32_ST_INFO(binding, type));
    return s;
  };
  const std::string long_name(70, 'a');
  const std::vector<Row> rows = {
      {{sym("main", STB_GLOBAL, STT_FUNC)}, "mian", "did you mean main?"},
      {{sym("counter", STB_GLOBAL, STT_OBJECT)}, "countr", "did you mean counter?"},
      // Local, weak, untyped or undefined symbols cannot be exported.
      {{sym("main", STB_LOCAL, STT_FUNC)}, "mian", ""},
      {{sym("main", STB_WEAK, STT_FUNC)}, "mian", ""},
      {{sym("main", STB_GLOBAL, STT_NOTYPE)}, "mian", ""},
      {{sym("main", STB_GLOBAL, STT_FUNC, SHN_UNDEF)}, "mian", ""},
      // The nearest wins over the first; on a tie, the first in the table.
      {{sym("countess", STB_GLOBAL, STT_OBJECT), sym("counter", STB_GLOBAL, STT_OBJECT)},
       "counte",
       "did you mean counter?"},
      {{sym("tabl", STB_GLOBAL, STT_OBJECT), sym("tapl", STB_GLOBAL, STT_OBJECT)},
       "tal",
       "did you mean tabl?"},
      // Letter case alone comes before an edit of another kind.
      {{sym("mai", STB_GLOBAL, STT_FUNC), sym("MAIN", STB_GLOBAL, STT_FUNC)},
       "main",
       "did you mean MAIN?"},
      // Too far: two edits in four characters.
      {{sym("main", STB_GLOBAL, STT_FUNC)}, "mxyn", ""},
      // A one-character request: only its other letter case.
      {{sym("y", STB_GLOBAL, STT_FUNC), sym("X", STB_GLOBAL, STT_FUNC)}, "x", "did you mean X?"},
      // Longer than the names compared: no note, even one edit away.
      {{sym(long_name + "b", STB_GLOBAL, STT_FUNC)}, long_name, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.requested);
    TempDir dir;
    ElfBuilder b(elfgen::kMachineOstrel);
    b.add_progbits(".text", Bytes(16, 0), 8, SHF_ALLOC | SHF_EXECINSTR);
    b.add_symtab(b.add_strtab());
    for (const Symbol& s : row.symbols) b.add_symbol(s);
    ASSERT_TRUE(b.write(dir.file("in.elf")));
    RunOptions options;
    options.cwd = dir.path();
    const RunResult r = testing_support::run_lodmake({"-e", row.requested, "in.elf"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report("lm0014", "Error", row.requested + ": not a valid symbol") +
                         (row.note.empty() ? "" : note(row.note)));
  }
}

// The distance counts insertions, deletions, substitutions and swaps of
// neighbours, one each; beyond the limit it is limit + 1, also where only
// cells far from the diagonal would find a path.
TEST(NearestSymbolNote, BoundedEditDistance) {
  struct Row {
    const char* a;
    const char* b;
    std::size_t limit;
    std::size_t distance;
  };
  const Row rows[] = {
      {"main", "main", 3, 0},     {"mian", "main", 3, 1},      {"man", "main", 3, 1},
      {"mainx", "main", 3, 1},    {"mxin", "main", 3, 1},      {"", "abc", 3, 3},
      {"abc", "", 2, 3},          {"kitten", "sitting", 3, 3}, {"kitten", "sitting", 2, 3},
      {"abcdef", "badcfe", 3, 3}, {"abcdef", "fedcba", 5, 5},  {"ab", "ba", 1, 1},
      {"ca", "abc", 3, 3},        {"main", "mxyn", 1, 2},      {"counter", "countr", 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " / " + row.b);
    EXPECT_EQ(lodmake::bounded_edit_distance(row.a, row.b, row.limit), row.distance);
    EXPECT_EQ(lodmake::bounded_edit_distance(row.b, row.a, row.limit), row.distance);
  }
}

}  // namespace
