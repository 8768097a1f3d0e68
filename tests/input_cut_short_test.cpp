// An input cut short by another process while its relocations are
// converted: the tables are read in place from the file's mapping, so the
// reads past the new end fault. The run ends with "lm0063" and status 1, no
// module and no temporary file, and an old output stays as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sanitizers.h"
#include "test_support.h"

using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

TEST(InputCutShort, WhileTheRelocationsAreConvertedEndsWithTheReport) {
#ifdef LODMAKE_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer's runtime must come first, before any preloaded library";
#endif
  TempDir dir;
  const std::string input = dir.file("in.elf");
  // A record block large enough for the memory advice that cuts the file.
  const RunResult made = testing_support::run(
      ELFGEN_BIN, {"--family", "ostrel", "--relocs", "1000000", "--symbols", "1000", input});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string out = dir.file("out.dyn");
  const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
  ASSERT_TRUE(testing_support::write_file(out, old));

  RunOptions options;
  options.env["LD_PRELOAD"] = TRUNCATE_ON_ADVICE_LIBRARY;
  options.env["LODMAKE_TEST_CUT_FILE"] = input;
  const RunResult r = testing_support::run_lodmake({"-o", out, input}, options);
  EXPECT_FALSE(r.signaled) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, testing_support::report("lm0063", "Error",
                                           "Input file " + input +
                                               " changed or could not be read while the module was "
                                               "written") +
                       "lodmake: note: the input file was cut short while its tables were read\n");
  EXPECT_EQ(testing_support::read_file(out), old);
  EXPECT_EQ(testing_support::directory_entries(dir.path()),
            (std::vector<std::string>{"in.elf", "out.dyn"}));
}

}  // namespace
