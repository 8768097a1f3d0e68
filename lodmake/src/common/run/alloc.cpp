/*
 * Allocates from the run's memory and turns a refused block into the fatal OutOfMemory, so callers
 * need no null check. RunMemory owns the blocks, including the one behind a BulkArena, which just
 * tracks the next free byte and the room left. dup_bytes_from carves copies from that block and
 * falls back to dup_bytes when the room runs out.
 */
#include "common/run/alloc.h"

#include <cstdint>
#include <cstring>

#include "common/run/error_handling.h"
#include "common/run/run.h"

namespace lodmake {

void* alloc_zeroed(Run& run, std::size_t size) {
  void* block = run.memory.allocate_zeroed(size);
  if (block == nullptr) error_fatal<Diag::OutOfMemory>(run);
  return block;
}

void* alloc_untouched(Run& run, std::size_t size) {
  void* block = run.memory.allocate_untouched(size);
  if (block == nullptr) error_fatal<Diag::OutOfMemory>(run);
  return block;
}

void* dup_bytes(Run& run, const void* data, std::size_t size) {
  void* block = run.memory.allocate(size);
  if (block == nullptr) error_fatal<Diag::OutOfMemory>(run);
  // With a size of zero data may be null, which memcpy does not allow.
  if (size) std::memcpy(block, data, size);
  return block;
}

char* dup_text(Run& run, const char* text) {
  return static_cast<char*>(dup_bytes(run, text, std::strlen(text) + 1));
}

namespace {
// Copies carved from an arena start at this alignment, as malloc's would.
constexpr std::size_t kArenaAlignment = 16;

std::size_t arena_room(std::size_t size) {
  // Rounds up to a multiple of 16: 20 becomes 35, and clearing the low four bits gives 32; 16
  // stays 16.
  return (size + kArenaAlignment - 1) & ~(kArenaAlignment - 1);
}
}  // namespace

void bulk_arena_reserve(Run& run, BulkArena& arena, std::size_t size) {
  arena = BulkArena{};
  if (size == 0) return;
  // Not counted by the failure countdown: a refused block is no error.
  const std::int64_t countdown = run.memory.failure_countdown;
  // A negative countdown switches refusal off for this call; the saved value is put back before
  // the result is examined.
  run.memory.failure_countdown = -1;
  auto* block = static_cast<unsigned char*>(run.memory.allocate(size));
  run.memory.failure_countdown = countdown;
  if (block == nullptr) return;
  advise_bulk(block, size);
  arena.next = block;
  arena.left = size;
}

void* dup_bytes_from(Run& run, BulkArena& arena, const void* data, std::size_t size) {
  const std::size_t room = arena_room(size ? size : 1);
  // This test precedes the countdown because dup_bytes counts its own allocation; the copy would
  // otherwise count twice.
  if (room > arena.left) return dup_bytes(run, data, size);
  // Repeats the rule of RunMemory::refuse_next, since a carved copy does not pass through it.
  if (run.memory.failure_countdown == 0) error_fatal<Diag::OutOfMemory>(run);
  if (run.memory.failure_countdown > 0) --run.memory.failure_countdown;
  void* block = arena.next;
  arena.next += room;
  arena.left -= room;
  if (size) std::memcpy(block, data, size);
  return block;
}

}  // namespace lodmake
