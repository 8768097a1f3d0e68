// A module that does not fit where it is written: "lm0002" counts the bytes
// that reached the file from its start, as one write of the whole module
// would have counted them, also when the fill before a section is left as a
// hole. Whatever its severity, no short module replaces the output; written
// through a descriptor, the file keeps the bytes that reached it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "elf_writer.h"
#include "short_write_check.h"
#include "test_support.h"

using elfgen::ElfBuilder;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kGiB = 1u << 30;

Bytes read_range(const std::string& path, std::uint64_t offset, std::size_t size) {
  Bytes b(size);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t n = pread(fd, b.data(), size, static_cast<off_t>(offset));
  close(fd);
  b.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return b;
}

std::uint64_t file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

class ShortWriteTest : public ::testing::TestWithParam<std::uint64_t> {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    // .text right after the section table, .data 1 GiB into the file.
    ElfBuilder b(elfgen::kMachineOstrel);
    Bytes text(64), data(8192);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>(i + 1);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 3 + 7);
    b.add_progbits(".text", text, 8, 0x6, 4);
    b.add_progbits(".data", data, 8, 0x3, kGiB);
    b.add_symtab(b.add_strtab());
    ASSERT_TRUE(b.write(input()));
    const RunResult full = testing_support::run_lodmake({"-o", whole(), input()});
    ASSERT_EQ(full.status, 0) << full.err;
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static std::string input() { return dir->file("in.elf"); }
  static std::string whole() { return dir->file("whole.dyn"); }

  static TempDir* dir;
};

TempDir* ShortWriteTest::dir = nullptr;

TEST_P(ShortWriteTest, CountsWhatReachedTheFileFromItsStart) {
  const std::uint64_t limit = GetParam();
  ASSERT_EQ(file_size(whole()), kGiB + 8192);
  const std::string out = dir->file("short.dyn");
  testing_support::expect_short_write(input(), out, limit);
  unlink(out.c_str());
}

// A file written through a descriptor (here /dev/fd/3) cannot be kept as it
// was: it holds what reached it, the module's first bytes, and the note says
// so. (The fill is written as bytes there, so only limits below the 1 GiB
// gap are tried.)
class ShortWriteThroughDescriptorTest : public ShortWriteTest {};

TEST_P(ShortWriteThroughDescriptorTest, KeepsTheModulesFirstBytes) {
  const std::uint64_t limit = GetParam();
  const std::string out = dir->file("through-fd.dyn");
  testing_support::RunOptions options;
  options.file_size_limit = limit;
  const RunResult r = testing_support::run(
      "/bin/sh",
      {"-c", "exec \"$0\" -W lm0002 -o /dev/fd/3 \"$1\" 3>\"$2\"", LODMAKE_BIN, input(), out},
      options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, testing_support::report("lm0002", "Warning",
                                           "Write failed: Only wrote " + std::to_string(limit) +
                                               " bytes to /dev/fd/3\n") +
                       "lodmake: note: File too large: /dev/fd/3 may not grow to the size of the "
                       "module (a limit on file sizes)\n"
                       "lodmake: note: /dev/fd/3 holds only the first " +
                       std::to_string(limit) + " bytes of the module\n");
  ASSERT_EQ(file_size(out), limit);
  const auto size = static_cast<std::size_t>(limit);
  EXPECT_EQ(read_range(out, 0, size), read_range(whole(), 0, size));
  unlink(out.c_str());
}

INSTANTIATE_TEST_SUITE_P(Limits, ShortWriteThroughDescriptorTest,
                         ::testing::Values(100, 150, 4096, 300000),
                         [](const ::testing::TestParamInfo<std::uint64_t>& i) {
                           return "LimitBytes" + std::to_string(i.param);
                         });

// Inside the header area, inside .text, in the fill after .text (a hole
// when written whole), and inside .data past that fill.
INSTANTIATE_TEST_SUITE_P(Limits, ShortWriteTest,
                         ::testing::Values(100, 150, 4096, 300000, kGiB + 100, kGiB + 5000),
                         [](const ::testing::TestParamInfo<std::uint64_t>& i) {
                           return "LimitBytes" + std::to_string(i.param);
                         });

}  // namespace
