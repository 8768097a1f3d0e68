#include "talve/talve.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/relocations/family_backend.h"

namespace lodmake {

namespace {

// One character's unit: the character sign-extended to a big-endian word,
// then a zero byte.
inline void store_name_unit(std::uint8_t* dest, std::uint8_t c) {
  static_assert(TalveTraits::kFamily.export_unit_bytes == 5 &&
                TalveTraits::kFamily.export_char_at == 3);
  static_assert(std::endian::native == std::endian::little ||
                std::endian::native == std::endian::big);
  const auto word =
      static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(c)));
  // The word's bytes, most significant first, as this host holds them: on
  // a little-endian host the character comes last and the three sign
  // bytes first, which is the word turned by one byte.
  const std::uint32_t held = std::endian::native == std::endian::little ? std::rotr(word, 8) : word;
  std::memcpy(dest, &held, sizeof held);
  dest[4] = 0;
}

}  // namespace

void TalveTraits::store_export_name(std::uint8_t* dest, std::string_view name) {
  for (const char c : name) {
    store_name_unit(dest, static_cast<std::uint8_t>(c));
    dest += kFamily.export_unit_bytes;
  }
  store_name_unit(dest, 0);
}

const TargetOps talve_ops = FamilyBackend<TalveTraits>::ops();

}  // namespace lodmake
