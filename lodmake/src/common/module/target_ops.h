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
  void (*emit_export_name_reloc)(Run& run, InputImage& image, const InputSection& expstr,
                                 const InputSection& expsym, const ExportRecord& record,
                                 ModuleImage& module);
  void (*emit_export_value_reloc)(Run& run, InputImage& image, const InputSection& section,
                                  const InputSection& expsym, const ExportRecord& record,
                                  ModuleImage& module);
  std::uint32_t (*classify_relocation)(Run& run, std::uint32_t type, const InputSection& relocated,
                                       const InputSection* target);
  std::uint32_t (*kind_bias)(Run& run, std::uint32_t kind);
};

extern const TargetOps talve_ops;
extern const TargetOps ostrel_ops;

// talve_ops for machine 133, ostrel_ops for every other machine.
const TargetOps& select_target(std::uint32_t machine);

// The module header's arch word for an ELF machine; 0 for an unsupported one.
std::uint32_t arch_for_machine(std::uint32_t machine);

}  // namespace lodmake
