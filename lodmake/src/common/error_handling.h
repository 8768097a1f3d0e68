// Reporting diagnostics of the catalogue: the fatal and the continuing path,
// typed per entry from diagnostics.def, and the severity options.
#pragma once

#include <cstdarg>
#include <utility>

#include "diagnostics.h"
#include "run.h"

namespace lodmake {

// The argument types of each entry, as a function type: void(unsigned, int).
template <Diag D>
struct DiagSignature;
#define DIAG(identifier, name, severity, text, ...) \
  template <>                                       \
  struct DiagSignature<Diag::name> {                \
    using type = void(__VA_ARGS__);                 \
  };
#include "diagnostics.def"
#undef DIAG

// The untyped paths behind the typed ones below.
[[noreturn]] void error_fatal_untyped(Run& run, Diag diag, ...);
void error_report_untyped(Run& run, Diag diag, ...);
// Prints the report line (unless silenced); true when the entry's current
// severity is Error, which ends the run (the caller ends it once the
// argument list is closed).
bool error_emit(Run& run, Diag diag, va_list args);

namespace detail {
template <Diag D, typename Signature>
struct Reporter;
template <Diag D, typename... Params>
struct Reporter<D, void(Params...)> {
  [[noreturn]] static void fatal(Run& run, Params... args) { error_fatal_untyped(run, D, args...); }
  static void report(Run& run, Params... args) { error_report_untyped(run, D, args...); }
};
template <Diag D>
using ReporterOf = Reporter<D, typename DiagSignature<D>::type>;
}  // namespace detail

// Fatal path: prints (unless silenced) and always ends the run with status 1.
template <Diag D, typename... Args>
[[noreturn]] void error_fatal(Run& run, Args&&... args) {
  detail::ReporterOf<D>::fatal(run, std::forward<Args>(args)...);
}

// Continuing path: prints (unless silenced); ends the run only when the
// entry's current severity is Error.
template <Diag D, typename... Args>
void error_report(Run& run, Args&&... args) {
  detail::ReporterOf<D>::report(run, std::forward<Args>(args)...);
}

// A fatal report without arguments when `condition` is false.
template <Diag D>
void error_check(Run& run, bool condition) {
  if (!condition) error_fatal<D>(run);
}

// The entry named by `text`: its identifier ("lm0052") or its digits
// ("0052"); "lm0051" for anything else.
Diag error_find(Run& run, const char* text);
void error_set_severity(Run& run, const char* text, Severity severity);
void error_set_remarks(Run& run, bool enabled);
// Prints the catalogue with the run's current severities (-!).
void error_list(const Run& run);

}  // namespace lodmake
