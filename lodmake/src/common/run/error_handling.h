// Reporting diagnostics of the catalogue: the fatal and the continuing path,
// typed per entry from diagnostics.def, and the severity options. Every text
// argument of a report is shown as kel::shown shows it (kel/kel_text.h):
// callers hand names over as they are, never escaped.
#pragma once

#include <cstdarg>
#include <string>
#include <type_traits>
#include <utility>

#include "common/diagnostics/diagnostics.h"
#include "common/run/run.h"

namespace lodmake {

// The argument types of each entry, as a function type: void(unsigned, int).
template <Diag D>
struct DiagSignature;
#define DIAG(identifier, name, severity, text, ...) \
  template <>                                       \
  struct DiagSignature<Diag::name> {                \
    using type = void(__VA_ARGS__);                 \
  };
#include "common/diagnostics/diagnostics.def"
#undef DIAG

// Prints one note line, "lodmake: note: TEXT", that gives the cause a
// catalogue text leaves out. Notes change no status and no report; a note
// that explains a report is written through the *_explained paths below, so
// that it appears only when the report's own line does.
// Each text argument (%s, and the byte of %c) is shown as kel::shown shows
// it, as in a report's line; the format's own text is written as it stands.
[[gnu::format(printf, 1, 2)]] void note(const char* format, ...);

// What note() writes for `format` and its arguments, without the prefix and
// the end of line: the text with every name in it shown.
[[gnu::format(printf, 1, 2)]] std::string shown_format(const char* format, ...);

// What writes the note of one report: a callable, called only after the
// report's line has been printed. Refers to the callable, which must outlive
// the report.
class Explanation {
 public:
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, Explanation>) explicit Explanation(
      const F& write)
      : call_([](const void* f) { (*static_cast<const F*>(f))(); }), write_(&write) {}
  void operator()() const { call_(write_); }

 private:
  void (*call_)(const void*);
  const void* write_;
};

// The untyped paths behind the typed ones below; `explain` may be null.
[[noreturn]] void error_fatal_untyped(Run& run, const Explanation* explain, Diag diag, ...);
void error_report_untyped(Run& run, const Explanation* explain, Diag diag, ...);
std::string error_text_untyped(const Run& run, Diag diag, ...);
// Prints the report line (unless silenced), then the explanation's note when
// one is given; true when the entry's current severity is Error, which ends
// the run (the caller ends it once the argument list is closed).
bool error_emit(Run& run, Diag diag, va_list args, const Explanation* explain = nullptr);

namespace detail {
template <Diag D, typename Signature>
struct Reporter;
template <Diag D, typename... Params>
struct Reporter<D, void(Params...)> {
  [[noreturn]] static void fatal(Run& run, const Explanation* explain, Params... args) {
    error_fatal_untyped(run, explain, D, args...);
  }
  static void report(Run& run, const Explanation* explain, Params... args) {
    error_report_untyped(run, explain, D, args...);
  }
  static std::string text(const Run& run, Params... args) {
    return error_text_untyped(run, D, args...);
  }
};
template <Diag D>
using ReporterOf = Reporter<D, typename DiagSignature<D>::type>;
}  // namespace detail

// Fatal path: prints (unless silenced) and always ends the run with status 1.
template <Diag D, typename... Args>
[[noreturn]] void error_fatal(Run& run, Args&&... args) {
  detail::ReporterOf<D>::fatal(run, nullptr, std::forward<Args>(args)...);
}

// The fatal path with a note: `explain()` runs after the report's line, and
// only when that line is printed; it writes the note with note().
template <Diag D, typename Explain, typename... Args>
[[noreturn]] void error_fatal_explained(Run& run, const Explain& explain, Args&&... args) {
  const Explanation explanation(explain);
  detail::ReporterOf<D>::fatal(run, &explanation, std::forward<Args>(args)...);
}

// Continuing path: prints (unless silenced); ends the run only when the
// entry's current severity is Error.
template <Diag D, typename... Args>
void error_report(Run& run, Args&&... args) {
  detail::ReporterOf<D>::report(run, nullptr, std::forward<Args>(args)...);
}

// The continuing path with a note, as error_fatal_explained.
template <Diag D, typename Explain, typename... Args>
void error_report_explained(Run& run, const Explain& explain, Args&&... args) {
  const Explanation explanation(explain);
  detail::ReporterOf<D>::report(run, &explanation, std::forward<Args>(args)...);
}

// The line that a report would print now, end of line included; empty when
// its severity silences it. For a path that cannot print through stdio (a
// signal handler), which writes it out itself.
template <Diag D, typename... Args>
std::string error_text(const Run& run, Args&&... args) {
  return detail::ReporterOf<D>::text(run, std::forward<Args>(args)...);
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
