// Internal faults and the support library's out-of-memory stop.
//
// A raise could in principle be caught by a registered handler frame, but no
// code in this program registers one, so every raise is uncaught: it reports
// the failed check and aborts.

#include "kel/except.h"

#include <cstdio>
#include <cstdlib>

namespace kel {

const ExceptionKind assertion_failure{"Assertion failed"};

void except_raise(const ExceptionKind& kind, const char* file, int line) {
  std::fputs("Uncaught exception", stderr);
  std::fprintf(stderr, " %s", kind.reason ? kind.reason : "");
  std::fprintf(stderr, " raised at %s:%d\n", file ? file : "", line);
  std::fputs("aborting...\n", stderr);
  std::fflush(stderr);
  std::abort();
}

namespace {
// The one handler of the process; reached without a context by design.
ExitHandler exit_handler = nullptr;
}  // namespace

void set_exit_handler(ExitHandler handler) {
  exit_handler = handler;
}

void exit_process(int status) {
  if (exit_handler != nullptr) exit_handler(status);
  std::exit(status);
}

void oom_handler() {
  std::fputs("out of memory\n", stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kel
