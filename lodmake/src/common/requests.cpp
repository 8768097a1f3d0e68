// Alignment overrides (-a name=number) and export requests (-e sym).

#include "requests.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "alloc.h"
#include "error_handling.h"
#include "exports.h"
#include "input_image.h"
#include "module_writer.h"

// Keeps per-name requests in two global registries, each created by ensure_registry on first use.
// add_alignment_override checks and converts a "name=number" argument, then
// record_alignment_override stores the value as four raw bytes. apply_alignment_overrides later
// looks up section names in the registry that the ModuleImage carries, not in the global directly.
// export_count follows the export registry, so the two must change together, as add_export_request
// and reset_requests do.
kel::NamedRegistry* alignment_overrides = nullptr;
kel::NamedRegistry* export_requests = nullptr;
int export_count = 0;

namespace {

constexpr int kRegistrySizeHint = 16;
constexpr unsigned long kMaxAlignment = 0xFFFFFFFFul;

bool is_decimal_digit(char c) {
  return c >= '0' && c <= '9';
}

// The pointer comes by reference so that the new registry lands in the caller's global and the
// next call finds it.
kel::NamedRegistry* ensure_registry(kel::NamedRegistry*& registry) {
  if (!registry) {
    registry = kel::registry_create(kRegistrySizeHint);
    if (!registry) error_fatal(lm0005);
  }
  return registry;
}

// Converts the value text of an override the way the command line promises:
// hexadecimal after "0x"/"0X", otherwise octal after a leading "0", else
// decimal; conversion stops at the first non-digit and anything that does
// not fit 32 bits saturates.
std::uint32_t parse_alignment_value(const char* text) {
  // Base 0 leaves strtoul to tell octal from decimal: "010" gives 8 and "10" gives 10.
  const int base = (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 16 : 0;
  // strtoul sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // saturate a good value.
  errno = 0;
  const unsigned long value = std::strtoul(text, nullptr, base);
  // Where unsigned long has 64 bits, 0x100000000 converts without ERANGE, and the comparison is
  // what catches it.
  if (errno == ERANGE || value > kMaxAlignment) return static_cast<std::uint32_t>(kMaxAlignment);
  return static_cast<std::uint32_t>(value);
}

void record_alignment_override(const char* name, std::uint32_t value) {
  kel::NamedRegistry* registry = ensure_registry(alignment_overrides);
  void* stored = nullptr;
  // Repeating a name with the same value is accepted silently; a different value is a conflict,
  // reported with both numbers.
  if (kel::registry_lookup(registry, name, &stored) != 0) {
    std::uint32_t old_value = 0;
    if (stored) std::memcpy(&old_value, stored, sizeof old_value);
    if (old_value != value) {
      error_fatal(lm0049, name, static_cast<int>(value), static_cast<int>(old_value));
    }
    return;
  }
  if (!kel::registry_insert(registry, name, &value, 1, sizeof value)) error_fatal(lm0005);
}

}  // namespace

void add_alignment_override(const char* param) {
  if (!param) error_fatal(lm0042);

  const char* equals = std::strchr(param, '=');
  // The first '=' ends the name, so a name cannot contain one; "=16" has an empty name and is
  // rejected.
  if (!equals || equals == param) error_fatal(lm0044, param);

  const char* value_text = equals + 1;
  // strtoul would accept leading blanks and a sign, so the first character must be a digit. This
  // also rejects "name=", where it is the terminator.
  if (!is_decimal_digit(value_text[0])) error_fatal(lm0044, param);

  const std::size_t name_length = static_cast<std::size_t>(equals - param);
  // The registry keeps its own copy of the name; this one is only the key
  // for the lookup and the insertion.
  const std::unique_ptr<char, decltype(&std::free)> name(
      static_cast<char*>(alloc_zeroed(name_length + 1)), &std::free);
  // The block is zeroed and one byte longer than the name, which terminates the copy.
  std::memcpy(name.get(), param, name_length);

  const std::uint32_t value = parse_alignment_value(value_text);
  // A power of two has one bit set: 16 & 15 is 0, but 24 & 23 is 16. Zero needs its own test
  // because it would pass the mask.
  if (value == 0 || (value & (value - 1)) != 0) error_fatal(lm0043, static_cast<int>(value));

  record_alignment_override(name.get(), value);
}

void add_export_request(const char* param) {
  if (!param || param[0] == '\0') error_fatal(lm0048);

  kel::NamedRegistry* registry = ensure_registry(export_requests);
  // A repeated name returns before the increment, so export_count counts distinct names.
  if (kel::registry_lookup(registry, param, nullptr) != 0) return;

  const ExportRecord record{};
  if (!kel::registry_insert(registry, param, &record, 1, sizeof record)) error_fatal(lm0005);
  ++export_count;
}

void apply_alignment_overrides(InputImage& image, ModuleImage& module) {
  kel::NamedRegistry* overrides = module.alignment_overrides;
  if (!overrides) return;

  for (InputSection* section = image.sections; section; section = section->next) {
    if (!section->emitted() || !section->name) continue;
    void* stored = nullptr;
    if (kel::registry_lookup(overrides, section->name, &stored) == 0 || !stored) continue;
    std::uint32_t alignment = 0;
    std::memcpy(&alignment, stored, sizeof alignment);
    // An override may raise an alignment or repeat it, not lower it: 16 for a section aligned to
    // 32 is an error.
    if (section->sh_addralign > alignment) error_fatal(lm0041, section->name);
    section->sh_addralign = alignment;
  }
}

void reset_requests() {
  kel::registry_dispose(alignment_overrides);
  // ensure_registry creates a registry when the pointer is null, so clearing it lets requests be
  // added again after a reset.
  alignment_overrides = nullptr;
  kel::registry_dispose(export_requests);
  export_requests = nullptr;
  export_count = 0;
}
