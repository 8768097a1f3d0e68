// The table of operations through which the writer reaches the processor
// family of its input. Every slot of every instance is set.
#pragma once

#include <elf.h>

#include <cstdint>
#include <string_view>

#include "common/elf/elf_records.h"

namespace lodmake {

struct Run;
struct InputImage;
struct InputSection;
struct ModuleImage;
struct ExportRecord;
class ExportTable;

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
  // The bytes `name` takes in ".expstr", its NUL included; store_export_name
  // writes exactly that many at `dest`.
  std::uint32_t (*export_name_size)(std::string_view name);
  void (*store_export_name)(std::uint8_t* dest, std::string_view name);
  std::int32_t (*export_names_unit_width)();
  std::int32_t (*export_table_unit_width)();
  void (*emit_export_name_reloc)(Run& run, const InputSection& expstr, const InputSection& expsym,
                                 const ExportRecord& record, ModuleImage& module);
  void (*emit_export_value_reloc)(Run& run, const InputSection& section, const InputSection& expsym,
                                  const ExportRecord& record, ModuleImage& module);
  // The name record and the value record of every export, in the order of
  // the table; each as emit_export_name_reloc and emit_export_value_reloc
  // would make it.
  void (*emit_export_relocs)(Run& run, const InputSection& expstr, const InputSection& expsym,
                             const ExportTable& exports, ModuleImage& module);
  std::uint32_t (*classify_relocation)(Run& run, std::uint32_t type, const InputSection& relocated,
                                       const InputSection* target);
  std::uint32_t (*kind_bias)(Run& run, std::uint32_t kind);
};

// Each family's back-end defines one constant instance (talve_ops,
// ostrel_ops, ...); the writer finds the one for its input's machine through
// registry/family_registry.h.

}  // namespace lodmake
