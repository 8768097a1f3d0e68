// Inputs with megabytes of section contents: the contents reach a new
// output file while the relocations are still being converted. The module,
// the reports, their order and what a failing run leaves behind are those of
// a module written in file order, as a pipe gets it.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "elf_writer.h"
#include "format/module_reader.h"
#include "sanitizers.h"
#include "section_flags.h"
#include "short_write_check.h"
#include "test_support.h"

using elfgen::ElfBuilder;
using elfgen::Rela;
using elfgen::Symbol;
using testing_support::directory_entries;
using testing_support::kCodeFlags;
using testing_support::kDataFlags;
using testing_support::read_file;
using testing_support::report;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kDataBytes = 3u << 20;
constexpr std::uint32_t kRelocations = 150000;

Bytes pattern(std::size_t size, unsigned seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * seed + (i >> 12));
  return b;
}

// TALVE: 1 MiB of code (48-bit units), 3 MiB of data (32-bit units) whose
// words are relocated against the code; `last` ends the relocation list.
ElfBuilder large_input(const Rela& last) {
  ElfBuilder b(elfgen::kMachineTalve);
  b.add_progbits(".text", pattern(1u << 20, 7), 48, kCodeFlags | elfgen::unit_flags(48), 4, 0x100);
  b.add_progbits(".data", pattern(kDataBytes, 13), 32, kDataFlags | elfgen::unit_flags(32));
  const std::uint32_t symtab = b.add_symtab(b.add_strtab());
  Symbol start;
  start.name = "start";
  start.value = 0x105;
  start.shndx = 1;
  b.add_symbol(start);
  std::vector<Rela> relocs;
  for (std::uint32_t i = 0; i < kRelocations; ++i) relocs.push_back({i * 8, 13, 1, 0});
  relocs.push_back(last);
  b.add_rela(".rela.data", symtab, 2, relocs);
  return b;
}

class ContentsBesideConversionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    ASSERT_TRUE(large_input({kRelocations * 8, 13, 1, 0}).write(input()));
    // The module as a pipe gets it: in file order, nothing written ahead.
    const RunResult piped = testing_support::run_lodmake({"-o", "/dev/stdout", input()});
    ASSERT_EQ(piped.status, 0) << piped.err;
    ASSERT_EQ(piped.err, "");
    module = new Bytes(piped.out.begin(), piped.out.end());
    ASSERT_GT(module->size(), kDataBytes + 12u * kRelocations);
  }
  static void TearDownTestSuite() {
    delete module;
    module = nullptr;
    delete dir;
    dir = nullptr;
  }
  static std::string input() { return dir->file("in.elf"); }

  static TempDir* dir;
  static Bytes* module;
};

TempDir* ContentsBesideConversionTest::dir = nullptr;
Bytes* ContentsBesideConversionTest::module = nullptr;

TEST_F(ContentsBesideConversionTest, FileGetsTheModuleThePipeGets) {
  const std::string out = dir->file("new.dyn");
  const std::string old = dir->file("old.dyn");
  ASSERT_TRUE(testing_support::write_file(old, Bytes(5000, 'x')));
  ASSERT_EQ(chmod(old.c_str(), 0640), 0);
  for (const std::string& path : {out, old}) {
    const RunResult r = testing_support::run_lodmake({"-o", path, input()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(path) == *module) << path;
  }
  struct stat st {};
  ASSERT_EQ(stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  const module_reader::ModuleFile m = module_reader::parse_module(*module);
  EXPECT_EQ(module_reader::check_module(m), std::vector<std::string>{});
  EXPECT_EQ(m.reloc_records, kRelocations + 1);
  unlink(out.c_str());
  unlink(old.c_str());
}

// A relocation that ends the run comes last: the contents have been going
// into a new file meanwhile. The old output stays as it was and nothing
// else is left in the directory.
TEST_F(ContentsBesideConversionTest, FailingConversionLeavesTheOldOutput) {
  TempDir here;
  const std::string failing = here.file("in.elf");
  ASSERT_TRUE(large_input({8, 12, 0, 0}).write(failing));
  const std::string out = here.file("out.dyn");
  const Bytes old(1000, 'x');
  ASSERT_TRUE(testing_support::write_file(out, old));

  const RunResult r = testing_support::run_lodmake({"-o", out, failing});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0039", "Error",
                          "Relocation 12 not mapped in section .data, referencing (none)"));
  EXPECT_EQ(read_file(out), old);
  EXPECT_EQ(directory_entries(here.path()), (std::vector<std::string>{"in.elf", "out.dyn"}));
}

// With exports the contents start into the new file before the requests
// are resolved: the module, and the lines, are those a pipe gets, with
// alignments asked for too (they move the contents the early copy places).
TEST_F(ContentsBesideConversionTest, ExportsFileGetsTheModuleThePipeGets) {
  const std::vector<std::vector<std::string>> option_sets = {
      {"-e", "start"},
      {"-e", "start", "-a", ".data=0x1000"},
      {"-a", ".text=0x400", "-a", ".data=16", "-e", "start"},
  };
  for (const std::vector<std::string>& options : option_sets) {
    const std::string label = options[0] + " " + options[1] + " ...";
    std::vector<std::string> piped_args = options;
    piped_args.insert(piped_args.end(), {"-o", "/dev/stdout", input()});
    const RunResult piped = testing_support::run_lodmake(piped_args);
    ASSERT_EQ(piped.status, 0) << piped.err;

    const std::string out = dir->file("exports.dyn");
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-o", out, input()});
    const RunResult r = testing_support::run_lodmake(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Exporting: start\n") << label;
    // With the module on standard output the lines go to standard error.
    EXPECT_EQ(piped.err, "Exporting: start\n") << label;
    EXPECT_TRUE(read_file(out) == Bytes(piped.out.begin(), piped.out.end())) << label;
    unlink(out.c_str());
  }
}

// An export that ends the run, while the contents have been going into a
// new file: the old output stays as it was and nothing else is left.
TEST_F(ContentsBesideConversionTest, FailingExportLeavesTheOldOutput) {
  TempDir here;
  const std::string out = here.file("out.dyn");
  const Bytes old(1000, 'x');
  ASSERT_TRUE(testing_support::write_file(out, old));
  const RunResult r = testing_support::run_lodmake({"-e", "nowhere", "-o", out, input()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0014", "Error", "nowhere: not a valid symbol"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(out), old);
  EXPECT_EQ(directory_entries(here.path()), (std::vector<std::string>{"out.dyn"}));
}

// A FIFO that no process reads is refused as before, without having been
// opened for writing ahead (a reader that came later would see bytes).
TEST_F(ContentsBesideConversionTest, FifoWithoutReaderIsRefused) {
  TempDir here;
  const std::string fifo = here.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const RunResult r = testing_support::run_lodmake({"-o", fifo, input()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0060", "Error",
                          "Could not write to " + fifo + ": no process reads the FIFO"));
  EXPECT_EQ(directory_entries(here.path()), (std::vector<std::string>{"fifo"}));
}

// A file that takes only `limit` bytes: "lm0002" counts the bytes from the
// start, as one write of the whole module in file order would have, and no
// short module replaces the output, whatever the report's severity.
class ContentsBesideConversionLimitTest : public ContentsBesideConversionTest,
                                          public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(ContentsBesideConversionLimitTest, ShortFileCountsFromTheStart) {
  const std::uint64_t limit = std::min<std::uint64_t>(GetParam(), module->size() - 100);
  const std::string out = dir->file("short.dyn");
  testing_support::expect_short_write(input(), out, limit);
  unlink(out.c_str());
}

// In the header, inside the code, inside the data, and inside the
// relocation table (the largest value stands for 100 bytes before the
// module's end).
INSTANTIATE_TEST_SUITE_P(Limits, ContentsBesideConversionLimitTest,
                         ::testing::Values(100, 600000, 2500000, UINT32_MAX),
                         [](const ::testing::TestParamInfo<std::uint64_t>& i) {
                           return "LimitBytes" + std::to_string(i.param);
                         });

// The same inside the relocation table, whose records (three windows of
// 65,536 at most) go into the file a window at a time while the conversion
// goes on: inside the first window, at its end, inside the second (the
// first is read back for the module written in file order), and inside the
// last, which is written after the conversion. The parameter counts from
// the table's start.
class ContentsBesideConversionRecordLimitTest : public ContentsBesideConversionLimitTest {};

TEST_P(ContentsBesideConversionRecordLimitTest, ShortFileCountsFromTheStart) {
  const std::uint64_t table = module_reader::parse_module(*module).header.reloc_table_offset;
  const std::uint64_t limit = table + GetParam();
  ASSERT_LT(limit, module->size());
  const std::string out = dir->file("short.dyn");
  testing_support::expect_short_write(input(), out, limit);
  unlink(out.c_str());
}

INSTANTIATE_TEST_SUITE_P(Limits, ContentsBesideConversionRecordLimitTest,
                         ::testing::Values(100, 12 * 65536, 12 * 65536 + 100, 2 * 12 * 65536 + 100),
                         [](const ::testing::TestParamInfo<std::uint64_t>& i) {
                           return "TableBytes" + std::to_string(i.param);
                         });

// A user who may have no more processes or threads than the one running:
// the copy thread cannot start, and the contents are copied after the
// conversion instead. The module is the same, the status 0. The user is one
// that no other test runs as: the limit counts every process of the user,
// and another test's run as user 65534 at the same time would leave this
// one none to start.
TEST_F(ContentsBesideConversionTest, WithoutAThreadTheContentsFollowTheConversion) {
#if defined(LODMAKE_TEST_ASAN) || defined(LODMAKE_TEST_TSAN)
  GTEST_SKIP() << "the sanitizers' runtime starts threads of its own";
#endif
  constexpr std::uint32_t kLoneUser = 65533;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as user " << kLoneUser;
  // A copy of the installation that the user can reach, and a directory
  // the user may write.
  TempDir here;
  chmod(here.path().c_str(), 0777);
  const std::string tool = here.file("lodmake");
  std::filesystem::copy_file(LODMAKE_BIN, tool);
  std::filesystem::copy(SYSTEM_DIR, here.file("System"));
  const std::string in = here.file("in.elf");
  std::filesystem::copy_file(input(), in);
  for (const std::string& path : {here.file("System"), tool}) chmod(path.c_str(), 0755);
  chmod(in.c_str(), 0644);
  testing_support::RunOptions options;
  options.unprivileged = true;
  options.unprivileged_user = kLoneUser;
  const RunResult probe = testing_support::run(tool, {"-o", "/dev/null", in}, options);
  if (probe.status != 0) {
    GTEST_SKIP() << "user " << kLoneUser << " cannot convert " << in << " with " << tool
                 << " (status " << probe.status << ")";
  }
  options.process_limit = 1;
  const std::string out = here.file("out.dyn");
  const RunResult r = testing_support::run(tool, {"-o", out, in}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(read_file(out) == *module);
}

}  // namespace
