#include "common/run/severity_notes.h"

#include <cstddef>
#include <string>

#include "common/diagnostics/diagnostics.h"

namespace lodmake {

namespace {

// The entry number that `text` gives in a form the options do not read: a
// number with or without "lm" in either case, of any count of digits;
// 0 when it gives none.
std::size_t entry_number(const char* text) {
  const char* p = text;
  if ((p[0] == 'l' || p[0] == 'L') && (p[1] == 'm' || p[1] == 'M')) p += 2;
  if (*p == '\0') return 0;
  std::size_t number = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    number = number * 10 + static_cast<std::size_t>(*p - '0');
    if (number > kDiagnosticCount) return 0;
  }
  return number;
}

}  // namespace

std::string entry_names_text(const char* text) {
  const std::size_t number = entry_number(text);
  if (number != 0) {
    const std::string identifier = kDiagnostics[number - 1].identifier;
    return "an entry is named by its identifier or its four digits: " + identifier + " or " +
           identifier.substr(2);
  }
  const std::string first = kDiagnostics[0].identifier;
  const std::string last = kDiagnostics[kDiagnosticCount - 1].identifier;
  return "entries are named " + first + " to " + last + ", or by their four digits, " +
         first.substr(2) + " to " + last.substr(2) + "; -! lists them";
}

}  // namespace lodmake
