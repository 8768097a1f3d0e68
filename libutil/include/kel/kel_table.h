// String-keyed (or pointer-keyed) chained hash table whose memory all comes
// from one private arena.
#pragma once

#include <cstdint>

#include "kel/kel_arena.h"

namespace kel {

using HashFn = std::uint32_t (*)(const void* key);
using CompareFn = int (*)(const void* a, const void* b);

struct TableNode {
  TableNode* chain;
  TableNode* order_prev;
  TableNode* order_next;
  std::uint32_t hash;
  const void* key;
  void* value;
};

struct kel_table {
  std::int32_t bucket_bits;
  std::int32_t entry_count;
  std::int32_t valid_mark;
  TableNode** buckets;
  TableNode* oldest;
  TableNode* newest;
  kel_arena* arena;
  HashFn hash_fn;
  CompareFn compare_fn;
};

kel_table* kel_table_create(int size_hint, CompareFn compare, HashFn hash);
void* kel_table_get(kel_table* table, const void* key);
void* kel_table_put(kel_table* table, const void* key, void* value);
void kel_table_dispose(kel_table* table);

std::uint32_t text_hash(const void* key);
int text_compare(const void* a, const void* b);
std::uint32_t address_hash(const void* key);

// The bucket that hash `h` falls into with 2^bits buckets.
std::uint32_t bucket_index(std::uint32_t h, std::int32_t bits);

}  // namespace kel
