/*
 * Hands out zeroed blocks and byte copies, each copy either a block of its own or a piece carved
 * from one bulk block reserved beforehand. The bulk block is optional: without it, or once too
 * little is left, a copy gets its own malloc. Zeroed blocks and both kinds of copy share one
 * failure countdown.
 */
#include "alloc.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "error_handling.h"

namespace {
long failure_countdown = -1;

// Stays at 0 once there: after a countdown of 2, two requests pass and every later one fails until
// it is set again.
bool allocation_fails() {
  if (failure_countdown < 0) return false;
  if (failure_countdown == 0) return true;
  --failure_countdown;
  return false;
}
}  // namespace

void set_alloc_failure_countdown(long countdown) {
  failure_countdown = countdown;
}

void* alloc_zeroed(std::size_t size) {
  void* block = allocation_fails() ? nullptr : std::calloc(size ? size : 1, 1);
  if (block == nullptr) error_fatal(lm0005);
  return block;
}

void* dup_bytes(const void* data, std::size_t size) {
  void* block = allocation_fails() ? nullptr : std::malloc(size ? size : 1);
  if (block == nullptr) error_fatal(lm0005);
  if (size) std::memcpy(block, data, size);
  return block;
}

namespace {
// Copies carved from an arena start at this alignment, as malloc's would.
constexpr std::size_t kArenaAlignment = 16;

std::size_t arena_room(std::size_t size) {
  return (size + kArenaAlignment - 1) & ~(kArenaAlignment - 1);
}
}  // namespace

void bulk_arena_reserve(BulkArena& arena, std::size_t size) {
  arena = BulkArena{};
  if (size == 0) return;
  // Plain malloc, so that whoever tracks the conversion's blocks sees it.
  auto* block = static_cast<unsigned char*>(std::malloc(size));
  if (block == nullptr) return;
  advise_bulk(block, size);
  arena.next = block;
  arena.left = size;
}

void* dup_bytes_from(BulkArena& arena, const void* data, std::size_t size) {
  const std::size_t room = arena_room(size ? size : 1);
  // An empty arena has 0 left and room is at least 16, so it lands here; dup_bytes then consults
  // the countdown itself, once per copy.
  if (room > arena.left) return dup_bytes(data, size);
  if (allocation_fails()) error_fatal(lm0005);
  void* block = arena.next;
  arena.next += room;
  arena.left -= room;
  if (size) std::memcpy(block, data, size);
  return block;
}

void advise_bulk(void* block, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  // Only whole 2 MiB pages inside the block are advised: 6 MiB starting at 3 MiB gives 4 to 8 MiB.
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (block == nullptr || end <= first) return;
  // Advice that the kernel refuses leaves ordinary pages: nothing to report.
  auto* interior = static_cast<char*>(block) + (first - start);
  (void)madvise(interior, end - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}
