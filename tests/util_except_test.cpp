// Internal faults and the out-of-memory stop: exact texts, then an abort.

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "kel/except.h"

namespace {

// A child process runs each fatal path, and both the death by SIGABRT and the text on stderr are
// checked. The patterns are anchored at both ends, so extra output fails a test.
TEST(ExceptDeathTest, RaisePrintsFileAndLineThenAborts) {
  EXPECT_EXIT(kel::except_raise(kel::assertion_failure, "libutil/src/some_module.cpp", 42),
              ::testing::KilledBySignal(SIGABRT),
              "^Uncaught exception Assertion failed raised at "
              "libutil/src/some_module\\.cpp:42\naborting\\.\\.\\.\n$");
}

TEST(ExceptDeathTest, AssertNamesTheCheckingLine) {
  // The lambda must stay on the very next line, because the reported number is the one where the
  // macro is expanded.
  const int line = __LINE__ + 1;
  auto fail = [] { KEL_ASSERT(1 + 1 == 3); };
  const std::string expected =
      std::string("^Uncaught exception Assertion failed raised at .*util_except_test\\.cpp:") +
      std::to_string(line) + "\naborting\\.\\.\\.\n$";
  EXPECT_EXIT(fail(), ::testing::KilledBySignal(SIGABRT), expected);
}

TEST(ExceptDeathTest, OutOfMemoryPrintsAndAborts) {
  EXPECT_EXIT(kel::oom_handler(), ::testing::KilledBySignal(SIGABRT), "^out of memory\n$");
}

}  // namespace
