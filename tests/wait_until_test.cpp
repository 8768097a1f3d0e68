// The tests' wait for a started program: it answers what it saw, and a
// wait that goes on past its limit fails the test and kills the program
// rather than hanging the suite.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::RunResult;

struct WaitCase {
  const char* what;
  std::vector<std::string> args;  // of /bin/sh
  int asks_until_seen;            // 0: never seen
  bool answer;
  bool fails;      // the wait fails the test
  int end_status;  // what finish() collects afterwards
};

TEST(WaitUntil, AnswersWhatItSawAndFailsAtItsLimit) {
  const WaitCase cases[] = {
      {"seen while running", {"-c", "exec sleep 30"}, 3, true, false, 128 + SIGTERM},
      {"program ended first", {"-c", "exit 3"}, 0, false, false, 3},
      {"limit reached", {"-c", "exec sleep 30"}, 0, false, true, 128 + SIGKILL},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t pid = testing_support::start("/bin/sh", c.args);
    ASSERT_GT(pid, 0);
    int asks = 0;
    const auto seen = [&] { return ++asks == c.asks_until_seen; };
    const auto begin = std::chrono::steady_clock::now();
    bool answer = !c.answer;
    if (c.fails) {
      EXPECT_NONFATAL_FAILURE(answer = testing_support::wait_until(pid, seen, 1ms, 300ms),
                              "still running after 300 ms");
    } else {
      answer = testing_support::wait_until(pid, seen, 1ms, 20s);
    }
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(answer, c.answer);
    if (c.answer) kill(pid, SIGTERM);
    const RunResult r = testing_support::finish(pid);
    EXPECT_EQ(r.status, c.end_status);
    // Neither a program that ended nor a limit lets the wait go on to the
    // end of the sleep.
    EXPECT_LT(waited, 20s);
    if (c.fails) {
      EXPECT_GE(waited, 300ms);
    }
  }
}

}  // namespace
