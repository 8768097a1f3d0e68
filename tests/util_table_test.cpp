// String-keyed hash table: hashing, bucket folding, sizing, growth, lookups.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kel/kel_table.h"

namespace {

using kel::bucket_index;
using kel::kel_table;
using kel::kel_table_create;
using kel::kel_table_dispose;
using kel::kel_table_get;
using kel::kel_table_put;
using kel::text_compare;
using kel::text_hash;

// A key is hashed, the hash is folded to a bucket number, and the compare function picks the node
// from that bucket's chain. Each node is also on a list in insertion order, and growth has to
// preserve both that order and the newest-first order of the chains. The table keeps the caller's
// key and value pointers instead of copies, so key strings must outlive its use and must not move.
// The tests check each stage alone first, then the whole table across its growth steps.
TEST(TextHash, KnownValues) {
  struct Case {
    const char* key;
    // The values fit a rotation by five bits, then adding the byte: for "abc", 97, then 97 * 32 +
    // 98 = 3202, then 3202 * 32 + 99 = 102563.
    std::uint32_t hash;
  };
  // Expected values come from an independent model of the hash.
  const Case cases[] = {
      {"abc", 102563u},
      {"", 0u},
      {"\xFF", 4294967295u},  // the byte counts as -1
      {"\x80", 4294967168u},  // -128
      {"ab\xFF", 102463u},
      {".text", 52142964u},
      {"lodmake_symbol_cache", 3099869888u},  // long enough for the rotation to wrap
      {"\xFF\xFE\xFD\xFC\xFB\xFA\xF9", 4224576312u},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text_hash(c.key), c.hash) << "key of length " << std::string(c.key).size();
}

// Bytes are unsigned here but signed in the hash. The two need not agree on order, only on
// equality: equal texts must have equal hashes.
TEST(TextCompare, OrdersAsUnsignedBytes) {
  EXPECT_EQ(text_compare("abc", "abc"), 0);
  EXPECT_EQ(text_compare("abc", "abd"), -1);
  EXPECT_EQ(text_compare("abd", "abc"), 1);
  EXPECT_EQ(text_compare("ab", "abc"), -1);
  EXPECT_EQ(text_compare("abc", "ab"), 1);
  EXPECT_EQ(text_compare("\xFF", "a"), 1);  // 255 > 97, not -1 < 97
  EXPECT_EQ(text_compare("A", "a"), -1);
}

TEST(BucketIndex, FoldsHighBitsOntoLowBits) {
  // The low five bits of 52142964 are 20 and the next five are 27; 20 + 27 = 47, which is 15
  // modulo 32.
  EXPECT_EQ(bucket_index(text_hash(".text"), 5), 15u);
  // A fixed seed makes a failure repeatable.
  std::mt19937 rng(7);
  // The range covers the sizes that kel_table_create can choose, from 32 to 65536 buckets.
  for (int bits = 5; bits <= 16; ++bits) {
    for (int i = 0; i < 200; ++i) {
      const std::uint32_t h = rng();
      const std::uint32_t expected = (h + (h >> bits)) & ((1u << bits) - 1);
      ASSERT_EQ(bucket_index(h, bits), expected) << "h=" << h << " bits=" << bits;
    }
  }
}

TEST(TableCreate, SizesBucketsFromHint) {
  struct Case {
    int hint;
    int bits;
  };
  // The result is the smallest power of two that is not below the hint, held between 5 and 16
  // bits: 33 needs 64 buckets, and 1000 needs 1024.
  const Case cases[] = {{0, 5},  {-7, 5}, {13, 5}, {16, 5},    {32, 5},
                        {33, 6}, {64, 6}, {65, 7}, {1000, 10}, {2147483647, 16}};
  for (const Case& c : cases) {
    kel_table* t = kel_table_create(c.hint, text_compare, text_hash);
    EXPECT_EQ(t->bucket_bits, c.bits) << "hint " << c.hint;
    EXPECT_EQ(t->entry_count, 0);
    EXPECT_EQ(t->valid_mark, 1);
    for (int i = 0; i < (1 << c.bits); ++i) ASSERT_EQ(t->buckets[i], nullptr);
    kel_table_dispose(t);
  }
}

TEST(TableLookup, EqualTextsFindTheSameEntry) {
  kel_table* t = kel_table_create(16, text_compare, text_hash);
  std::string first = "section";
  std::string second = "section";
  int value = 5;
  EXPECT_EQ(kel_table_put(t, first.c_str(), &value), nullptr);
  // The two strings have different addresses, so this hit depends on comparing the text.
  EXPECT_EQ(kel_table_get(t, second.c_str()), &value);
  EXPECT_EQ(kel_table_get(t, "Section"), nullptr);
  EXPECT_EQ(kel_table_get(t, "sectio"), nullptr);
  kel_table_dispose(t);
}

TEST(TablePut, ReplacingReturnsOldValueAndKeepsCount) {
  kel_table* t = kel_table_create(16, text_compare, text_hash);
  int a = 1, b = 2;
  std::string key = "name";
  EXPECT_EQ(kel_table_put(t, "name", &a), nullptr);
  EXPECT_EQ(kel_table_put(t, "other", &b), nullptr);
  EXPECT_EQ(t->entry_count, 2);
  // The key comes from another string with the same text, so the replacement is found by content.
  EXPECT_EQ(kel_table_put(t, key.c_str(), &b), &a);
  EXPECT_EQ(t->entry_count, 2);
  EXPECT_EQ(kel_table_get(t, "name"), &b);
  // The insertion order is unchanged by the replacement.
  EXPECT_STREQ(static_cast<const char*>(t->oldest->key), "name");
  EXPECT_STREQ(static_cast<const char*>(t->newest->key), "other");
  kel_table_dispose(t);
}

TEST(TablePut, AbsentValueLooksLikeMissingKey) {
  kel_table* t = kel_table_create(0, text_compare, text_hash);
  EXPECT_EQ(kel_table_put(t, "k", nullptr), nullptr);
  EXPECT_EQ(t->entry_count, 1);
  // A null result alone cannot tell a stored null from a missing key; here the entry count shows
  // that the key is present.
  EXPECT_EQ(kel_table_get(t, "k"), nullptr);
  int v = 3;
  EXPECT_EQ(kel_table_put(t, "k", &v), nullptr);  // the old value was absent
  EXPECT_EQ(t->entry_count, 1);
  kel_table_dispose(t);
}

TEST(TablePut, NewestKeyOfABucketComesFirst) {
  kel_table* t = kel_table_create(16, text_compare, text_hash);
  // Find two keys that share a bucket of 32.
  std::vector<std::string> keys;
  // All keys are made before the first put. Growing the vector later could move short strings and
  // leave the table with dangling key pointers.
  for (int i = 0; i < 2000; ++i) keys.push_back("key_" + std::to_string(i * 7919));
  const std::uint32_t target = bucket_index(text_hash(keys[0].c_str()), 5);
  std::size_t other = 1;
  while (other < keys.size() && bucket_index(text_hash(keys[other].c_str()), 5) != target) ++other;
  // Ends the test if no second key shares the bucket; otherwise the puts below would read past the
  // vector.
  ASSERT_LT(other, keys.size());
  int a = 1, b = 2;
  kel_table_put(t, keys[0].c_str(), &a);
  kel_table_put(t, keys[other].c_str(), &b);
  ASSERT_NE(t->buckets[target], nullptr);
  // Compares addresses, which also shows that the key was not copied.
  EXPECT_EQ(t->buckets[target]->key, keys[other].c_str());
  EXPECT_EQ(t->buckets[target]->chain->key, keys[0].c_str());
  EXPECT_EQ(kel_table_get(t, keys[0].c_str()), &a);
  EXPECT_EQ(kel_table_get(t, keys[other].c_str()), &b);
  kel_table_dispose(t);
}

TEST(TableGrowth, NinetySeventhKeyGrowsTo256Buckets) {
  kel_table* t = kel_table_create(16, text_compare, text_hash);
  std::vector<std::string> keys;
  for (int i = 0; i < 400; ++i) keys.push_back("symbol_" + std::to_string(i));
  std::vector<int> values(keys.size());
  // 96 is 3 * 32, the most that 32 buckets hold before growing.
  for (int i = 0; i < 96; ++i) kel_table_put(t, keys[i].c_str(), &values[i]);
  EXPECT_EQ(t->bucket_bits, 5);
  kel_table_put(t, keys[96].c_str(), &values[96]);
  // The new size comes from twice the new count: 2 * 97 = 194, which rounds up to 256 buckets.
  EXPECT_EQ(t->bucket_bits, 8);  // hint 194
  EXPECT_EQ(t->entry_count, 97);
  for (int i = 0; i < 97; ++i) ASSERT_EQ(kel_table_get(t, keys[i].c_str()), &values[i]) << keys[i];
  // Next growth: more than 3 * 256 entries.
  for (int i = 97; i < 400; ++i) kel_table_put(t, keys[i].c_str(), &values[i]);
  EXPECT_EQ(t->bucket_bits, 8);
  EXPECT_EQ(t->entry_count, 400);

  // Every chain lists its nodes newest first, and the insertion-order list
  // holds all of them oldest first.
  std::vector<const void*> order;
  for (kel::TableNode* n = t->oldest; n; n = n->order_next) order.push_back(n->key);
  ASSERT_EQ(order.size(), keys.size());
  // Address by address, so growth has neither reordered nor lost a node.
  for (std::size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(order[i], keys[i].c_str());
  for (int b = 0; b < (1 << t->bucket_bits); ++b) {
    for (kel::TableNode* n = t->buckets[b]; n && n->chain; n = n->chain) {
      // Position in insertion order, so a larger number means a newer key.
      const auto pos = [&](const void* key) {
        return std::find(order.begin(), order.end(), key) - order.begin();
      };
      ASSERT_GT(pos(n->key), pos(n->chain->key));
    }
  }
  kel_table_dispose(t);
}

TEST(TableGrowth, TriggersOnceCountExceedsThreeTimesBuckets) {
  kel_table* t = kel_table_create(16, text_compare, text_hash);
  std::vector<std::string> keys;
  for (int i = 0; i < 800; ++i) keys.push_back(std::to_string(i));
  // The table grows once on the way, at the 97th key, and then holds exactly 3 * 256 entries.
  for (int i = 0; i < 768; ++i) kel_table_put(t, keys[i].c_str(), &keys[i]);
  EXPECT_EQ(t->bucket_bits, 8);
  kel_table_put(t, keys[768].c_str(), &keys[768]);
  // Twice 769 is 1538, which rounds up to 2048 buckets.
  EXPECT_EQ(t->bucket_bits, 11);  // hint 1538
  for (int i = 0; i < 769; ++i) ASSERT_EQ(kel_table_get(t, keys[i].c_str()), &keys[i]);
  kel_table_dispose(t);
}

TEST(TableDefaults, NoCompareMeansPointerIdentity) {
  kel_table* t = kel_table_create(0, nullptr, text_hash);
  std::string a = "same", b = "same";
  int v = 1;
  kel_table_put(t, a.c_str(), &v);
  EXPECT_EQ(kel_table_get(t, a.c_str()), &v);
  // Equal texts hash to the same bucket, so the miss is due to the comparison of addresses alone.
  EXPECT_EQ(kel_table_get(t, b.c_str()), nullptr);
  kel_table_dispose(t);
}

TEST(TableDefaults, NoHashSelectsAddressHash) {
  kel_table* t = kel_table_create(0, nullptr, nullptr);
  EXPECT_EQ(t->hash_fn, &kel::address_hash);
  int keys[300];
  // Each value is the address just after its key, which is distinct for each key and never
  // dereferenced. 300 keys also take the address hash through a growth step.
  for (int& k : keys) kel_table_put(t, &k, &k + 1);
  for (int& k : keys) ASSERT_EQ(kel_table_get(t, &k), &k + 1);
  // Matches the address shifted right by two bits: 0x1234 / 4 = 0x48D.
  EXPECT_EQ(kel::address_hash(reinterpret_cast<void*>(0x1234)), 0x48Du);
  kel_table_dispose(t);
}

// The line number is left open so that edits to the table source do not break the pattern.
constexpr const char* kFault =
    "Uncaught exception Assertion failed raised at .*kel_table\\.cpp:[0-9]+\naborting\\.\\.\\.";

TEST(TableFaultsDeathTest, AbsentTableOrInvalidDisposeAborts) {
  EXPECT_DEATH(kel_table_get(nullptr, "x"), kFault);
  EXPECT_DEATH(kel_table_put(nullptr, "x", nullptr), kFault);
  EXPECT_DEATH(kel_table_dispose(nullptr), kFault);
  // Zeroed, so valid_mark is 0 where a created table has 1, and dispose rejects it.
  kel_table not_made{};
  EXPECT_DEATH(kel_table_dispose(&not_made), kFault);
}

}  // namespace
