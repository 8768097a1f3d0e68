// The module under construction. `capacity` is the size plan's upper bound;
// `used` runs through every area as it is filled, at the places the layout
// gave, and is checked against `capacity` after each advance. Only the
// parts made here live in memory: the header, names and section table in
// `buffer`, and the relocation table in `records`.
// Section contents stay where they are (the input file or the export
// sections' own blocks) until the module is written. Relocation records
// enter the table only through reserve_reloc_record and
// encode_reloc_record.
#pragma once

#include <cstdint>
#include <span>

#include "common/output/record_window.h"
#include "format/module_format.h"

namespace lodmake {

struct Run;
struct InputSection;
struct TargetOps;

struct ModuleImage {
  const TargetOps* ops;
  char* output_path;
  int trace_level;              // one per -t: checks traced at 2, overflows at 1
  std::uint8_t* buffer;         // the file from offset 0: header, names, section table
  std::uint32_t buffer_size;    // bytes of `buffer`
  std::uint32_t used;           // the planned layout's position
  std::uint32_t capacity;       // the planned size of the whole file
  std::uint32_t section_table;  // offset of the first section entry
  std::uint32_t reloc_count;    // host-order count while records are added
  // The relocation records: the record at file offset `at` lies at
  // records + (at - records_at). The block has room up to offset
  // `records_end`. When it is full, reserve_reloc_record hands its records
  // to the delivery's `record_window` and starts over at the next record's
  // offset (the block is a window that moves along the table), or, without
  // a window or once the window failed, moves the records to a block twice
  // as large.
  std::uint8_t* records;
  std::uint32_t records_at;
  std::uint32_t records_end;
  RecordWindow* record_window;  // not owned; null: the whole table stays in memory
};

// Line numbers of the size trace (-t -t) and of the capacity checks. They
// no longer name source lines: they are fixed numbers of the trace format,
// kept because users' scripts compare traces between runs and versions.
// Never renumber them.
enum TraceLine : int {
  kPlanHeader = 180,
  kPlanAlignTable = 184,
  kPlanName = 192,
  kPlanEntry = 197,
  kPlanContents = 202,
  kPlanAlignContents = 207,
  kPlanRelocs = 212,
  kPlanExports = 221,
  kCheckName = 262,
  kCheckAlignTable = 288,
  kCheckEntry = 300,
  kCheckAlignContents = 330,
  kCheckContents = 334,
  kCheckRelocs = 347,
};

// Checks `used` against `capacity` after an advance ("lm0037" beyond it);
// traces with -t -t.
void check_capacity(Run& run, ModuleImage& module, TraceLine line, const char* label);

// Gives the relocation table a block from file offset `at` with room for
// `expected` bytes (more are found room for when needed).
void start_reloc_table(Run& run, ModuleImage& module, std::uint32_t at, std::uint32_t expected);

// Places the relocation table after the contents (`used` raised to the
// table's alignment) and names its offset in the header. Unless the table
// has its block already, it gets one with room for `expected_records`, or
// for kRecordWindow records when a window takes the table in pieces.
void open_reloc_table(Run& run, ModuleImage& module, std::uint64_t expected_records);

// Records held at a time when a window takes the table in pieces: each
// piece is 768 KiB, whole pages.
constexpr std::uint32_t kRecordWindow = 65536;

// Names the number of records in the header, once the last is added.
void close_reloc_table(ModuleImage& module);

// A new all-zero 12-byte record at the end of the relocation table.
std::uint8_t* reserve_reloc_record(Run& run, ModuleImage& module);

// Completes a reserved record in file form.
void encode_reloc_record(Run& run, std::uint8_t* record, std::uint32_t offset, std::uint32_t value,
                         const InputSection& relocated, const InputSection* target,
                         std::uint8_t kind);

// Records added many at a time. reserve_reloc_run says how many of up to
// `wanted` further records fit both the planned size and the table's block,
// so that none of them needs the check of reserve_reloc_record: 0 when every
// record must be reserved on its own (-t -t traces each reservation) or the
// next one would not fit (reserve_reloc_record then reports it or moves the
// table). The records go in order from reloc_run_slot(), and add_reloc_run
// enters the first `count` of them; the room lasts until the next
// reservation of any kind.
std::uint32_t reserve_reloc_run(const ModuleImage& module, std::uint32_t wanted);
std::uint8_t* reloc_run_slot(ModuleImage& module);
// Bytes from one record of a run to the next.
constexpr std::uint32_t kRelocRunStride = kRelocRecordSize;
void add_reloc_run(ModuleImage& module, std::uint32_t count);

// A record naming sections by their module ordinals, which the caller has
// found to fit a record (record_ordinal_fits).
inline void store_reloc_run_record(std::uint8_t* record, std::uint32_t offset, std::uint32_t value,
                                   std::uint32_t base_ordinal, std::uint32_t place_ordinal,
                                   std::uint8_t kind) {
  RelocRecord composed{};
  composed.offset = offset;
  composed.value = value;
  composed.kind = kind;
  composed.base_section = static_cast<std::uint8_t>(base_ordinal);
  composed.place_section = static_cast<std::uint8_t>(place_ordinal);
  store_reloc_record(record, composed);
}
// Whether a record can name the section of module ordinal `ordinal`.
constexpr bool record_ordinal_fits(std::uint32_t ordinal) {
  return ordinal <= 255;
}

}  // namespace lodmake
