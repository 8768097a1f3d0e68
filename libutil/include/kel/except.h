// Internal faults and the support library's out-of-memory stop.
#pragma once

namespace kel {

// A kind of internal fault. The only kind this system raises is
// `assertion_failure`.
struct ExceptionKind {
  const char* reason;
};

extern const ExceptionKind assertion_failure;

// Prints "Uncaught exception <reason> raised at <file>:<line>" and
// "aborting...", then aborts the process.
[[noreturn]] void except_raise(const ExceptionKind& kind, const char* file, int line);

// Prints "out of memory" and aborts. Called whenever the support library's
// own allocations fail.
[[noreturn]] void oom_handler();

// Ends the process with `status` through the handler the program installed
// (std::exit when none), so that the program can clean up first.
using ExitHandler = void (*)(int status);  // must not return
void set_exit_handler(ExitHandler handler);
[[noreturn]] void exit_process(int status);

}  // namespace kel

// Raises an internal fault naming this source line when `cond` is false.
#define KEL_ASSERT(cond) \
  ((cond) ? (void)0 : ::kel::except_raise(::kel::assertion_failure, __FILE__, __LINE__))
