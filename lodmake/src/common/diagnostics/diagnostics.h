// The diagnostic catalogue as data: the Diag enum, the default rows and the
// severities a run may change. Generated from diagnostics.def.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lodmake {

enum Severity : std::int8_t { Suppressed = 0, Remark = 1, Warning = 2, Error = 3 };

inline constexpr const char* kSeverityNames[] = {"Suppressed", "Remark", "Warning", "Error"};

// One enumerator per catalogue row, in catalogue order.
enum class Diag : int {
#define DIAG(identifier, name, severity, text, ...) name,
#include "common/diagnostics/diagnostics.def"
#undef DIAG
};

struct DiagnosticInfo {
  const char* identifier;  // "lm0001"
  const char* name;        // "UnsupportedArchitecture"
  Severity default_severity;
  const char* message;  // printf format
};

inline constexpr DiagnosticInfo kDiagnostics[] = {
#define DIAG(identifier, name, severity, text, ...) {#identifier, #name, severity, text},
#include "common/diagnostics/diagnostics.def"
#undef DIAG
};

inline constexpr std::size_t kDiagnosticCount = std::size(kDiagnostics);

constexpr const DiagnosticInfo& diagnostic_info(Diag diag) {
  return kDiagnostics[static_cast<std::size_t>(diag)];
}

// The severities of one run, changed by -S/-R/-W/-E, and the remarks switch
// (-r). A new state holds the defaults.
struct DiagnosticState {
  std::array<Severity, kDiagnosticCount> severity = default_severities();
  bool remarks_enabled = false;

  Severity& operator[](Diag diag) { return severity[static_cast<std::size_t>(diag)]; }
  Severity operator[](Diag diag) const { return severity[static_cast<std::size_t>(diag)]; }

  static constexpr std::array<Severity, kDiagnosticCount> default_severities() {
    std::array<Severity, kDiagnosticCount> result{};
    for (std::size_t i = 0; i < kDiagnosticCount; ++i) result[i] = kDiagnostics[i].default_severity;
    return result;
  }
};

}  // namespace lodmake
