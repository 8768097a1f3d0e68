// Region allocator: zero-filled, 8-byte-granular pieces carved from blocks
// that are released all at once. Released blocks go to a small process-wide
// cache and serve later arenas.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kel {

struct kel_arena {
  char* avail;              // next free byte of the current block
  char* limit;              // one past the end of the current block
  void* prev;               // the current block; chains to the older ones
  std::int32_t block_size;  // grows the next heap block
};

kel_arena* kel_arena_create();
void* kel_arena_alloc(kel_arena* arena, std::size_t count);
void kel_arena_dispose(kel_arena* arena);

// Introspection for tests: blocks held in the process-wide cache.
int kel_arena_cached_blocks();

}  // namespace kel
