#include "common/module/module_image.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include "common/input/input_image.h"
#include "common/run/alloc.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"
#include "format/module_format.h"
#include "format/module_layout.h"

namespace lodmake {

void check_capacity(Run& run, ModuleImage& module, TraceLine line, const char* label) {
  const int trace_level = module.trace_level;
  if (trace_level >= 2) {
    std::fprintf(stderr,
                 "Checking content at line %d: currently %" PRIu32 ", max %" PRIu32 ": %s\n", line,
                 module.used, module.capacity, label);
  }
  if (module.used > module.capacity) {
    if (trace_level >= 1) {
      std::fprintf(stderr, "Line %d: content length %" PRIu32 " exceeds max length %" PRIu32 "\n",
                   line, module.used, module.capacity);
    }
    error_fatal<Diag::ContentLengthWrong>(run);
  }
}

void start_reloc_table(Run& run, ModuleImage& module, std::uint32_t at, std::uint32_t expected) {
  module.records = static_cast<std::uint8_t*>(alloc_untouched(run, expected));
  // A large table fills faster in huge pages (one fault per 2 MiB).
  advise_bulk(module.records, expected);
  module.records_at = at;
  module.records_end = at + expected;
}

void open_reloc_table(Run& run, ModuleImage& module, std::uint64_t expected_records) {
  // The table starts at most 3 bytes after the contents; the size plan
  // allowed 4 for the section table's alignment, so it fits in 32 bits.
  module.used = static_cast<std::uint32_t>(reloc_table_start(module.used));
  store_header_word(module.buffer, kHeaderRelocTableOffset, module.used);
  if (module.records != nullptr) return;
  const std::uint64_t records = module.record_window != nullptr
                                    ? std::min<std::uint64_t>(expected_records, kRecordWindow)
                                    : expected_records;
  const std::uint64_t room =
      std::min<std::uint64_t>(records * kRelocRecordSize, UINT32_MAX - std::uint64_t{module.used});
  start_reloc_table(run, module, module.used, static_cast<std::uint32_t>(room));
}

void close_reloc_table(ModuleImage& module) {
  store_header_word(module.buffer, kHeaderRelocCount, module.reloc_count);
}

std::uint8_t* reserve_reloc_record(Run& run, ModuleImage& module) {
  const std::uint32_t at = module.used;
  module.used += kRelocRecordSize;
  check_capacity(run, module, kCheckRelocs, "Relocs");
  if (module.used > module.records_end) {
    // Records are completed before the next one is reserved, so those
    // before `at` are finished and no pointer into the block is still held.
    const std::uint32_t held = at - module.records_at;
    if (module.record_window != nullptr && held != 0) {
      const std::uint32_t window = module.records_end - module.records_at;
      if (module.record_window->take(module.records_at,
                                     std::span<const std::uint8_t>(module.records, held))) {
        // The block starts over at this record.
        module.records_at = at;
        module.records_end = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t{at} + window, UINT32_MAX));
        ++module.reloc_count;
        return module.records;
      }
      // The pieces still to come stay in memory, with the one that failed.
      module.record_window = nullptr;
    }
    // More records than the block holds (than the plan's allowance, or the
    // window failed): a block twice as large takes the table over.
    const std::uint64_t room = std::max<std::uint64_t>(2 * std::uint64_t{held}, 4096);
    const std::uint64_t end = std::min<std::uint64_t>(module.records_at + room, UINT32_MAX);
    auto* larger = static_cast<std::uint8_t*>(
        alloc_untouched(run, static_cast<std::size_t>(end - module.records_at)));
    if (held != 0) std::memcpy(larger, module.records, held);
    module.records = larger;
    module.records_end = static_cast<std::uint32_t>(end);
  }
  ++module.reloc_count;
  return module.records + (at - module.records_at);
}

std::uint32_t reserve_reloc_run(const ModuleImage& module, std::uint32_t wanted) {
  // Each reservation of its own is traced at this level.
  if (module.trace_level >= 2) return 0;
  // Room that the plan and the block both leave; a record beyond either
  // goes through reserve_reloc_record, which reports or moves the table
  // exactly where it comes.
  const std::uint32_t limit = std::min(module.capacity, module.records_end);
  if (module.records == nullptr || module.used > limit) return 0;
  return std::min(wanted, (limit - module.used) / kRelocRecordSize);
}

std::uint8_t* reloc_run_slot(ModuleImage& module) {
  return module.records + (module.used - module.records_at);
}

void add_reloc_run(ModuleImage& module, std::uint32_t count) {
  module.used += count * kRelocRecordSize;
  module.reloc_count += count;
}

namespace {

// A record names sections by their ordinal in one byte; an ordinal beyond
// that would silently name another section.
std::uint8_t record_ordinal(Run& run, const InputSection& section) {
  if (!record_ordinal_fits(section.out_index)) {
    error_fatal<Diag::SectionOrdinalTooLarge>(run, section_text(section), section.out_index);
  }
  return static_cast<std::uint8_t>(section.out_index);
}

}  // namespace

void encode_reloc_record(Run& run, std::uint8_t* record, std::uint32_t offset, std::uint32_t value,
                         const InputSection& relocated, const InputSection* target,
                         std::uint8_t kind) {
  RelocRecord composed{};
  composed.offset = offset;
  composed.value = value;
  composed.kind = kind;
  composed.base_section = target != nullptr ? record_ordinal(run, *target) : 0;
  composed.place_section = record_ordinal(run, relocated);
  store_reloc_record(record, composed);
}

}  // namespace lodmake
