#include "alloc.h"

#include <cstdlib>
#include <cstring>

#include "error_handling.h"

namespace {
long failure_countdown = -1;

bool allocation_fails() {
  if (failure_countdown < 0) return false;
  if (failure_countdown == 0) return true;
  --failure_countdown;
  return false;
}
}  // namespace

void set_alloc_failure_countdown(long countdown) { failure_countdown = countdown; }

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
