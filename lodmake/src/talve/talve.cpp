#include "talve/talve.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/relocations/family_backend.h"

namespace lodmake {

namespace {

static_assert(TalveTraits::kFamily.export_unit_bytes == 5 &&
              TalveTraits::kFamily.export_char_at == 3);
static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

// The bytes of one character's unit, as this host holds them in a word of
// 8 bytes: the character sign-extended to a big-endian word, then a zero
// byte, then three more zeros, which the next unit writes over.
inline std::uint64_t name_unit(char c) {
  const auto word =
      static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(c)));
  // On a little-endian host the character comes last and the three sign
  // bytes first: the word turned by one byte, in the low half.
  if constexpr (std::endian::native == std::endian::little) return std::rotr(word, 8);
  return std::uint64_t{word} << 32;
}

// Writes the 8 bytes of a unit at `dest`; the last 3 fall on the next unit.
inline void store_wide_unit(std::uint8_t* dest, char c) {
  const std::uint64_t held = name_unit(c);
  std::memcpy(dest, &held, sizeof held);
}

}  // namespace

void TalveTraits::store_export_name(std::uint8_t* dest, std::string_view name) {
  constexpr std::uint32_t kUnit = kFamily.export_unit_bytes;
  // Each character's unit spills 3 zero bytes onto the unit after it, and
  // at least the NUL's unit comes after each: nothing lands past the name.
  // Two characters a step.
  std::size_t i = 0;
  for (; i + 2 <= name.size(); i += 2, dest += 2 * kUnit) {
    store_wide_unit(dest, name[i]);
    store_wide_unit(dest + kUnit, name[i + 1]);
  }
  if (i < name.size()) {
    store_wide_unit(dest, name[i]);
    dest += kUnit;
  }
  // The NUL's unit: five zero bytes, and no more.
  std::memset(dest, 0, kUnit);
}

const TargetOps talve_ops = FamilyBackend<TalveTraits>::ops();

}  // namespace lodmake
