/*
 * Turns -a and -e arguments into entries of Requests and later applies the alignments to the
 * input's sections. An -a argument is split at '=', converted by read_alignment_value, checked for
 * a power of two, and then stored by AlignmentOverrides::add. That class reports conflicts and
 * lack of memory as return values, and add_alignment_override turns them into fatal diagnostics.
 * apply_alignment_overrides runs after the arguments are collected, because it also notes the
 * overrides that changed nothing.
 */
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
constexpr std::uint64_t kMaxAlignment = UINT32_MAX;

bool is_decimal_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// Hexadecimal after "0x"/"0X", otherwise octal after a leading "0", else
// decimal; conversion stops at the first non-digit. The conversion is 64
// bits wide on every system, so a negative text ("-2") wraps the same way
// and saturates everywhere.
AlignmentValue read_alignment_value(const char* text) {
  // The three forms differ for the same digits: "0x40" is 64, "040" is 32 and "40" is 40.
  const int base = (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 16 : 0;
  // A successful strtoull leaves errno alone, so an earlier ERANGE would otherwise make this value
  // look too large.
  errno = 0;
  char* rest = nullptr;
  const std::uint64_t value = std::strtoull(text, &rest, base);
  AlignmentValue read;
  // rest marks where the conversion stopped: "16k" leaves "k", which note_alignment_value then
  // reports as ignored.
  read.rest = rest != nullptr ? rest : text;
  // 4294967296 fits 64 bits and raises no ERANGE, so the comparison is needed too. The saturated
  // value 4294967295 is not a power of two, so add_alignment_override refuses it.
  read.above_range = errno == ERANGE || value > kMaxAlignment;
  read.value = read.above_range ? static_cast<std::uint32_t>(kMaxAlignment)
                                : static_cast<std::uint32_t>(value);
  return read;
}

// Copying is deleted in the class, so no second object disposes of the same registry.
AlignmentOverrides::~AlignmentOverrides() {
  kel::registry_dispose(registry_);
}

AlignmentOverrides::Added AlignmentOverrides::add(const char* name, std::uint32_t alignment,
                                                  std::uint32_t& previous) {
  // Creation waits for the first override; until then find takes the null registry to mean that no
  // name has one.
  if (registry_ == nullptr) {
    registry_ = kel::registry_create(kRegistrySizeHint);
    if (registry_ == nullptr) return Added::out_of_memory;
  }
  void* stored = nullptr;
  if (kel::registry_lookup(registry_, name, &stored) != 0) {
    // previous is written just on this path, so it has meaning for same and different but not for
    // fresh.
    previous = 0;
    if (stored != nullptr) std::memcpy(&previous, stored, sizeof previous);
    return previous == alignment ? Added::same : Added::different;
  }
  if (kel::registry_insert(registry_, name, &alignment, 1, sizeof alignment) == nullptr) {
    return Added::out_of_memory;
  }
  return Added::fresh;
}

std::optional<std::uint32_t> AlignmentOverrides::find(const char* name) const {
  if (registry_ == nullptr) return std::nullopt;
  void* stored = nullptr;
  if (kel::registry_lookup(registry_, name, &stored) == 0 || stored == nullptr) return std::nullopt;
  std::uint32_t alignment = 0;
  std::memcpy(&alignment, stored, sizeof alignment);
  return alignment;
}

void add_alignment_override(Run& run, Requests& requests, const char* param) {
  if (!param) error_fatal<Diag::MissingAlignmentArgument>(run);

  const char* equals = std::strchr(param, '=');
  if (!equals || equals == param) error_fatal<Diag::MalformedAlignmentArgument>(run, param);

  const char* value_text = equals + 1;
  // Without this test strtoull would skip blanks and accept a sign. An empty value fails here as
  // well.
  if (!is_decimal_digit(value_text[0])) error_fatal<Diag::MalformedAlignmentArgument>(run, param);

  const std::size_t name_length = static_cast<std::size_t>(equals - param);
  // The registry keeps its own copy of the name; this one is only the key
  // for the lookup and the insertion.
  char* name = static_cast<char*>(alloc_zeroed(run, name_length + 1));
  // The block belongs to the run, so there is nothing to free here, even when a later check ends
  // the run.
  std::memcpy(name, param, name_length);

  const AlignmentValue read = read_alignment_value(value_text);
  const std::uint32_t value = read.value;
  // The note goes out with the fatal report: for "name=5000000000" it explains why the value was
  // read as 4294967295.
  if (!is_power_of_two(value)) {
    error_fatal_explained<Diag::AlignmentNotPowerOfTwo>(
        run, [&] { note_alignment_value(param, value_text, read); }, static_cast<int>(value));
  }
  // A valid value can still have ignored text after it, as in "name=16k"; a value read whole
  // prints nothing.
  note_alignment_value(param, value_text, read);

  std::uint32_t previous = 0;
  // The two error cases need no break because error_fatal does not return.
  switch (requests.alignments.add(name, value, previous)) {
    case AlignmentOverrides::Added::different:
      error_fatal<Diag::MismatchedAlignments>(run, name, static_cast<int>(value),
                                              static_cast<int>(previous));
    case AlignmentOverrides::Added::out_of_memory:
      error_fatal<Diag::OutOfMemory>(run);
    case AlignmentOverrides::Added::fresh:
    case AlignmentOverrides::Added::same:
      break;
  }
}

void add_export_request(Run& run, Requests& requests, const char* param) {
  if (!param || param[0] == '\0') error_fatal<Diag::MissingSymbolName>(run);
  if (!requests.exports.add(param)) error_fatal<Diag::OutOfMemory>(run);
}

void apply_alignment_overrides(Run& run, const AlignmentOverrides& overrides, InputImage& image) {
  for (InputSection* section = image.sections; section; section = section->next) {
    if (!section->emitted() || !section->name) continue;
    const std::optional<std::uint32_t> alignment = overrides.find(section->name);
    if (!alignment) continue;
    // A section at 16 with an override of 64 becomes 64; one at 64 with an override of 16 ends the
    // run. Equal values pass.
    if (section->sh_addralign > *alignment) {
      error_fatal_explained<Diag::AlignmentLooserThanSection>(
          run, [&] { note_looser_alignment(*section, *alignment); }, section->name);
    }
    section->sh_addralign = *alignment;
  }
  // Reached once no override was found too low, so these notes do not mix with that fatal report.
  UnusedOverrideNotes unused(image);
  overrides.for_each(
      [&](const char* name, std::uint32_t alignment) { unused.check(name, alignment); });
}

}  // namespace lodmake
