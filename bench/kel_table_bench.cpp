// kel_table with text keys: N puts into a fresh table, then N gets of the
// same keys. Items are keys; the cost per key must stay flat as N grows.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kel/kel_table.h"

namespace {

// The keys are "sym0" up to "sym" plus count - 1, so they are distinct and a table filled from
// them needs one entry per key. Callers hand the table c_str() pointers into these strings, so the
// vector has to stay unchanged for as long as the table is in use.
std::vector<std::string> make_keys(int count) {
  std::vector<std::string> keys;
  keys.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) keys.push_back("sym" + std::to_string(i));
  return keys;
}

void BM_TablePut(benchmark::State& state) {
  const std::vector<std::string> keys = make_keys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Every pass needs an empty table, or later passes would put keys that are already present.
    // Creating and disposing of it is therefore timed along with the puts.
    kel::kel_table* table = kel::kel_table_create(0, kel::text_compare, kel::text_hash);
    for (const std::string& key : keys) {
      kel::kel_table_put(table, key.c_str(), const_cast<char*>(key.c_str()));
    }
    benchmark::DoNotOptimize(table->entry_count);
    kel::kel_table_dispose(table);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_TableGet(benchmark::State& state) {
  const std::vector<std::string> keys = make_keys(static_cast<int>(state.range(0)));
  kel::kel_table* table = kel::kel_table_create(0, kel::text_compare, kel::text_hash);
  // The table is filled before the timed loop, so only gets are measured, and each of them finds
  // its key.
  for (const std::string& key : keys) {
    kel::kel_table_put(table, key.c_str(), const_cast<char*>(key.c_str()));
  }
  for (auto _ : state) {
    for (const std::string& key : keys) {
      benchmark::DoNotOptimize(kel::kel_table_get(table, key.c_str()));
    }
  }
  kel::kel_table_dispose(table);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// The sizes step by a factor of 8: 64, 512, 4096, 32768 and 262144 keys.
BENCHMARK(BM_TablePut)->RangeMultiplier(8)->Range(64, 1 << 18);
BENCHMARK(BM_TableGet)->RangeMultiplier(8)->Range(64, 1 << 18);
