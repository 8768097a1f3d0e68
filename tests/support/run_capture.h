// Catching the end of a run inside a test: the run's end hook throws
// instead of exiting, and what the code printed is captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/run/run.h"

namespace testing_support {

// Thrown by the end-of-run hook, so that a test sees the run end.
struct RunEnded {
  int status;
};

[[noreturn]] inline void throw_on_end_run(int status) {
  throw RunEnded{status};
}

// A fresh run whose end throws RunEnded instead of ending the process.
inline std::unique_ptr<lodmake::Run> fresh_run() {
  auto run = std::make_unique<lodmake::Run>();
  run->end_hook = throw_on_end_run;
  return run;
}

struct Outcome {
  bool ended = false;  // the run ended (through the fatal path or an Error)
  int status = 0;      // its exit status, when it ended
  std::string err;     // everything written to stderr
  std::string out;     // everything written to stdout, when captured
};

// Runs `fn` with stderr (and, when asked, stdout) captured, catching the end
// of the run. The run must end through throw_on_end_run (see fresh_run).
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
