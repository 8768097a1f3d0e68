// Per-entry cost of the relocation back-ends and the expression evaluator,
// driven on an in-memory input: one relocated section, a symbol table and
// a relocation section of N entries, converted into a module buffer sized
// for them. The module is rewound after each pass, so every pass converts
// all N entries again.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/elf/elf_records.h"
#include "common/input/input_image.h"
#include "common/module/module_image.h"
#include "common/module/target_ops.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"
#include "elf_writer.h"
#include "format/module_format.h"
#include "ostrel/ostrel.h"
#include "talve/talve.h"

using namespace lodmake;

namespace {

constexpr std::uint32_t kHeaderRoom = 56;

struct Fixture {
  Run run;
  InputImage image{};
  ModuleImage module{};
  std::deque<InputSection> sections;
  std::deque<std::vector<std::uint8_t>> contents;
  std::vector<std::uint8_t> buffer;
  InputSection* relocated = nullptr;
  InputSection* symtab = nullptr;
  InputSection* relas = nullptr;

  InputSection& add(std::uint32_t type, std::int32_t unit_bits, std::vector<std::uint8_t> data,
                    std::uint32_t flags, std::uint32_t out_index) {
    InputSection& s = sections.emplace_back();
    s.sh_type = type;
    s.sh_flags = flags;
    s.sh_size = static_cast<std::uint32_t>(data.size());
    s.index = static_cast<std::uint32_t>(image.by_number.size() + 1);
    s.unit_bits = unit_bits;
    s.out_index = out_index;
    s.name = const_cast<char*>(".bench");
    s.data = contents.emplace_back(std::move(data)).data();
    append_section(image, &s);
    return s;
  }

  // `entries` describes the relocation section; symbols 1..symbol_count lie
  // in the relocated section.
  Fixture(const TargetOps& ops, std::int32_t unit_bits, std::uint32_t symbol_count,
          const std::vector<elfgen::Rela>& entries) {
    relocated = &add(SHT_PROGBITS, unit_bits, std::vector<std::uint8_t>(1u << 16, 0),
                     SHF_ALLOC | SHF_EXECINSTR, 0);
    std::vector<elfgen::Symbol> symbols(symbol_count + 1);
    for (std::uint32_t i = 1; i <= symbol_count; ++i) {
      symbols[i].value = (i * 8) % (1u << 12);
      symbols[i].shndx = static_cast<std::uint16_t>(relocated->index);
    }
    symtab = &add(SHT_SYMTAB, 8, elfgen::symbol_bytes(symbols), 0, 0);
    symtab->sh_entsize = kSymbolSize;
    relas = &add(SHT_RELA, 8, elfgen::rela_bytes(entries), 0, 0);
    relas->sh_entsize = kRelaSize;
    relas->sh_link = symtab->index;
    relas->sh_info = relocated->index;

    buffer.assign(kHeaderRoom + entries.size() * kRelocRecordSize, 0);
    module.ops = &ops;
    module.buffer = buffer.data();
    module.buffer_size = static_cast<std::uint32_t>(buffer.size());
    module.capacity = static_cast<std::uint32_t>(buffer.size());
    module.records = buffer.data();
    module.records_at = 0;
    module.records_end = module.capacity;
  }

  // Converts every entry once; returns the records written.
  std::uint32_t convert_all() {
    module.used = kHeaderRoom;
    module.reloc_count = 0;
    const std::uint8_t* entry = relas->data;
    std::uint32_t left = relas->sh_size / kRelaSize;
    while (left != 0) {
      const std::uint32_t used =
          module.ops->convert_relocation(run, image, *symtab, *relocated, entry, left, module);
      entry += std::size_t{used} * kRelaSize;
      left -= used;
    }
    return module.reloc_count;
  }
};

// N direct entries of an absolute type without a range test.
std::vector<elfgen::Rela> direct_entries(std::uint32_t count, std::uint32_t type,
                                         std::uint32_t symbols) {
  std::vector<elfgen::Rela> entries(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    entries[i].offset = (i * 4) % (1u << 12);
    entries[i].type = type;
    entries[i].symbol = 1 + i % symbols;
  }
  return entries;
}

void run(benchmark::State& state, Fixture& fixture, std::uint32_t entries) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(fixture.convert_all());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * entries);
}

void BM_TalveDirect(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const auto symbols = static_cast<std::uint32_t>(state.range(1));
  // Type 12 between two 48-bit sections: an absolute kind, no range.
  Fixture fixture(talve_ops, 48, symbols, direct_entries(n, 12, symbols));
  run(state, fixture, n);
}

void BM_OstrelDirect(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const auto symbols = static_cast<std::uint32_t>(state.range(1));
  // Type 18: kind 9, absolute, no range.
  Fixture fixture(ostrel_ops, 8, symbols, direct_entries(n, 18, symbols));
  run(state, fixture, n);
}

// Expressions of four entries: push symbol, push constant, add, close.
std::vector<elfgen::Rela> expression_entries(std::uint32_t expressions, std::uint32_t close_type,
                                             std::uint32_t symbols) {
  std::vector<elfgen::Rela> entries;
  entries.reserve(std::size_t{expressions} * 4);
  for (std::uint32_t i = 0; i < expressions; ++i) {
    const std::uint32_t offset = (i * 4) % (1u << 12);
    entries.push_back({offset, 224, 1 + i % symbols, 0});
    entries.push_back({offset, 225, 0, static_cast<std::int32_t>(i)});
    entries.push_back({offset, 226, 0, 0});
    entries.push_back({offset, close_type, 0, 0});
  }
  return entries;
}

void BM_TalveExpression(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  Fixture fixture(talve_ops, 48, 64, expression_entries(n, 12, 64));
  run(state, fixture, n);
}

void BM_OstrelExpression(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  Fixture fixture(ostrel_ops, 8, 64, expression_entries(n, 18, 64));
  run(state, fixture, n);
}

}  // namespace

// Entries x symbols: the cost per entry must not move with either.
BENCHMARK(BM_TalveDirect)->Args({1 << 10, 16})->Args({1 << 16, 16})->Args({1 << 16, 1 << 14});
BENCHMARK(BM_OstrelDirect)->Args({1 << 10, 16})->Args({1 << 16, 16})->Args({1 << 16, 1 << 14});
// Expressions (four entries each); items are expressions.
BENCHMARK(BM_TalveExpression)->Arg(1 << 10)->Arg(1 << 14);
BENCHMARK(BM_OstrelExpression)->Arg(1 << 10)->Arg(1 << 14);
