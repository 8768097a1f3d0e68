#include "talve/talve.h"

#include "common/relocations/family_backend.h"

namespace lodmake {

void TalveTraits::store_export_name(std::uint8_t* dest, const char* name) {
  static_assert(kFamily.export_unit_bytes == 5 && kFamily.export_char_at == 3);
  const auto* text = reinterpret_cast<const std::uint8_t*>(name);
  for (std::size_t i = 0;; ++i) {
    const std::uint8_t c = text[i];
    const std::uint8_t sign = (c & 0x80) ? 0xFF : 0x00;
    dest[0] = sign;
    dest[1] = sign;
    dest[2] = sign;
    dest[3] = c;
    dest[4] = 0;
    dest += kFamily.export_unit_bytes;
    if (c == 0) break;
  }
}

const TargetOps talve_ops = FamilyBackend<TalveTraits>::ops();

}  // namespace lodmake
