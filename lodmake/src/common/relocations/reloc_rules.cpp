/*
 * Tests a distance against a range row; under an unsigned maximum of 65535, -8 reads as 4294967288
 * and fails.
 */
#include "common/relocations/reloc_rules.h"

namespace lodmake {

bool out_of_range(const RangeRow& row, std::uint32_t value) {
  if (row.is_signed) {
    const auto v = static_cast<std::int32_t>(value);
    return v < row.min || v > row.max;
  }
  return value > static_cast<std::uint32_t>(row.max);
}

}  // namespace lodmake
