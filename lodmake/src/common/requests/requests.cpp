#include "common/requests/requests.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/exports/exports.h"
#include "common/input/input_image.h"
#include "common/run/alloc.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"
#include "format/module_layout.h"

namespace lodmake {

namespace {

constexpr int kRegistrySizeHint = 16;
constexpr unsigned long kMaxAlignment = 0xFFFFFFFFul;

bool is_decimal_digit(char c) {
  return c >= '0' && c <= '9';
}

kel::NamedRegistry* ensure_registry(Run& run, kel::NamedRegistry*& registry) {
  if (!registry) {
    registry = kel::registry_create(kRegistrySizeHint);
    if (!registry) error_fatal<Diag::OutOfMemory>(run);
  }
  return registry;
}

// Converts the value text of an override the way the command line promises:
// hexadecimal after "0x"/"0X", otherwise octal after a leading "0", else
// decimal; conversion stops at the first non-digit and anything that does
// not fit 32 bits saturates.
std::uint32_t parse_alignment_value(const char* text) {
  const int base = (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 16 : 0;
  errno = 0;
  const unsigned long value = std::strtoul(text, nullptr, base);
  if (errno == ERANGE || value > kMaxAlignment) return static_cast<std::uint32_t>(kMaxAlignment);
  return static_cast<std::uint32_t>(value);
}

void record_alignment_override(Run& run, const char* name, std::uint32_t value) {
  kel::NamedRegistry* registry = ensure_registry(run, run.requests.alignment_overrides);
  void* stored = nullptr;
  if (kel::registry_lookup(registry, name, &stored) != 0) {
    std::uint32_t old_value = 0;
    if (stored) std::memcpy(&old_value, stored, sizeof old_value);
    if (old_value != value) {
      error_fatal<Diag::MismatchedAlignments>(run, name, static_cast<int>(value),
                                              static_cast<int>(old_value));
    }
    return;
  }
  if (!kel::registry_insert(registry, name, &value, 1, sizeof value)) {
    error_fatal<Diag::OutOfMemory>(run);
  }
}

}  // namespace

void add_alignment_override(Run& run, const char* param) {
  if (!param) error_fatal<Diag::MissingAlignmentArgument>(run);

  const char* equals = std::strchr(param, '=');
  if (!equals || equals == param) error_fatal<Diag::MalformedAlignmentArgument>(run, param);

  const char* value_text = equals + 1;
  if (!is_decimal_digit(value_text[0])) error_fatal<Diag::MalformedAlignmentArgument>(run, param);

  const std::size_t name_length = static_cast<std::size_t>(equals - param);
  // The registry keeps its own copy of the name; this one is only the key
  // for the lookup and the insertion.
  char* name = static_cast<char*>(alloc_zeroed(run, name_length + 1));
  std::memcpy(name, param, name_length);

  const std::uint32_t value = parse_alignment_value(value_text);
  if (!is_power_of_two(value)) {
    error_fatal<Diag::AlignmentNotPowerOfTwo>(run, static_cast<int>(value));
  }

  record_alignment_override(run, name, value);
}

void add_export_request(Run& run, const char* param) {
  if (!param || param[0] == '\0') error_fatal<Diag::MissingSymbolName>(run);

  kel::NamedRegistry* registry = ensure_registry(run, run.requests.export_requests);
  if (kel::registry_lookup(registry, param, nullptr) != 0) return;

  const ExportRecord record{};
  if (!kel::registry_insert(registry, param, &record, 1, sizeof record)) {
    error_fatal<Diag::OutOfMemory>(run);
  }
  ++run.requests.export_count;
}

void apply_alignment_overrides(Run& run, InputImage& image) {
  kel::NamedRegistry* overrides = run.requests.alignment_overrides;
  if (!overrides) return;

  for (InputSection* section = image.sections; section; section = section->next) {
    if (!section->emitted() || !section->name) continue;
    void* stored = nullptr;
    if (kel::registry_lookup(overrides, section->name, &stored) == 0 || !stored) continue;
    std::uint32_t alignment = 0;
    std::memcpy(&alignment, stored, sizeof alignment);
    if (section->sh_addralign > alignment)
      error_fatal<Diag::AlignmentLooserThanSection>(run, section->name);
    section->sh_addralign = alignment;
  }
}

}  // namespace lodmake
