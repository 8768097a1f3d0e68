// The table of operations through which the writer reaches the processor
// family of its input.
#pragma once

#include <elf.h>

#include <cstdint>

#include "common/elf/elf_records.h"

namespace lodmake {

struct Run;
struct InputImage;
struct InputSection;
struct ModuleImage;
struct ExportRecord;

struct TargetOps {
  // Converts the entry at `entry` (and, for an expression or a run of
  // entries that convert without a report, the ones after it;
  // `entries_left` counts the entry itself and those after it) into
  // records. Returns the number of entries consumed.
  std::uint32_t (*convert_relocation)(Run& run, InputImage& image, const InputSection& symtab,
                                      const InputSection& relocated, const std::uint8_t* entry,
                                      std::uint32_t entries_left, ModuleImage& module);
  std::uint32_t (*export_entry_size)();
  std::uint32_t (*export_alignment)();
  std::uint32_t (*export_name_size)(const char* name);
  void (*store_export_name)(std::uint8_t* dest, const char* name);
  std::int32_t (*export_names_unit_width)();
  std::int32_t (*export_table_unit_width)();
  void (*emit_export_name_reloc)(Run& run, const InputSection& expstr, const InputSection& expsym,
                                 const ExportRecord& record, ModuleImage& module);
  void (*emit_export_value_reloc)(Run& run, const InputSection& section, const InputSection& expsym,
                                  const ExportRecord& record, ModuleImage& module);
  std::uint32_t (*classify_relocation)(Run& run, std::uint32_t type, const InputSection& relocated,
                                       const InputSection* target);
  std::uint32_t (*kind_bias)(Run& run, std::uint32_t kind);
};

// The operations of each family of families.def: talve_ops, ostrel_ops, ...
#define FAMILY(Name, token, ...) extern const TargetOps token##_ops;
#include "families.def"
#undef FAMILY

// The operations of the family whose machine is `machine`; null for a
// machine of no family (which plan_module refuses).
const TargetOps* select_target(std::uint32_t machine);

// What sizes the export sections of a machine of no family, which
// plan_module refuses after the size trace: names as their bytes, two 4-byte
// fields per entry, both sections of bytes aligned to 4. Only the export
// slots are set.
extern const TargetOps plain_export_ops;

// The module header's arch word for an ELF machine; 0 for an unsupported one.
std::uint32_t arch_for_machine(std::uint32_t machine);

}  // namespace lodmake
