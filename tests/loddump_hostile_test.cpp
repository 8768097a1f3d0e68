// loddump on modules made to cost it time or memory: every one ends with
// its output or a message, in seconds, under an address-space limit of
// 2 GB, never by a signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "format/module_format.h"
#include "format/module_layout.h"
#include "module_builder.h"
#include "sanitizers.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using module_builder::Section;
using testing_support::TempDir;

constexpr std::uint64_t kAddressSpaceKiB = 2000000;  // ulimit -v: 2 GB
constexpr double kSecondsAllowed = 20;

struct Limited {
  testing_support::RunResult result;
  double seconds = 0;
  std::uint64_t out_bytes = 0;  // what the run wrote on standard output
};

// Runs loddump under the address-space limit; its standard output goes to
// `out_file`, standard error is captured.
Limited run_limited(const std::vector<std::string>& args, const std::string& out_file) {
#ifdef LODMAKE_TEST_ASAN
  // The address sanitizer reserves far more address space than the limit
  // before the program starts: there the runs go without it, bounded by
  // their time alone.
  const std::string limit;
#else
  const std::string limit = "ulimit -v " + std::to_string(kAddressSpaceKiB) + " && ";
#endif
  std::vector<std::string> shell = {
      "-c", limit + "out=\"$1\" && shift && exec \"$0\" \"$@\" >\"$out\"", LODDUMP_BIN, out_file};
  shell.insert(shell.end(), args.begin(), args.end());
  const auto start = std::chrono::steady_clock::now();
  Limited l;
  l.result = testing_support::run("/bin/sh", shell);
  l.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  l.out_bytes =
      testing_support::file_exists(out_file) ? testing_support::read_file(out_file).size() : 0;
  return l;
}

// The longest line of a text.
std::size_t longest_line(const std::string& text) {
  std::size_t longest = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  return longest;
}

// `count` section entries whose names all start at the one name of
// `name_bytes` bytes after the header.
Bytes entries_at_one_name(std::uint32_t count, std::uint32_t name_bytes) {
  const std::uint32_t table = section_table_start(kHeaderSize + name_bytes + 1);
  const std::uint32_t relocs = table + kSectionEntrySize * count;
  Bytes file(relocs, 0);
  store_module_header(file.data(),
                      ModuleHeader{kModuleVersion, kArchOstrel, table, count, relocs, 0});
  std::fill_n(file.begin() + kHeaderSize, name_bytes, std::uint8_t{'n'});
  for (std::uint32_t i = 0; i < count; ++i) {
    store_section_entry(file.data() + table + kSectionEntrySize * i,
                        SectionEntry{kHeaderSize, 0, 0, 0, 1, 0});
  }
  return file;
}

// An Ostrel module with `exports` export entries whose names all lie in an
// ".expstr" of `expstr_bytes` bytes without a NUL.
Bytes exports_without_terminator(std::uint32_t exports, std::uint32_t expstr_bytes) {
  constexpr std::uint32_t kEntryBytes = 8;  // two fields of four byte units
  std::vector<RelocRecord> relocs;
  for (std::uint32_t n = 0; n < exports; ++n) {
    // Unit 0 of entry n is its name record, unit 4 its value record.
    relocs.push_back(RelocRecord{8 * n, n % 64, 13, 1, 2});
    relocs.push_back(RelocRecord{8 * n + 4, 0, 13, 0, 2});
  }
  return module_builder::build(
      kArchOstrel,
      {Section{".text", 4, 4, 1, kSectionFlagExec, Bytes(4, 0)},
       Section{".expstr", expstr_bytes, 1, 1, 0, Bytes(expstr_bytes, 'a')},
       Section{".expsym", exports * kEntryBytes, 4, 1, 0, Bytes(exports * kEntryBytes, 0)}},
      relocs);
}

TEST(LoddumpHostile, ManyEntriesAtOneLongName) {
  TempDir dir;
  const std::string path = dir.file("one-name.dyn");
  ASSERT_TRUE(testing_support::write_file(path, entries_at_one_name(100000, 1 << 20)));
  const Limited l = run_limited({"-H", path}, dir.file("out.txt"));
  EXPECT_FALSE(l.result.signaled) << l.result.status;
  // Each entry's name_offset breaks the order of names: status 1, with
  // messages whose names are cut.
  EXPECT_EQ(l.result.status, 1) << l.result.err.substr(0, 2000);
  EXPECT_LT(l.seconds, kSecondsAllowed);
  EXPECT_NE(l.result.err.find("section 99999 (nnnn"), std::string::npos);
  EXPECT_LT(longest_line(l.result.err), 1024u);
  EXPECT_LT(l.out_bytes, 4096u);
}

TEST(LoddumpHostile, OneLongNameInManyRows) {
  TempDir dir;
  const std::string path = dir.file("long-name.dyn");
  const std::string name(100000, 'L');
  std::vector<RelocRecord> relocs;
  for (std::uint32_t k = 0; k < 10000; ++k) relocs.push_back(RelocRecord{k % 16, k, 13, 0, 0});
  ASSERT_TRUE(testing_support::write_file(
      path,
      module_builder::build(kArchOstrel, {Section{name, 16, 4, 1, 0, Bytes(16, 0)}}, relocs)));
  // Well-formed: status 0. The rows name the section cut; the JSON holds
  // the whole name in the sections and names tables, not per record.
  struct Case {
    std::vector<std::string> args;
    std::uint64_t max_out;
  };
  for (const Case& c : {Case{{"-r", path}, 10000u * 800u}, Case{{"--json", path}, 2000000u}}) {
    SCOPED_TRACE(c.args.front());
    const Limited l = run_limited(c.args, dir.file("out.txt"));
    EXPECT_FALSE(l.result.signaled);
    EXPECT_EQ(l.result.status, 0) << l.result.err;
    EXPECT_LT(l.seconds, kSecondsAllowed);
    EXPECT_GT(l.out_bytes, 10000u * 40u);  // every row is there
    EXPECT_LT(l.out_bytes, c.max_out);
  }
  const auto json = testing_support::read_file(dir.file("out.txt"));
  testing_support::collect_loddump_json(std::string(json.begin(), json.end()));
}

TEST(LoddumpHostile, ExportNamesWithoutTerminator) {
  TempDir dir;
  const std::string path = dir.file("exports.dyn");
  ASSERT_TRUE(testing_support::write_file(path, exports_without_terminator(2000, 1 << 20)));
  const Limited l = run_limited({"-e", path}, dir.file("out.txt"));
  EXPECT_FALSE(l.result.signaled);
  EXPECT_EQ(l.result.status, 0) << l.result.err;
  EXPECT_LT(l.seconds, kSecondsAllowed);
  const auto out = testing_support::read_file(dir.file("out.txt"));
  const std::string text(out.begin(), out.end());
  EXPECT_NE(text.find("Exports (2000):"), std::string::npos) << text.substr(0, 500);
  EXPECT_NE(text.find("1999  (unreadable)"), std::string::npos) << text.substr(0, 500);
}

TEST(LoddumpHostile, SparseModuleOfTwoGibibytes) {
#ifdef LODMAKE_TEST_ASAN
  // The sanitizer's debug build reads the 2 GiB some 30 times slower than
  // the time this test allows; the release suite holds loddump to it.
  GTEST_SKIP() << "the address sanitizer's build is too slow for the time this test allows";
#endif
  TempDir dir;
  const std::string elf = dir.file("in.elf");
  const std::string module = dir.file("sparse.dyn");
  ASSERT_EQ(testing_support::run(ELFGEN_BIN, {"--preset", "ostrel-sample", elf}).status, 0);
  const auto made = testing_support::run_lodmake(
      {"-a", ".text=0x40000000", "-a", ".data=0x40000000", "-o", module, elf});
  ASSERT_EQ(made.status, 0) << made.err;
  for (const std::vector<std::string>& args : {std::vector<std::string>{module},
                                               {"-s", module},
                                               {"--json", module},
                                               {"--diff", module, module}}) {
    SCOPED_TRACE(args.front());
    const Limited l = run_limited(args, dir.file("out.txt"));
    EXPECT_FALSE(l.result.signaled);
    EXPECT_EQ(l.result.status, 0) << l.result.err;
    EXPECT_LT(l.seconds, kSecondsAllowed);
  }
}

TEST(LoddumpHostile, FilesThatAreNotRegularAreRefused) {
  TempDir dir;
  struct Case {
    const char* path;
    const char* what;
  };
  for (const Case& c : {Case{"/dev/zero", "a character device"},
                        Case{"/dev/null", "a character device"}, Case{"/tmp", "a directory"}}) {
    SCOPED_TRACE(c.path);
    const Limited l = run_limited({c.path}, dir.file("out.txt"));
    EXPECT_FALSE(l.result.signaled);
    EXPECT_EQ(l.result.status, 2);
    EXPECT_LT(l.seconds, kSecondsAllowed);
    EXPECT_NE(l.result.err.find(std::string("loddump: ") + c.path + ": not a regular file: it is " +
                                c.what),
              std::string::npos)
        << l.result.err;
  }
  // The same on standard input: a device such as /dev/zero is refused at
  // once, not copied until the disk fills.
  for (const Case& c : {Case{"/dev/zero", "a character device"},
                        Case{"/dev/null", "a character device"}, Case{"/tmp", "a directory"}}) {
    SCOPED_TRACE(std::string("standard input ") + c.path);
    const auto start = std::chrono::steady_clock::now();
    const auto r = testing_support::run(
        "/bin/sh", {"-c", "exec \"$0\" --json - < \"$1\"", LODDUMP_BIN, c.path});
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              kSecondsAllowed);
    EXPECT_FALSE(r.signaled);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(
        r.err.find(std::string("loddump: (standard input): not a regular file: it is ") + c.what),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("\"error\": \"not a regular file: it is " + std::string(c.what)),
              std::string::npos)
        << r.out;
  }
  // Standard input from a pipe is read once and shown.
  const std::string module = dir.file("m.dyn");
  const Bytes bytes =
      module_builder::build(kArchOstrel, {Section{".text", 4, 4, 1, 0, Bytes(4, 1)}});
  ASSERT_TRUE(testing_support::write_file(module, bytes));
  const auto piped =
      testing_support::run("/bin/sh", {"-c", "cat \"$1\" | exec \"$0\" -S -", LODDUMP_BIN, module});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(
      piped.out.find("Module file (standard input) (" + std::to_string(bytes.size()) + " bytes)"),
      std::string::npos)
      << piped.out;
  EXPECT_NE(piped.out.find(".text"), std::string::npos) << piped.out;
}

// A file cut short while loddump reads it: loddump is held writing its
// output to a pipe nobody reads yet, past the file's header, while the
// file is truncated; the relocation records it has not read yet are gone.
TEST(LoddumpHostile, FileCutShortWhileItIsRead) {
  TempDir dir;
  const std::string big = dir.file("big.dyn");
  const std::string good = dir.file("good.dyn");
  std::vector<RelocRecord> relocs;
  for (std::uint32_t k = 0; k < 100000; ++k) relocs.push_back(RelocRecord{k % 16, k, 13, 0, 0});
  ASSERT_TRUE(testing_support::write_file(
      big,
      module_builder::build(kArchOstrel, {Section{".text", 16, 4, 1, 0, Bytes(16, 0)}}, relocs)));
  ASSERT_TRUE(testing_support::write_file(
      good, module_builder::build(kArchOstrel, {Section{".text", 4, 4, 1, 0, Bytes(4, 1)}})));
  struct Case {
    const char* option;
    bool json;
  };
  for (const Case& c : {Case{"--json", true}, Case{"-r", false}}) {
    SCOPED_TRACE(c.option);
    ASSERT_TRUE(testing_support::write_file(
        big,
        module_builder::build(kArchOstrel, {Section{".text", 16, 4, 1, 0, Bytes(16, 0)}}, relocs)));
    const std::string status_file = dir.file("status");
    const auto r = testing_support::run(
        "/bin/sh", {"-c",
                    "{ \"$0\" \"$1\" \"$2\" \"$3\"; echo $? >\"$4\"; } | "
                    "{ dd bs=1 count=1 2>/dev/null && truncate -s 0 \"$2\" && cat; }",
                    LODDUMP_BIN, c.option, big, good, status_file});
    EXPECT_FALSE(r.signaled);
    const auto status = testing_support::read_file(status_file);
    EXPECT_EQ(std::string(status.begin(), status.end()), "2\n");
    const std::string message = "cannot read: the file was cut short while it was read";
    EXPECT_NE(r.err.find("loddump: " + big + ": " + message), std::string::npos) << r.err;
    // The next file is still shown.
    EXPECT_NE(r.out.find(c.json ? "\"file\": \"" + good + "\"" : "Module file " + good),
              std::string::npos)
        << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 2000));
    if (!c.json) continue;
    // The element of the file cut short holds the records read before,
    // then its error; the document is whole.
    const std::size_t error = r.out.find("],\n    \"error\": \"" + message + "\"\n  },\n  {");
    EXPECT_NE(error, std::string::npos)
        << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 2000));
    EXPECT_NE(r.out.find("\"relocations\": ["), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 6), "  }\n]\n");
    testing_support::collect_loddump_json(r.out);
  }
}

}  // namespace
