// Chained hash table whose record, bucket arrays and nodes all live in one
// private arena.

#include "kel/kel_table.h"

#include <climits>
#include <cstdint>

#include "kel/except.h"

namespace kel {
namespace {

// Both constants are exponents of two: a new table gets at least 32 buckets.
constexpr std::int32_t kMinBucketBits = 5;
constexpr std::int32_t kLargestHintBits = 16;

// Sizes (or resizes) the bucket array for `hint` entries and rehashes every
// node, oldest first, onto the front of its new chain.
void size_buckets(kel_table* table, int hint) {
  // The current width is the floor, so an ordinary smaller hint keeps it; a new table's zeroed
  // record holds 0 here.
  std::int32_t bits = table->bucket_bits != 0 ? table->bucket_bits : kMinBucketBits;
  KEL_ASSERT(hint >= 0);
  if (hint == INT_MAX) {
    bits = kLargestHintBits;
  } else {
    // Rounds up to a power of two: hint 100 moves from 32 through 64 to 128 buckets, bits 7.
    while ((std::uint64_t{1} << bits) < static_cast<std::uint64_t>(static_cast<unsigned>(hint)))
      ++bits;
  }
  table->bucket_bits = bits;
  const std::size_t count = std::size_t{1} << bits;
  // An array of chain heads: one node pointer per bucket.
  const std::size_t bytes = count * sizeof(TableNode*);  // NOLINT(bugprone-sizeof-expression)
  // Arena memory comes zeroed, so each chain starts empty. An outgrown array stays in the arena
  // until the table is disposed of.
  table->buckets = static_cast<TableNode**>(kel_arena_alloc(table->arena, bytes));
  for (TableNode* node = table->oldest; node; node = node->order_next) {
    TableNode** head = &table->buckets[bucket_index(node->hash, bits)];
    node->chain = *head;
    *head = node;
  }
}

TableNode* find_node(const kel_table* table, const void* key, std::uint32_t hash) {
  TableNode* node = table->buckets[bucket_index(hash, table->bucket_bits)];
  for (; node; node = node->chain) {
    // Unequal hashes can share a bucket, so the stored hash screens nodes before compare_fn runs.
    // Without a compare_fn only the same pointer matches.
    if (node->hash != hash) continue;
    if (node->key == key) return node;
    if (table->compare_fn && table->compare_fn(node->key, key) == 0) return node;
  }
  return nullptr;
}

}  // namespace

// Mixes the hash with a shifted copy of itself, then keeps `bits` low bits: h 33 with bits 5 gives
// t 1089, 1089 >> 5 is 34, and masking with 31 gives bucket 2. The early returns keep the shift
// counts within 1 to 31.
std::uint32_t bucket_index(std::uint32_t h, std::int32_t bits) {
  if (bits <= 0) return 0;
  if (bits >= 32) return h;
  const std::uint32_t t = h + (h << bits);
  const std::int32_t signed_t = static_cast<std::int32_t>(t);
  const std::uint32_t folded = (t << (32 - bits)) | static_cast<std::uint32_t>(signed_t >> bits);
  return folded & ((std::uint32_t{1} << bits) - 1);
}

std::uint32_t text_hash(const void* key) {
  std::uint32_t h = 0;
  for (const char* p = static_cast<const char*>(key); *p; ++p) {
    // Bytes count as signed: 128 to 255 add -128 to -1.
    const auto byte = static_cast<std::int32_t>(
        static_cast<signed char>(*p));  // NOLINT(bugprone-signed-char-misuse)
    // Rotating left by 5 makes byte order count: "ab" gives 97, then 3104 + 98 = 3202.
    h = ((h << 5) | (h >> 27)) + static_cast<std::uint32_t>(byte);
  }
  return h;
}

int text_compare(const void* a, const void* b) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
    if (*x == 0) return 0;
  }
}

std::uint32_t address_hash(const void* key) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(key) >> 2);
}

kel_table* kel_table_create(int size_hint, CompareFn compare, HashFn hash) {
  kel_arena* arena = kel_arena_create();
  // The record lives in the arena it owns, so both end together.
  auto* table = static_cast<kel_table*>(kel_arena_alloc(arena, sizeof(kel_table)));
  table->arena = arena;
  table->valid_mark = 1;
  table->hash_fn = hash ? hash : address_hash;
  table->compare_fn = compare;
  size_buckets(table, size_hint > 0 ? size_hint : 0);
  return table;
}

// Null means either no such key or a stored null value.
void* kel_table_get(kel_table* table, const void* key) {
  KEL_ASSERT(table != nullptr);
  TableNode* node = find_node(table, key, table->hash_fn(key));
  return node ? node->value : nullptr;
}

// Keys are kept by pointer, so their text must outlive the table. Replacing a value keeps the
// first key pointer and returns the old value.
void* kel_table_put(kel_table* table, const void* key, void* value) {
  KEL_ASSERT(table != nullptr);
  const std::uint32_t hash = table->hash_fn(key);
  if (TableNode* node = find_node(table, key, hash)) {
    void* old = node->value;
    node->value = value;
    return old;
  }
  auto* node = static_cast<TableNode*>(kel_arena_alloc(table->arena, sizeof(TableNode)));
  node->order_prev = table->newest;
  if (table->newest) {
    table->newest->order_next = node;
  } else {
    table->oldest = node;
  }
  table->newest = node;
  node->hash = hash;
  node->key = key;
  TableNode** head = &table->buckets[bucket_index(hash, table->bucket_bits)];
  node->chain = *head;
  *head = node;
  ++table->entry_count;
  // Growth starts above three entries per bucket: with 32 buckets the 97th entry asks for 194 and
  // gets 256. The node must already be in the order list, which the rehash walks.
  if (static_cast<std::int64_t>(table->entry_count) > (std::int64_t{3} << table->bucket_bits)) {
    const std::int64_t hint = std::int64_t{2} * table->entry_count;
    size_buckets(table, hint > INT_MAX ? INT_MAX : static_cast<int>(hint));
  }
  node->value = value;
  return nullptr;
}

void kel_table_dispose(kel_table* table) {
  KEL_ASSERT(table != nullptr);
  KEL_ASSERT(table->valid_mark == 1);
  // Frees record, nodes and bucket arrays together; keys and values stay the caller's.
  kel_arena_dispose(table->arena);
}

}  // namespace kel
