// Relocation expressions: a run of entries opened by type 224 that computes
// one value on a small stack and closes with an ordinary relocation entry.
#pragma once

#include <cstdint>

#include "common/elf/elf_records.h"
#include "common/tables/expr_relocs.h"

namespace lodmake {

struct Run;
struct InputSection;
struct ModuleImage;

constexpr std::uint32_t kExprStackDepth = 31;

// Evaluates the expression whose first entry (type 224) is at `entry`;
// `entries_left` counts that entry and those after it in the relocation
// section, and the walk never goes beyond them. `symbol` and `target` are
// the first entry's resolved symbol and its section, or null. Appends one
// record and returns the number of entries consumed (at least 2).
std::uint32_t evaluate_expression(Run& run, const InputSection& relocated,
                                  const SymbolEntry* symbol, const InputSection* target,
                                  const std::uint8_t* entry, std::uint32_t entries_left,
                                  ModuleImage& module);

// Appends the record of a finished expression, classified by the closing
// entry's type through the module's back-end.
void emit_expression_record(Run& run, ModuleImage& module, const InputSection& relocated,
                            const InputSection* target, std::uint32_t value,
                            const RelaEntry& closing);

}  // namespace lodmake
