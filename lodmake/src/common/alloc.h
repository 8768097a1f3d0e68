// Allocation routines of the conversion: failure is the fatal "lm0005".
#pragma once

#include <cstddef>

void* alloc_zeroed(std::size_t size);
void* dup_bytes(const void* data, std::size_t size);

// Test seam: the allocation after `countdown` more successful ones fails
// (negative: never).
void set_alloc_failure_countdown(long countdown);
