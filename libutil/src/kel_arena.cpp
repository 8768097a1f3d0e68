// Region allocator with a small process-wide cache of released blocks.

#include "kel/kel_arena.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kel/except.h"

namespace kel {
namespace {

// Saved at the start of every block: the arena's state from just before the
// block became current. While a block sits in the cache, `avail` is how far
// it had been used, `limit` its end and `prev` the next cached block.
struct BlockHeader {
  char* avail;
  char* limit;
  void* prev;
  std::int32_t block_size;
};

constexpr std::size_t kHeaderRoom = (sizeof(BlockHeader) + 7) & ~std::size_t{7};
constexpr std::size_t kBlockSlack = 40;
constexpr std::int64_t kMaxBlockSize = 4194304;
constexpr int kMaxCachedBlocks = 10;
constexpr std::int32_t kInitialBlockSize = 32;

BlockHeader* free_blocks = nullptr;
int free_block_count = 0;

std::size_t room_left(const kel_arena* arena) {
  return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(arena->limit) -
                                  reinterpret_cast<std::uintptr_t>(arena->avail));
}

// Makes a new block current in `arena`; `need` is the rounded request.
void take_block(kel_arena* arena, std::size_t need) {
  char* block;
  char* end;
  if (free_blocks) {
    BlockHeader* cached = free_blocks;
    free_blocks = static_cast<BlockHeader*>(cached->prev);
    --free_block_count;
    block = reinterpret_cast<char*>(cached);
    char* used_to = cached->avail;
    end = cached->limit;
    std::memset(block, 0, static_cast<std::size_t>(used_to - block));
  } else {
    // need + kBlockSlack cannot wrap: the caller refused requests that big.
    const std::size_t wanted = need + kBlockSlack;
    std::int64_t size = static_cast<std::int64_t>(arena->block_size) * 2;
    while (size < static_cast<std::int64_t>(wanted) && size <= kMaxBlockSize) size *= 2;
    if (size > kMaxBlockSize || size <= 0) size = kMaxBlockSize;
    arena->block_size = static_cast<std::int32_t>(size);
    const std::size_t bytes =
        static_cast<std::size_t>(size) > wanted ? static_cast<std::size_t>(size) : wanted;
    block = static_cast<char*>(std::calloc(bytes, 1));
    if (!block) oom_handler();
    end = block + bytes;
  }
  auto* header = reinterpret_cast<BlockHeader*>(block);
  header->avail = arena->avail;
  header->limit = arena->limit;
  header->prev = arena->prev;
  header->block_size = arena->block_size;
  arena->avail = block + kHeaderRoom;
  arena->limit = end;
  arena->prev = block;
}

}  // namespace

kel_arena* kel_arena_create() {
  auto* arena = static_cast<kel_arena*>(std::calloc(1, sizeof(kel_arena)));
  if (!arena) oom_handler();
  arena->block_size = kInitialBlockSize;
  return arena;
}

void* kel_arena_alloc(kel_arena* arena, std::size_t count) {
  KEL_ASSERT(arena != nullptr);
  KEL_ASSERT(count != 0);
  // A request this close to the address-space size can never be served.
  if (count > SIZE_MAX - kBlockSlack - kHeaderRoom - 8) oom_handler();
  const std::size_t n = (count + 7) & ~std::size_t{7};
  while (n > room_left(arena)) take_block(arena, n);
  char* piece = arena->avail;
  arena->avail += n;
  return piece;
}

void kel_arena_dispose(kel_arena* arena) {
  KEL_ASSERT(arena != nullptr);
  while (arena->prev) {
    auto* block = static_cast<BlockHeader*>(arena->prev);
    const BlockHeader saved = *block;
    if (free_block_count >= kMaxCachedBlocks) {
      std::free(block);
    } else {
      block->avail = arena->avail;
      block->limit = arena->limit;
      block->prev = free_blocks;
      free_blocks = block;
      ++free_block_count;
    }
    arena->avail = saved.avail;
    arena->limit = saved.limit;
    arena->prev = saved.prev;
    arena->block_size = saved.block_size;
  }
  std::free(arena);
}

int kel_arena_cached_blocks() {
  return free_block_count;
}

}  // namespace kel
