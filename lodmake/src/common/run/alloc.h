// Allocation routines of the conversion: the blocks belong to the run, and a
// refused allocation is the fatal "lm0005".
#pragma once

#include <cstddef>

namespace lodmake {

struct Run;

void* alloc_zeroed(Run& run, std::size_t size);
void* dup_bytes(Run& run, const void* data, std::size_t size);
char* dup_text(Run& run, const char* text);
// A zero-filled block whose pages cost memory only once written
// (RunMemory::allocate_untouched).
void* alloc_untouched(Run& run, std::size_t size);

// Asks the kernel to back the 2 MiB-aligned interior of a large block with
// huge pages, so that filling it takes one fault per 2 MiB instead of one
// per 4 KiB page. Only a hint: the block's contents and ownership do not
// change, and nothing happens for small blocks or where the kernel refuses.
void advise_bulk(void* block, std::size_t size);

// A block from which copies are carved in turn, so that many copies share
// one large allocation (and its huge pages). Empty when the block could not
// be had; copies then come from dup_bytes.
struct BulkArena {
  unsigned char* next = nullptr;
  std::size_t left = 0;
};

// Takes a block of `size` bytes for `arena`. A refused block is no error:
// the arena stays empty.
void bulk_arena_reserve(Run& run, BulkArena& arena, std::size_t size);

// dup_bytes, carved from the arena while it has room. Counts as one
// allocation for the run's failure countdown, like dup_bytes.
void* dup_bytes_from(Run& run, BulkArena& arena, const void* data, std::size_t size);

}  // namespace lodmake
