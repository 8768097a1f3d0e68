// The Ostrel relocation tables. Each is searched from its first row, the
// first match winning, and each ends with a row of zeros that takes part in
// the search.
#pragma once

#include <cstdint>

#include "backend_common.h"

namespace lodmake {

// One map row and the attributes of the kind it yields, side by side: the
// map is searched by elf_type, the kind attributes by kind. Rows of the same
// kind carry the same attributes, so either search finds the same values.
struct OstrelMapRow {
  std::int32_t elf_type;
  std::int32_t kind;
  std::int32_t bias;         // subtracted from r_offset
  std::int32_t absolute;     // 0 for a relative kind
  std::int32_t untruncated;  // 0 with a range: "lm0055"
  std::int32_t range_id;     // 0: no range applies
};

// clang-format off
inline constexpr OstrelMapRow ostrel_map[] = {
    // elf_type, kind, bias, absolute, untruncated, range_id
    {1, 13, 0, 0, 0, 10},
    {2, 1, 0, 1, 0, 11},
    {3, 14, 0, 0, 0, 7},
    {4, 15, 0, 0, 0, 6},
    {5, 2, 2, 1, 1, 1},
    {6, 2, 2, 1, 1, 1},
    {7, 3, 2, 1, 1, 1},
    {8, 15, 0, 0, 0, 6},
    {9, 15, 0, 0, 0, 6},
    {10, 16, 0, 0, 0, 3},
    {11, 4, 0, 1, 0, 5},
    {12, 5, 0, 1, 0, 9},
    {13, 16, 0, 0, 0, 3},
    {14, 16, 0, 0, 0, 3},
    {15, 6, 0, 1, 0, 12},
    {16, 7, 0, 1, 0, 2},
    {17, 8, 0, 1, 0, 1},
    {18, 9, 0, 1, 0, 0},
    {19, 17, 2, 0, 0, 8},
    {34, 10, 0, 1, 0, 1},
    {36, 11, 0, 1, 0, 4},
    {37, 12, 0, 1, 0, 4},
    {38, 18, 0, 1, 0, 0},
    {39, 19, 0, 1, 0, 0},
    {40, 20, 0, 0, 0, 13},
    {0, 0, 0, 0, 0, 0},
};
// clang-format on

// clang-format off
inline constexpr RangeRow ostrel_ranges[] = {
    // range_id, is_signed, min, max
    {1, 0, 0, 65535},
    {2, 0, 0, 255},
    {3, 1, -16777216, 16777214},
    {4, 0, 0, 65534},
    {5, 0, 0, 65532},
    {6, 1, -4096, 4095},
    {7, 1, -1024, 1020},
    {8, 0, 0, 2046},
    {9, 0, 0, 124},
    {10, 0, 0, 126},
    {11, 0, 0, 252},
    {12, 0, 0, 30},
    {13, 1, -2147483647 - 1, 2147483647},
    {0, 0, 0, 0},
};
// clang-format on

}  // namespace lodmake
