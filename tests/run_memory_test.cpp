// The run's untouched blocks: zero bytes backed only as they are written; a
// large one starts on a huge-page boundary so that huge pages can hold it
// from its first byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/run/run.h"

namespace {

constexpr std::size_t kHugePage = std::size_t{1} << 21;

bool all_zero(const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

TEST(RunMemoryTest, UntouchedBlocksAreZeroAndWritableToTheirLastByte) {
  struct Case {
    std::size_t size;
    bool huge_aligned;
  };
  const Case cases[] = {
      {1, false},
      {4096, false},
      {2 * kHugePage, true},
      {5 * kHugePage + 123, true},  // an end that is no page boundary
  };
  lodmake::RunMemory memory;
  unsigned char* earlier = nullptr;
  for (const Case& c : cases) {
    auto* block = static_cast<unsigned char*>(memory.allocate_untouched(c.size));
    ASSERT_NE(block, nullptr) << c.size;
    if (c.huge_aligned) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHugePage, 0u) << c.size;
    }
    EXPECT_TRUE(all_zero(block, 64)) << c.size;
    EXPECT_TRUE(all_zero(block + c.size - std::min<std::size_t>(c.size, 64),
                         std::min<std::size_t>(c.size, 64)))
        << c.size;
    std::memset(block, 0xa5, c.size);
    EXPECT_EQ(block[c.size - 1], 0xa5);
    // Blocks do not overlap: the one before keeps what was written to it.
    if (earlier != nullptr) {
      EXPECT_EQ(earlier[0], 0xa5);
    }
    earlier = block;
  }
}

TEST(RunMemoryTest, RefusalsGiveNoBlock) {
  lodmake::RunMemory memory;
  memory.largest_block = 3 * kHugePage;
  EXPECT_EQ(memory.allocate_untouched(3 * kHugePage + 1), nullptr);
  EXPECT_NE(memory.allocate_untouched(3 * kHugePage), nullptr);
  memory.failure_countdown = 0;
  EXPECT_EQ(memory.allocate_untouched(4096), nullptr);
}

}  // namespace
