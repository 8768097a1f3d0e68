#include "common/run/error_handling.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/run/severity_notes.h"
#include "kel/kel_text.h"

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

namespace {

// ---- Formatting with every name shown -----------------------------------

// Appends `value` converted by `spec`, one conversion ("%04x", "%llu").
template <typename T>
void append_conversion(std::string& out, const std::string& spec, T value) {
  // `spec` is one conversion taken from a format that the compiler checked
  // against its arguments (the catalogue's or note()'s).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int length = std::snprintf(nullptr, 0, spec.c_str(), value);
  if (length <= 0) return;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(length) + 1);
  std::snprintf(out.data() + at, static_cast<std::size_t>(length) + 1, spec.c_str(), value);
#pragma GCC diagnostic pop
  out.resize(at + static_cast<std::size_t>(length));
}

// Appends a text argument as shown: at most `precision` of its bytes (a
// negative precision: all), cut where no UTF-8 sequence is split, escaped,
// then padded to `width` bytes.
void append_text(std::string& out, const char* text, int width, int precision, bool left) {
  std::string_view bytes = "(null)";
  if (text != nullptr && precision >= 0) {
    // The argument need not end within `precision` bytes: nothing past
    // them is read.
    const auto limit = static_cast<std::size_t>(precision);
    const void* end = std::memchr(text, '\0', limit);
    bytes = std::string_view(text, end != nullptr ? static_cast<const char*>(end) - text : limit);
    if (bytes.size() == limit) bytes = bytes.substr(0, kel::whole_length(bytes));
  } else if (text != nullptr) {
    bytes = text;
  }
  const std::string shown = kel::shown(bytes);
  const std::size_t pad = width > 0 && static_cast<std::size_t>(width) > shown.size()
                              ? static_cast<std::size_t>(width) - shown.size()
                              : 0;
  if (!left) out.append(pad, ' ');
  out += shown;
  if (left) out.append(pad, ' ');
}

// The argument of an integer conversion whose length modifier is `size`
// ("l", "ll", "j", "z" or "t"), widened. `args` is a va_list of the caller's
// own, so that it can be handed on by reference.
std::intmax_t signed_argument(va_list& args, const std::string& size) {
  if (size == "ll") return va_arg(args, long long);
  if (size == "l") return va_arg(args, long);  // long: the argument of printf's %ld
  if (size == "j") return va_arg(args, std::intmax_t);
  return va_arg(args, std::ptrdiff_t);
}

std::uintmax_t unsigned_argument(va_list& args, const std::string& size) {
  if (size == "ll") return va_arg(args, unsigned long long);
  if (size == "l") return va_arg(args, unsigned long);  // long: the argument of printf's %lu
  if (size == "j") return va_arg(args, std::uintmax_t);
  return va_arg(args, std::size_t);
}

// Appends `format` with `args` as vsnprintf would write it, but with each
// text argument (%s, and the byte of %c) shown through kel::append_shown,
// so that no name from a file or the command line reaches the terminal
// with its control bytes. The format's own text is written as it stands.
void append_conversions(std::string& out, const char* format, va_list& args) {
  const char* p = format;
  while (*p != '\0') {
    const char* percent = std::strchr(p, '%');
    if (percent == nullptr) {
      out += p;
      return;
    }
    out.append(p, percent);
    p = percent + 1;
    if (*p == '%') {
      out += '%';
      ++p;
      continue;
    }
    std::string spec = "%";
    bool left = false;
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) {
      left = left || *p == '-';
      spec += *p++;
    }
    int width = -1;
    if (*p == '*') {
      ++p;
      width = va_arg(args, int);
      if (width < 0) {
        left = true;
        width = -width;
        spec += '-';
      }
      spec += std::to_string(width);
    } else {
      for (width = 0; *p >= '0' && *p <= '9'; ++p) {
        width = width * 10 + (*p - '0');
        spec += *p;
      }
    }
    int precision = -1;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        precision = va_arg(args, int);
      } else {
        for (precision = 0; *p >= '0' && *p <= '9'; ++p) precision = precision * 10 + (*p - '0');
      }
      if (precision >= 0) spec += "." + std::to_string(precision);
    }
    std::string size;
    while (*p != '\0' && std::strchr("hljztL", *p) != nullptr) size += *p++;
    const char conversion = *p;
    if (conversion == '\0') return;
    ++p;
    spec += size;
    spec += conversion;
    // An integer of any size is printed through %j (its value widened);
    // %h and %hh keep their own size, whose argument is an int.
    const bool own_size = size.empty() || size == "h" || size == "hh";
    const std::string wide_spec = spec.substr(0, spec.size() - size.size() - 1) + "j" + conversion;
    switch (conversion) {
      case 'd':
      case 'i':
        if (own_size) {
          append_conversion(out, spec, va_arg(args, int));
        } else {
          append_conversion(out, wide_spec, signed_argument(args, size));
        }
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        if (own_size) {
          append_conversion(out, spec, va_arg(args, unsigned));
        } else {
          append_conversion(out, wide_spec, unsigned_argument(args, size));
        }
        break;
      case 'c': {
        std::string byte;
        append_conversion(byte, spec, va_arg(args, int));
        kel::append_shown(out, byte);
        break;
      }
      case 's':
        append_text(out, va_arg(args, const char*), width, precision, left);
        break;
      case 'p':
        append_conversion(out, spec, va_arg(args, void*));
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        // No note prints a long double (%L); the format ends there.
        if (size == "L") return;
        append_conversion(out, spec, va_arg(args, double));
        break;
      default:
        // No other conversion is written (%n stores nothing here).
        return;
    }
  }
}

// append_conversions on a copy of `caller_args`: a va_list parameter cannot
// be handed on by reference on every system.
void append_formatted(std::string& out, const char* format, va_list caller_args) {
  va_list args;
  va_copy(args, caller_args);
  append_conversions(out, format, args);
  va_end(args);
}

}  // namespace

std::string shown_format(const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  append_formatted(text, format, args);
  va_end(args);
  return text;
}

void note(const char* format, ...) {
  std::string line = "lodmake: note: ";
  va_list args;
  va_start(args, format);
  append_formatted(line, format, args);
  va_end(args);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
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
  // The text comes from the catalogue, whose argument types are checked
  // against each entry's signature above; each name in it is shown.
  append_formatted(line, format, args);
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
  if (text == nullptr || *text == '\0') {
    error_fatal_explained<Diag::BadErrorNumber>(
        run, [] { note("%s", entry_names_text("").c_str()); }, "(no number given)");
  }
  // "0052" names an entry by its digits, "lm0052" by its whole identifier.
  const std::size_t skip = (*text >= '0' && *text <= '9') ? 2 : 0;
  for (std::size_t i = 0; i < kDiagnosticCount; ++i) {
    if (std::strcmp(kDiagnostics[i].identifier + skip, text) == 0) return static_cast<Diag>(i);
  }
  error_fatal_explained<Diag::BadErrorNumber>(
      run, [&] { note("%s", entry_names_text(text).c_str()); }, text);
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
