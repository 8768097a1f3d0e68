// Arena allocator: block growth, piece granularity, the block cache, faults.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kel/kel_arena.h"
#include "kel/kel_table.h"

namespace {

using kel::kel_arena;
using kel::kel_arena_alloc;
using kel::kel_arena_cached_blocks;
using kel::kel_arena_create;
using kel::kel_arena_dispose;

// The 4 saved fields of a block header, rounded up to 8 bytes.
constexpr std::ptrdiff_t kHeaderRoom = 32;
constexpr std::int32_t kCap = 4194304;

// The arena state saved at the start of each block.
struct SavedState {
  char* avail;
  char* limit;
  void* prev;
  std::int32_t block_size;
};

char* current_block(const kel_arena* a) {
  return static_cast<char*>(a->prev);
}
std::ptrdiff_t current_block_size(const kel_arena* a) {
  return a->limit - current_block(a);
}

// Empties the process-wide block cache for the duration of a test, so that
// fresh arenas take their blocks from the heap. The drained blocks go back
// to the cache afterwards.
class DrainedCache : public ::testing::Test {
 protected:
  void SetUp() override {
    holder_ = kel_arena_create();
    drain();
  }
  // Moves every cached block into the holder arena.
  void drain() {
    while (kel_arena_cached_blocks() > 0) {
      const auto room = static_cast<std::size_t>(holder_->limit - holder_->avail);
      kel_arena_alloc(holder_, room + 8);
    }
  }
  void TearDown() override { kel_arena_dispose(holder_); }
  kel_arena* holder_ = nullptr;
};

TEST_F(DrainedCache, FirstBlockSizeFollowsTheRequest) {
  struct Case {
    std::size_t request;
    std::ptrdiff_t block;
    std::int32_t block_size;
  };
  const Case cases[] = {
      {1, 64, 64},
      {24, 64, 64},
      {25, 128, 128},
      {100, 256, 256},  // 104 + 40 exceeds 64 and 128
      {kCap - 40, kCap, kCap},
      {kCap - 39, kCap - 32 + 40, kCap},  // rounded to kCap - 32, plus 40
      {10u << 20, (10 << 20) + 40, kCap},
      {(10u << 20) + 1, (10 << 20) + 8 + 40, kCap},
  };
  for (const Case& c : cases) {
    kel_arena* a = kel_arena_create();
    EXPECT_EQ(a->block_size, 32);
    EXPECT_EQ(a->prev, nullptr);
    char* p = static_cast<char*>(kel_arena_alloc(a, c.request));
    EXPECT_EQ(current_block_size(a), c.block) << "request " << c.request;
    EXPECT_EQ(a->block_size, c.block_size) << "request " << c.request;
    EXPECT_EQ(p - current_block(a), kHeaderRoom);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
    // The block's header saved the fresh arena's state.
    const auto* saved = reinterpret_cast<const SavedState*>(current_block(a));
    EXPECT_EQ(saved->avail, nullptr);
    EXPECT_EQ(saved->limit, nullptr);
    EXPECT_EQ(saved->prev, nullptr);
    EXPECT_EQ(saved->block_size, c.block_size);  // saved after the doubling
    kel_arena_dispose(a);
    EXPECT_EQ(kel_arena_cached_blocks(), 1);
    drain();  // the next case starts from the heap again
  }
}

TEST_F(DrainedCache, HeapBlocksDoubleUpToFourMiB) {
  kel_arena* a = kel_arena_create();
  std::vector<std::ptrdiff_t> sizes;
  char* block = nullptr;
  while (sizes.size() < 19) {
    const auto room = static_cast<std::size_t>(a->limit - a->avail);
    kel_arena_alloc(a, room ? room : 8);
    if (current_block(a) != block) {
      block = current_block(a);
      sizes.push_back(current_block_size(a));
    }
  }
  std::vector<std::ptrdiff_t> expected;
  for (std::ptrdiff_t s = 64; s <= kCap; s *= 2) expected.push_back(s);
  expected.push_back(kCap);
  expected.push_back(kCap);
  EXPECT_EQ(sizes, expected);
  EXPECT_EQ(a->block_size, kCap);
  kel_arena_dispose(a);
}

TEST_F(DrainedCache, PiecesAreEightByteGranularAndZeroed) {
  kel_arena* a = kel_arena_create();
  char* first = static_cast<char*>(kel_arena_alloc(a, 1));
  char* second = static_cast<char*>(kel_arena_alloc(a, 1));
  char* third = static_cast<char*>(kel_arena_alloc(a, 9));
  EXPECT_EQ(second - first, 8);
  EXPECT_EQ(third - second, 8);
  // 8 + 8 + 16 bytes fill the 32 usable bytes of the 64-byte block exactly.
  EXPECT_EQ(a->avail, a->limit);
  char* block = current_block(a);
  char* fourth = static_cast<char*>(kel_arena_alloc(a, 8));
  EXPECT_NE(current_block(a), block);
  EXPECT_EQ(current_block_size(a), 128);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(fourth[i], 0);
  kel_arena_dispose(a);
}

TEST_F(DrainedCache, ReleasedBlocksAreReusedZeroFilled) {
  kel_arena* a = kel_arena_create();
  char* p = static_cast<char*>(kel_arena_alloc(a, 24));
  char* block = current_block(a);
  std::memset(p, 0xAB, 24);
  kel_arena_dispose(a);
  EXPECT_EQ(kel_arena_cached_blocks(), 1);

  kel_arena* b = kel_arena_create();
  char* q = static_cast<char*>(kel_arena_alloc(b, 16));
  EXPECT_EQ(kel_arena_cached_blocks(), 0);
  EXPECT_EQ(current_block(b), block);
  EXPECT_EQ(current_block_size(b), 64);
  EXPECT_EQ(b->block_size, 32);  // cached blocks do not double the size
  EXPECT_EQ(q, p);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(q[i], 0) << i;
  kel_arena_dispose(b);
}

TEST_F(DrainedCache, TooSmallCachedBlockStaysInTheChain) {
  kel_arena* a = kel_arena_create();
  kel_arena_alloc(a, 8);  // one 64-byte block
  char* small = current_block(a);
  kel_arena_dispose(a);
  ASSERT_EQ(kel_arena_cached_blocks(), 1);

  kel_arena* b = kel_arena_create();
  kel_arena_alloc(b, 200);
  EXPECT_EQ(kel_arena_cached_blocks(), 0);
  EXPECT_NE(current_block(b), small);
  EXPECT_EQ(current_block_size(b), 256);  // 32 doubled until 248 fits
  // The small block is the next older one in the chain.
  EXPECT_EQ(reinterpret_cast<SavedState*>(current_block(b))->prev, small);
  kel_arena_dispose(b);
  EXPECT_EQ(kel_arena_cached_blocks(), 2);
}

TEST_F(DrainedCache, TablesReturnBlocksThatServeTheNextArena) {
  kel::kel_table* t1 = kel::kel_table_create(16, kel::text_compare, kel::text_hash);
  kel::kel_table* t2 = kel::kel_table_create(16, kel::text_compare, kel::text_hash);
  kel::kel_table_put(t1, "a", t1);
  kel::kel_table_put(t2, "b", t2);
  kel::kel_table_dispose(t1);
  kel::kel_table_dispose(t2);
  const int cached = kel_arena_cached_blocks();
  EXPECT_GE(cached, 2);

  // Small pieces fit any cached block, so each block change takes exactly
  // one block from the cache.
  kel_arena* a = kel_arena_create();
  int taken = 0;
  char* block = nullptr;
  while (kel_arena_cached_blocks() > 0) {
    kel_arena_alloc(a, 8);
    if (current_block(a) == block) continue;
    block = current_block(a);
    ++taken;
    EXPECT_EQ(kel_arena_cached_blocks(), cached - taken);
    for (char* c = block + kHeaderRoom; c < a->limit; ++c) ASSERT_EQ(*c, 0) << "block " << taken;
  }
  EXPECT_EQ(taken, cached);
  kel_arena_dispose(a);
}

TEST_F(DrainedCache, CacheHoldsAtMostTenBlocks) {
  std::vector<kel_arena*> arenas;
  for (int i = 0; i < 12; ++i) {
    arenas.push_back(kel_arena_create());
    kel_arena_alloc(arenas.back(), 8);
  }
  for (int i = 0; i < 12; ++i) {
    kel_arena_dispose(arenas[i]);
    EXPECT_EQ(kel_arena_cached_blocks(), i < 10 ? i + 1 : 10);
  }
}

constexpr const char* kFault =
    "Uncaught exception Assertion failed raised at .*kel_arena\\.cpp:[0-9]+\naborting\\.\\.\\.";

TEST(ArenaFaultsDeathTest, AbsentArenaOrZeroBytesAborts) {
  EXPECT_DEATH(kel_arena_alloc(nullptr, 8), kFault);
  EXPECT_DEATH(kel_arena_dispose(nullptr), kFault);
  kel_arena* a = kel_arena_create();
  EXPECT_DEATH(kel_arena_alloc(a, 0), kFault);
  kel_arena_dispose(a);
}

}  // namespace
