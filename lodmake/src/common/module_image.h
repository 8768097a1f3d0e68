// The module under construction: one buffer sized by the plan, filled from
// the front. Every advance is checked against the planned capacity, and the
// relocation records enter the buffer only through reserve_reloc_record and
// encode_reloc_record.
#pragma once

#include <cstdint>

namespace lodmake {

struct Run;
struct InputSection;
struct TargetOps;

struct ModuleImage {
  const TargetOps* ops;
  char* output_path;
  std::uint8_t* buffer;
  std::uint32_t used;
  std::uint32_t capacity;
  std::uint32_t section_table;  // offset of the first section entry
  std::uint32_t reloc_count;    // host-order count while records are added
};

// Line numbers of the size trace (-t -t) and of the capacity checks. They
// are fixed numbers of the trace format, which users compare between runs:
// never renumber them.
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

// A new all-zero 12-byte record at the end of the buffer.
std::uint8_t* reserve_reloc_record(Run& run, ModuleImage& module);

// Completes a reserved record in file form.
void encode_reloc_record(Run& run, std::uint8_t* record, std::uint32_t offset, std::uint32_t value,
                         const InputSection& relocated, const InputSection* target,
                         std::uint8_t kind);

}  // namespace lodmake
