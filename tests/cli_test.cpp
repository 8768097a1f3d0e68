// The command line as a user meets it: the scanner's messages, usage and
// version texts, severity options, the catalogue listing and exit statuses.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "elf_writer.h"
#include "lodmake_version.h"
#include "test_support.h"

using testing_support::report;
using testing_support::run_lodmake;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

// Standard error is compared with this text byte for byte, so a change to the tool's usage has to
// be repeated here. The tests also use -t and -!, which the text does not list.
const std::string kUsage =
    "Usage: lodmake [-hlrv] [-a name=number] [-o file] [-e sym] [-SRWE errnum] file\n"
    "  where:\n"
    "  -a name=number\n"
    "             Forces section name to have alignment number\n"
    "  -e sym     Emits a symbol table with sym exported\n"
    "  -h         Lists this information.\n"
    "  -l         Specifies 'lite' format (only .text/.data/.bss, at fixed widths)\n"
    "  -o file    Specifies the output file\n"
    "  -r         Emits remarks (if any)\n"
    "  -v         Emits version information\n"
    "  -S errnum  Suppresses diagnostic errnum\n"
    "  -R errnum  Makes diagnostic errnum a remark\n"
    "  -W errnum  Makes diagnostic errnum a warning\n"
    "  -E errnum  Makes diagnostic errnum an error\n";

// The expected text comes from the tool itself, so comparisons with it show only where and how
// often it is printed. HelpAndVersionWithoutInput checks its opening lines and
// VersionTextHasThreeLines its length.
std::string version_text() {
  RunResult r = run_lodmake({"-v"});
  return r.err;
}

// A small valid TALVE input in a scratch directory, run from there.
class CliWithInput : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so no test runs the tool on an input
  // that could not be written.
  void SetUp() override {
    elfgen::ElfBuilder b(elfgen::kMachineTalve);
    b.add_strtab();
    // Twelve bytes are 96 bits, which makes two whole units of 48 bits; a byte count that is not a
    // multiple of 6 would leave a partial unit.
    b.add_progbits(".text", std::vector<std::uint8_t>(12, 0xAB), 48,
                   SHF_ALLOC | SHF_EXECINSTR | elfgen::unit_flags(48));
    ASSERT_TRUE(b.write(dir.file("in.elf")));
  }
  // Running inside the scratch directory lets the cases pass bare names such as "in.elf", and the
  // expected messages can then quote those names without a path that differs between runs.
  RunResult run(const std::vector<std::string>& args) {
    testing_support::RunOptions options;
    options.cwd = dir.path();
    return run_lodmake(args, options);
  }
  bool exists(const std::string& name) { return testing_support::file_exists(dir.file(name)); }

  // googletest constructs a new fixture object for each test, so tests do not share this member.
  // Cases looped over inside one test do share it and have to clean up after themselves.
  TempDir dir;
};

}  // namespace

TEST(Cli, NoArgumentsPrintsUsageAndFails) {
  RunResult r = run_lodmake({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kUsage);
  // The usage belongs on standard error even when it is the only output.
  EXPECT_EQ(r.out, "");
}

TEST(Cli, HelpAndVersionWithoutInput) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string version = version_text();
  const std::string first_lines =
      "Elf to dynamically-loadable module tool\nVersion " LODMAKE_VERSION_TEXT "\n";
  // Searching backwards from position 0 can only match at position 0, so this is a "starts with"
  // check. It is fatal because the cases below build their expected text from this version text.
  ASSERT_EQ(version.rfind(first_lines, 0), 0u) << version;
  // The usage appears once however often -h is given, while each -v prints again. Order matters:
  // -v before -h leaves the usage out, but -h before -v gives both texts.
  const std::vector<Case> cases = {
      {{"-h"}, kUsage},
      {{"-h", "-h"}, kUsage},
      {{"-v", "-h"}, version},
      {{"-v", "-v"}, version + version},
      {{"-h", "-v"}, kUsage + version},
  };
  for (const Case& c : cases) {
    RunResult r = run_lodmake(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args.size();
  }
}

TEST(Cli, VersionTextHasThreeLines) {
  const std::string v = version_text();
  // Counting newlines also requires the third line to end with one.
  EXPECT_EQ(std::count(v.begin(), v.end(), '\n'), 3);
}

TEST(Cli, LiteFormatAlwaysEndsTheRun) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string message = "The 'lite' file format is not available for this architecture.";
  // Options take effect in order, so the severity has to be set before -l reports. A remark stays
  // hidden unless -r is given as well. Whatever the severity, the status is 1, and the usage does
  // not follow even when nothing was printed.
  const std::vector<Case> cases = {
      {{"-l"}, report("lm0008", "Error", message)},
      {{"-S", "lm0008", "-l"}, ""},
      {{"-W", "lm0008", "-l"}, report("lm0008", "Warning", message)},
      {{"-R", "lm0008", "-l"}, ""},
      {{"-R", "lm0008", "-r", "-l"}, report("lm0008", "Remark", message)},
  };
  for (const Case& c : cases) {
    RunResult r = run_lodmake(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Cli, BadErrorNumbersEndTheRun) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The note gives the two names of the entry meant, or the names there are.
  const std::string forms =
      "lodmake: note: an entry is named by its identifier or its four digits: lm0052 or 0052\n";
  const std::string range =
      "lodmake: note: entries are named lm0001 to lm0064, or by their four digits, 0001 to "
      "0064; -! lists them\n";
  // 52, LM0052 and lm52 are taken as attempts at entry 52 and get the note with its two accepted
  // spellings. An empty value, or five digits as in lm00520, points to no entry and gets the
  // range. Suppressing lm0051 removes the message and its note, but the run still fails.
  const std::vector<Case> cases = {
      {{"-W", "52"}, report("lm0051", "Error", "Bad error number: 52") + forms},
      {{"-W", "LM0052"}, report("lm0051", "Error", "Bad error number: LM0052") + forms},
      {{"-W", "lm52"}, report("lm0051", "Error", "Bad error number: lm52") + forms},
      {{"-W", ""}, report("lm0051", "Error", "Bad error number: (no number given)") + range},
      {{"-S", "lm0051", "-W", "52"}, ""},
      {{"-E", "lm00520"}, report("lm0051", "Error", "Bad error number: lm00520") + range},
  };
  for (const Case& c : cases) {
    RunResult r = run_lodmake(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
}

TEST(Cli, ErrorNumbersByDigitsOrIdentifier) {
  // Both forms name the same entry; the listing shows the change.
  for (const char* name : {"0001", "lm0001"}) {
    // The listing prints no usage-suppressing text: the run ends with usage.
    RunResult r = run_lodmake({"-W", name, "-!"});
    EXPECT_EQ(r.status, 1);
    // Only the first line is compared, which is entry 0. Its placeholders appear unexpanded
    // because the listing prints the message formats themselves.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "0: 0 Warning: lm0001 Unsupported architecture (machine id 0x%08x, %d): only Ostrel "
              "and TALVE architectures supported");
  }
}

TEST(Cli, CatalogueListing) {
  // Without an input the listing is followed by the usage text.
  RunResult r = run_lodmake({"-!"});
  EXPECT_EQ(r.status, 1);
  // The subtraction below is unsigned and would wrap around on a shorter text, so this check is
  // fatal.
  ASSERT_GT(r.err.size(), kUsage.size());
  EXPECT_EQ(r.err.substr(r.err.size() - kUsage.size()), kUsage);
  // With the usage cut off, only the listing and the remark line are left to split.
  r.err.resize(r.err.size() - kUsage.size());
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Two newlines in a row produce an empty string, which keeps the blank line in the count. Text
  // after the last newline would be dropped.
  for (std::size_t nl; (nl = r.err.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(r.err.substr(start, nl - start));
  }
  // 64 entries, the empty line after lm0002's own newline, the remark line.
  ASSERT_EQ(lines.size(), 66u);
  // Each entry in catalogue order: its position twice, its severity, then
  // the identifier that the position gives.
  for (std::size_t i = 0, entry = 0; i + 1 < lines.size(); ++i) {
    if (i == 2) continue;  // the empty line
    const std::string position = std::to_string(entry) + ": " + std::to_string(entry) + " ";
    char identifier[16];
    // Identifiers count from 1 and positions from 0, so entry 0 gives " lm0001 ". The spaces on
    // both sides keep a longer number from matching.
    std::snprintf(identifier, sizeof identifier, " lm%04zu ", entry + 1);
    EXPECT_EQ(lines[i].rfind(position, 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(identifier), std::string::npos) << lines[i];
    ++entry;
  }
  EXPECT_EQ(lines[1], "1: 1 Error: lm0002 Write failed: Only wrote %d bytes to %s");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[51], "50: 50 Error: lm0051 Bad error number: %s");
  EXPECT_EQ(lines[52], "51: 51 Warning: lm0052 Relative relocation in file: %s");
  EXPECT_EQ(lines[55], "54: 54 Warning: lm0055 Truncated relocation in file: %s");
  EXPECT_EQ(lines[57].rfind("56: 56 Error: lm0057 ", 0), 0u);
  EXPECT_EQ(lines.back(), "Remarks are disabled");

  EXPECT_NE(run_lodmake({"-r", "-!"}).err.find("Remarks are enabled\n"), std::string::npos);
  // The listing shows the settings as they stand at its position.
  RunResult later = run_lodmake({"-!", "-r"});
  EXPECT_NE(later.err.find("Remarks are disabled\n"), std::string::npos);
}

// "Exporting" lines that standard output refuses end the run, as any tool
// reports a failed write of its output; no module is written.
TEST(Cli, ExportingLinesThatCannotBeWrittenEndTheRun) {
  TempDir dir;
  const std::string in = dir.file("in.elf");
  ASSERT_EQ(testing_support::run(ELFGEN_BIN, {"--preset", "talve-sample", in}).status, 0);
  // After the command string, sh assigns the next arguments to $0 and $1, here the tool and its
  // input. exec replaces the shell, so the status is the tool's own. /dev/full refuses each write
  // with ENOSPC, whose text is the note expected below, while standard error is still captured.
  const RunResult r = testing_support::run(
      "/bin/sh", {"-c", "exec \"$0\" -e main \"$1\" > /dev/full", LODMAKE_BIN, in});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0064", "Error", "Could not write to standard output") +
                       "lodmake: note: No space left on device\n");
  EXPECT_FALSE(testing_support::file_exists(in + ".dyn"));
}

TEST(Cli, ScannerMessages) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A long option and grouped letters get a note after the scanner's own
  // text: the short form, or the options one at a time.
  const std::string dash = "Option character '-' not accepted\n";
  // The notes rebuild the command from the letters. In "-rtv" each letter stands alone, so it
  // becomes -r -t -v. In "-ro" the o lacks its parameter and FILE stands in for it, while in
  // "-reout.dyn" the e keeps the rest as its parameter. "--outputs" matches no known long name
  // exactly and is sent to -h.
  const std::vector<Case> cases = {
      {{"-x"}, "Option character 'x' not accepted\n"},
      {{"--"},
       dash + "lodmake: note: '--' does not end the options: they end at the first argument that "
              "does not begin with '-', which names the input file\n"},
      {{"--output=x.dyn"},
       dash + "lodmake: note: long options are not read: -o FILE gives the output name\n"},
      {{"--output"},
       dash + "lodmake: note: long options are not read: -o FILE gives the output name\n"},
      {{"--version"}, dash + "lodmake: note: long options are not read: -v prints the version\n"},
      {{"--outputs"},
       dash + "lodmake: note: long options are not read: -h lists the options, each a single "
              "letter\n"},
      {{"-rv"},
       "Option character 'r' does not accept param 'v'\n"
       "lodmake: note: give options one at a time: -r -v\n"},
      {{"-rtv"},
       "Option character 'r' does not accept param 'tv'\n"
       "lodmake: note: give options one at a time: -r -t -v\n"},
      {{"-ro"},
       "Option character 'r' does not accept param 'o'\n"
       "lodmake: note: give options one at a time: -r -o FILE\n"},
      {{"-reout.dyn"},
       "Option character 'r' does not accept param 'eout.dyn'\n"
       "lodmake: note: give options one at a time: -r -eout.dyn\n"},
      // Not options after the letter: no note.
      {{"-h2"}, "Option character 'h' does not accept param '2'\n"},
      {{"-r:"}, "Option character 'r' does not accept param ':'\n"},
      {{"-o"}, "Expected parameter for option 'o'\n"},
      {{"-:"}, ""},
  };
  for (const Case& c : cases) {
    // Nothing else was printed, so the run ends with the usage text.
    RunResult r = run_lodmake(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err + kUsage) << c.args[0];
  }
}

// With an input present, -h does not end the run: the usage is printed and the module is still
// written under the default name, the input's name plus ".dyn".
TEST_F(CliWithInput, HelpThenConversion) {
  RunResult r = run({"-h", "in.elf"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kUsage);
  EXPECT_TRUE(exists("in.elf.dyn"));
}

TEST_F(CliWithInput, OutputNames) {
  struct Case {
    std::vector<std::string> args;
    std::string written;
    std::string err;
  };
  // The last -o wins, and its value may be attached to the letter. An -o followed by -r does not
  // take "-r" as a file name, so the default name stays.
  const std::vector<Case> cases = {
      // The scan stops at the input: what follows is never examined.
      {{"in.elf", "-o", "out.dyn"},
       "in.elf.dyn",
       "lodmake: note: 2 arguments after the input file in.elf are not examined, beginning with "
       "'-o'; options go before the input file\n"},
      {{"-r", "in.elf", "-v"},
       "in.elf.dyn",
       "lodmake: note: 1 argument after the input file in.elf is not examined, beginning with "
       "'-v'; options go before the input file\n"},
      {{"-o", "out.dyn", "-o", "other.dyn", "in.elf"}, "other.dyn", ""},
      {{"-oout.dyn", "in.elf"}, "out.dyn", ""},
      {{"-o", "-r", "in.elf"}, "in.elf.dyn", "Expected parameter for option 'o'\n"},
      {{"-rv", "in.elf"},
       "in.elf.dyn",
       "Option character 'r' does not accept param 'v'\n"
       "lodmake: note: give options one at a time: -r -v\n"},
      {{"--output=out.dyn", "in.elf"},
       "in.elf.dyn",
       "Option character '-' not accepted\n"
       "lodmake: note: long options are not read: -o FILE gives the output name\n"},
      {{"-x", "in.elf"}, "in.elf.dyn", "Option character 'x' not accepted\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    // The scanner's complaints do not fail a run that has an input: each case converts and ends
    // with 0.
    EXPECT_EQ(r.status, 0) << c.written << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(exists(c.written)) << c.written;
    // Catches a module written under a name that should have been overridden or ignored, as with
    // the first of two -o options.
    EXPECT_FALSE(exists("out.dyn") && c.written != "out.dyn");
    // Several cases write in.elf.dyn, so a leftover file would satisfy the existence check of a
    // later case that wrote nothing.
    std::remove(dir.file(c.written).c_str());
  }
}

TEST_F(CliWithInput, LoneDashIsTheInputName) {
  RunResult r = run({"-"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0009", "Error", "ELF input error: -: cannot read file") +
                       "lodmake: note: No such file or directory; the input is a file name, and "
                       "'-' is read as one (not as standard input); -h prints the usage\n");
}

TEST_F(CliWithInput, TwoTraceOptionsGiveTheSizeTrace) {
  // A single -t adds nothing to standard error; the size trace starts with the second.
  RunResult one = run({"-t", "in.elf"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.err, "");
  RunResult two = run({"-t", "-t", "in.elf"});
  EXPECT_EQ(two.status, 0);
  // Only the opening line of the trace is fixed here, so later lines can change without failing
  // the test. That line includes the number the tool prints after "line", so a change to it has to
  // be repeated here.
  EXPECT_EQ(two.err.rfind("line 180: increase by 56 from 0 to 56: File header\n", 0), 0u)
      << two.err;
}
