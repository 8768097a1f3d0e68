#include "common/run/error_handling.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>

namespace lodmake {

namespace {

// ---- Keeping the argument types of diagnostics.def in step with the texts --

// The argument a conversion consumes: 'i' int, 'u' unsigned, 's' text, 0 for
// a conversion this catalogue does not use.
constexpr char argument_class(char conversion) {
  switch (conversion) {
    case 'd':
    case 'i':
    case 'c':
      return 'i';
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      return 'u';
    case 's':
      return 's';
    default:
      return 0;
  }
}

// A count that may pass the range of int ('l', long long) is printed by a
// "%d" of the message: the conversion is widened when the report is printed
// (the listing shows the message as it stands).
template <typename T>
constexpr char class_of_type() {
  if constexpr (std::is_same_v<T, int>) return 'i';
  if constexpr (std::is_same_v<T, long long>) return 'l';
  if constexpr (std::is_same_v<T, unsigned>) return 'u';
  if constexpr (std::is_same_v<T, const char*>) return 's';
  return '?';
}

// Whether the conversions of `text` consume exactly `classes`, in order.
constexpr bool format_matches(const char* text, const char* classes) {
  std::size_t next = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    const char wanted = argument_class(*p);
    const bool widened = wanted == 'i' && *p == 'd' && classes[next] == 'l';
    if (wanted == 0 || (classes[next] != wanted && !widened)) return false;
    ++next;
  }
  return classes[next] == '\0';
}

template <typename Signature>
struct Classes;
template <typename... Params>
struct Classes<void(Params...)> {
  static constexpr char text[] = {class_of_type<Params>()..., '\0'};
};

#define DIAG(identifier, name, severity, message, ...)                                   \
  static_assert(format_matches(message, Classes<DiagSignature<Diag::name>::type>::text), \
                #identifier " (" #name "): the argument types do not match the message");
#include "common/diagnostics/diagnostics.def"
#undef DIAG

// The argument classes of every entry, in catalogue order.
constexpr const char* kArgumentClasses[] = {
#define DIAG(identifier, name, severity, message, ...) \
  Classes<DiagSignature<Diag::name>::type>::text,
#include "common/diagnostics/diagnostics.def"
#undef DIAG
};
static_assert(std::size(kArgumentClasses) == kDiagnosticCount);

// The format that prints `message` with `classes`: each "%d" whose argument
// is a long long becomes "%lld". Without such an argument, the message.
const char* print_format(const char* message, const char* classes, std::string& storage) {
  if (std::strchr(classes, 'l') == nullptr) return message;
  storage.clear();
  std::size_t next = 0;
  for (const char* p = message; *p != '\0'; ++p) {
    storage += *p;
    if (*p != '%') continue;
    if (p[1] == '%') {
      storage += *++p;
      continue;
    }
    while (p[1] != '\0' && argument_class(p[1]) == 0) storage += *++p;
    if (p[1] == '\0') break;
    if (classes[next++] == 'l') storage += "ll";
  }
  return storage.c_str();
}

}  // namespace

// ---- Reporting ----------------------------------------------------------

void note(const char* format, ...) {
  std::fputs("lodmake: note: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

namespace {

// The report's line as it is printed, end of line included; empty when the
// entry's severity silences it. Consumes `args`.
std::string report_line(const Run& run, Diag diag, va_list args) {
  const DiagnosticInfo& info = diagnostic_info(diag);
  const Severity severity = run.diagnostics[diag];
  if (severity == Suppressed) return {};
  if (severity == Remark && !run.diagnostics.remarks_enabled) return {};
  std::string widened;
  const char* format =
      print_format(info.message, kArgumentClasses[static_cast<std::size_t>(diag)], widened);
  std::string line =
      std::string("lodmake: ") + info.identifier + ": " + kSeverityNames[severity] + ": ";
  va_list measure;
  va_copy(measure, args);
  // The text comes from the catalogue, whose argument types are checked
  // against each entry's signature above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length > 0) {
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    line += text;
  }
#pragma GCC diagnostic pop
  return line + "\n";
}

}  // namespace

bool error_emit(Run& run, Diag diag, va_list args, const Explanation* explain) {
  const std::string line = report_line(run, diag, args);
  if (line.empty()) return false;
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  if (explain != nullptr) (*explain)();
  return run.diagnostics[diag] == Error;
}

std::string error_text_untyped(const Run& run, Diag diag, ...) {
  va_list args;
  va_start(args, diag);
  std::string line = report_line(run, diag, args);
  va_end(args);
  return line;
}

// The argument list is closed before end_run: an end hook (the tests') may
// leave by an exception.
void error_fatal_untyped(Run& run, const Explanation* explain, Diag diag, ...) {
  va_list args;
  va_start(args, diag);
  error_emit(run, diag, args, explain);
  va_end(args);
  end_run(run, 1);
}

void error_report_untyped(Run& run, const Explanation* explain, Diag diag, ...) {
  va_list args;
  va_start(args, diag);
  const bool ends = error_emit(run, diag, args, explain);
  va_end(args);
  if (ends) end_run(run, 1);
}

Diag error_find(Run& run, const char* text) {
  if (text == nullptr || *text == '\0') error_fatal<Diag::BadErrorNumber>(run, "(no number given)");
  // "0052" names an entry by its digits, "lm0052" by its whole identifier.
  const std::size_t skip = (*text >= '0' && *text <= '9') ? 2 : 0;
  for (std::size_t i = 0; i < kDiagnosticCount; ++i) {
    if (std::strcmp(kDiagnostics[i].identifier + skip, text) == 0) return static_cast<Diag>(i);
  }
  error_fatal<Diag::BadErrorNumber>(run, text);
}

void error_set_severity(Run& run, const char* text, Severity severity) {
  run.diagnostics[error_find(run, text)] = severity;
}

void error_set_remarks(Run& run, bool enabled) {
  run.diagnostics.remarks_enabled = enabled;
}

void error_list(const Run& run) {
  for (std::size_t i = 0; i < kDiagnosticCount; ++i) {
    const auto diag = static_cast<Diag>(i);
    std::fprintf(stderr, "%d: %d %s: %s %s\n", static_cast<int>(i), static_cast<int>(i),
                 kSeverityNames[run.diagnostics[diag]], kDiagnostics[i].identifier,
                 kDiagnostics[i].message);
  }
  std::fprintf(stderr, "Remarks are %s\n",
               run.diagnostics.remarks_enabled ? "enabled" : "disabled");
}

}  // namespace lodmake
