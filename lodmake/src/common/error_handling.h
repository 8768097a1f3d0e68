// The diagnostic catalogue and the two reporting paths.
#pragma once

#include <cstdarg>
#include <cstdint>

// Catalogue numbers, named by their identifiers: row n is "lm" followed by
// n + 1 in four digits.
// clang-format off
enum Diag : int {
  lm0001, lm0002, lm0003, lm0004, lm0005, lm0006, lm0007, lm0008, lm0009, lm0010,
  lm0011, lm0012, lm0013, lm0014, lm0015, lm0016, lm0017, lm0018, lm0019, lm0020,
  lm0021, lm0022, lm0023, lm0024, lm0025, lm0026, lm0027, lm0028, lm0029, lm0030,
  lm0031, lm0032, lm0033, lm0034, lm0035, lm0036, lm0037, lm0038, lm0039, lm0040,
  lm0041, lm0042, lm0043, lm0044, lm0045, lm0046, lm0047, lm0048, lm0049, lm0050,
  lm0051, lm0052, lm0053, lm0054, lm0055, lm0056, lm0057,
};
// clang-format on

enum Severity : std::int8_t { Suppressed = 0, Remark = 1, Warning = 2, Error = 3 };

struct DiagnosticEntry {
  std::int32_t number;
  Severity severity;
  const char* identifier;
  const char* message;
};

// The catalogue, closed by a row of zeros.
extern DiagnosticEntry diagnostic_catalogue[];

// Fatal path: prints (unless silenced) and always ends the run with status 1.
[[noreturn]] void error_fatal(int number, ...);
// Continuing path: prints (unless silenced); ends the run only when the
// entry's current severity is Error.
void error_report(int number, ...);
// A fatal report without arguments when `condition` is false.
void error_check(bool condition, int number);
void error_emit(int number, va_list args);

DiagnosticEntry* error_find(const char* text);
void error_set_severity(const char* text, Severity severity);
void error_set_remarks(bool enabled);
void error_list();

// Ends the run with `status`. Every process-ending path of the conversion
// goes through here, so that an embedding (the fuzzer) can replace it.
[[noreturn]] void end_run(int status);
using EndRunHook = void (*)(int status);
void set_end_run_hook(EndRunHook hook);  // the hook must not return

// A routine run once before the run ends through end_run (the writer uses it
// to remove a half-written temporary file).
void set_run_cleanup(void (*cleanup)());

// Restores the default severities and turns remarks off (for embeddings
// that convert more than once per process).
void error_reset();
