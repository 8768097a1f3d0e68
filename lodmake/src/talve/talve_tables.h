// The TALVE relocation tables. Each is searched from its first row, the
// first match winning, and each ends with a row of zeros that takes part in
// the search.
#pragma once

#include <cstdint>

#include "backend_common.h"

namespace lodmake {

// ELF relocation type and the unit widths of the relocated and the target
// section -> module relocation kind.
struct TalveMapRow {
  std::int32_t elf_type;
  std::int32_t section_bits;
  std::int32_t target_bits;
  std::int32_t kind;
};

// The attributes of one kind. Only kind, absolute and range_id are read by
// the converter; the other columns record where the patched field lies.
struct TalveKindRow {
  std::int32_t kind;
  std::int32_t section_bits;
  std::int32_t target_bits;
  std::int32_t word_bits;
  std::int32_t field_bits;
  std::int32_t field_shift;
  std::int32_t absolute;
  std::int32_t range_id;
};

// Map row n (from 1) yields kind n; kinds 14, 18, 30, 34, 38, 42, 46, 50,
// 54 and 58 are never produced.
// clang-format off
inline constexpr TalveMapRow talve_map[] = {
    // elf_type, section_bits, target_bits, kind
    {11, 48, 48, 1},
    {11, 16, 48, 2},
    {11, 48, 16, 3},
    {11, 16, 16, 4},
    {12, 48, 48, 5},
    {12, 16, 48, 6},
    {12, 48, 16, 7},
    {12, 16, 16, 8},
    {12, 48, 32, 9},
    {12, 16, 32, 10},
    {13, 32, 48, 11},
    {13, 32, 16, 12},
    {13, 32, 32, 13},
    {13, 16, 48, 15},
    {13, 16, 16, 16},
    {13, 16, 32, 17},
    {14, 48, 48, 19},
    {14, 16, 48, 20},
    {14, 48, 16, 21},
    {14, 16, 16, 22},
    {15, 48, 48, 23},
    {15, 16, 48, 24},
    {15, 48, 16, 25},
    {15, 16, 16, 26},
    {16, 48, 48, 27},
    {16, 48, 16, 28},
    {16, 48, 32, 29},
    {16, 16, 48, 31},
    {16, 16, 16, 32},
    {16, 16, 32, 33},
    {17, 48, 48, 35},
    {17, 48, 16, 36},
    {17, 48, 32, 37},
    {17, 16, 48, 39},
    {17, 16, 16, 40},
    {17, 16, 32, 41},
    {18, 16, 48, 43},
    {18, 16, 16, 44},
    {18, 16, 32, 45},
    {19, 16, 48, 47},
    {19, 16, 16, 48},
    {19, 16, 32, 49},
    {20, 16, 48, 51},
    {20, 16, 16, 52},
    {20, 16, 32, 53},
    {25, 16, 48, 55},
    {25, 16, 16, 56},
    {25, 16, 32, 57},
    {0, 0, 0, 0},
};
// clang-format on

// clang-format off
inline constexpr TalveKindRow talve_kinds[] = {
    // kind, section_bits, target_bits, word_bits, field_bits, field_shift, absolute, range_id
    {1, 48, 48, 48, 24, 0, 1, 1},
    {2, 16, 48, 48, 24, 0, 1, 1},
    {3, 48, 16, 48, 24, 0, 1, 1},
    {4, 16, 16, 48, 24, 0, 1, 1},
    {5, 48, 48, 48, 32, 0, 1, 0},
    {6, 16, 48, 48, 32, 0, 1, 0},
    {7, 48, 16, 48, 32, 0, 1, 0},
    {8, 16, 16, 48, 32, 0, 1, 0},
    {9, 48, 32, 48, 32, 0, 1, 0},
    {10, 16, 32, 48, 32, 0, 1, 0},
    {11, 32, 48, 32, 32, 0, 1, 0},
    {12, 32, 16, 32, 32, 0, 1, 0},
    {13, 32, 32, 32, 32, 0, 1, 0},
    {15, 16, 48, 32, 32, 0, 1, 0},
    {16, 16, 16, 32, 32, 0, 1, 0},
    {17, 16, 32, 32, 32, 0, 1, 0},
    {19, 48, 48, 48, 6, 27, 0, 2},
    {20, 16, 48, 48, 6, 27, 0, 2},
    {21, 48, 16, 48, 6, 27, 0, 2},
    {22, 16, 16, 48, 6, 27, 0, 2},
    {23, 48, 48, 48, 24, 0, 0, 3},
    {24, 16, 48, 48, 24, 0, 0, 3},
    {25, 48, 16, 48, 24, 0, 0, 3},
    {26, 16, 16, 48, 24, 0, 0, 3},
    {27, 48, 48, 48, 6, 27, 1, 4},
    {28, 48, 16, 48, 6, 27, 1, 4},
    {29, 48, 32, 48, 6, 27, 1, 4},
    {31, 16, 48, 48, 6, 27, 1, 4},
    {32, 16, 16, 48, 6, 27, 1, 4},
    {33, 16, 32, 48, 6, 27, 1, 4},
    {35, 48, 48, 48, 16, 24, 1, 5},
    {36, 48, 16, 48, 16, 24, 1, 5},
    {37, 48, 32, 48, 16, 24, 1, 5},
    {39, 16, 48, 48, 16, 24, 1, 5},
    {40, 16, 16, 48, 16, 24, 1, 5},
    {41, 16, 32, 48, 16, 24, 1, 5},
    {43, 16, 48, 32, 6, 11, 1, 4},
    {44, 16, 16, 32, 6, 11, 1, 4},
    {45, 16, 32, 32, 6, 11, 1, 4},
    {47, 16, 48, 32, 7, 0, 1, 6},
    {48, 16, 16, 32, 7, 0, 1, 6},
    {49, 16, 32, 32, 7, 0, 1, 6},
    {51, 16, 48, 32, 16, 0, 1, 5},
    {52, 16, 16, 32, 16, 0, 1, 5},
    {53, 16, 32, 32, 16, 0, 1, 5},
    {55, 16, 48, 16, 16, 0, 1, 5},
    {56, 16, 16, 16, 16, 0, 1, 5},
    {57, 16, 32, 16, 16, 0, 1, 5},
    {0, 0, 0, 0, 0, 0, 0, 0},
};
// clang-format on

// clang-format off
inline constexpr RangeRow talve_ranges[] = {
    // range_id, is_signed, min, max
    {1, 0, 0, 16777215},
    {2, 1, -32, 31},
    {3, 1, -8388608, 8388607},
    {4, 0, 0, 63},
    {5, 0, 0, 65535},
    {6, 0, 0, 127},
    {0, 0, 0, 0},
};
// clang-format on

}  // namespace lodmake
