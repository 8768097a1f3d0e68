// Catching the end of a run inside a test: the run's end hook throws
// instead of exiting, and what the code printed is captured.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "error_handling.h"

namespace testing_support {

// Thrown by the end-of-run hook, so that a test sees the run end.
struct RunEnded {
  int status;
};

[[noreturn]] inline void throw_on_end_run(int status) {
  throw RunEnded{status};
}

struct Outcome {
  bool ended = false;  // the run ended (through the fatal path or an Error)
  int status = 0;      // its exit status, when it ended
  std::string err;     // everything written to stderr
  std::string out;     // everything written to stdout, when captured
};

// Runs `fn` with stderr (and, when asked, stdout) captured, catching the end
// of the run. The caller installs throw_on_end_run with set_end_run_hook.
template <typename Fn>
Outcome capture_run(Fn&& fn, bool capture_stdout = false) {
  Outcome outcome;
  if (capture_stdout) testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    fn();
  } catch (const RunEnded& ended) {
    outcome.ended = true;
    outcome.status = ended.status;
  }
  outcome.err = testing::internal::GetCapturedStderr();
  if (capture_stdout) outcome.out = testing::internal::GetCapturedStdout();
  return outcome;
}

}  // namespace testing_support
