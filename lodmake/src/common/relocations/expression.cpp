/*
 * Evaluates a relocation expression, a series of entries that work on a small value stack, and
 * turns the result into one record. evaluate_expression reads entries in order until a closing
 * one, which must find exactly one value on the stack. That value goes to emit_expression_record,
 * with the type and offset taken from the closing entry and the target from the opening one.
 */
#include "common/relocations/expression.h"

#include "common/input/input_image.h"
#include "common/module/module_image.h"
#include "common/module/target_ops.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"

namespace lodmake {

namespace {

// The value stack of one expression.
struct ExpressionStack {
  Run& run;
  std::uint32_t values[kExprStackDepth];
  std::uint32_t depth;

  void push(std::uint32_t value) {
    if (depth == kExprStackDepth) error_fatal<Diag::ExpressionStackFull>(run);
    values[depth++] = value;
  }
  // Replaces the top two values by their sum or difference.
  void combine(bool subtract) {
    // The later push is the right operand: pushing 0x100, then 0x20, and subtracting leaves 0xE0.
    // Results wrap modulo 2^32.
    if (depth < 2) error_fatal<Diag::ExpressionMissingOperands>(run);
    const std::uint32_t top = values[--depth];
    std::uint32_t& below = values[depth - 1];
    below = subtract ? below - top : below + top;
  }
};

}  // namespace

std::uint32_t evaluate_expression(Run& run, const InputSection& relocated,
                                  const SymbolEntry* symbol, const InputSection* target,
                                  const std::uint8_t* entry, std::uint32_t entries_left,
                                  ModuleImage& module) {
  ExpressionStack stack{run, {}, 0};
  std::uint32_t symbol_pushes = 0;
  std::uint32_t consumed = 0;

  for (;;) {
    const RelaEntry current = read_rela(entry);
    const ExprOperation operation = expr_operation(current.type());
    switch (operation) {
      case ExprOperation::PushSymbol:
        // One symbol per expression: the caller resolved only the first entry's symbol, and the
        // record has a single target.
        if (symbol_pushes == 1) error_fatal<Diag::ExpressionStackNotEmpty>(run);
        symbol_pushes = 1;
        stack.push(symbol != nullptr ? symbol->st_value : 0);
        break;
      case ExprOperation::PushConstant:
        // A negative addend keeps its bit pattern, so -4 is pushed as 0xFFFFFFFC and adding it
        // lowers the sum by 4 through wrapping.
        stack.push(static_cast<std::uint32_t>(current.r_addend));
        break;
      case ExprOperation::Add:
      case ExprOperation::Subtract:
        stack.combine(operation == ExprOperation::Subtract);
        break;
      case ExprOperation::Unsupported:
        error_fatal<Diag::ExpressionUnsupported>(run);
      case ExprOperation::Close:
        if (stack.depth != 1) error_fatal<Diag::ExpressionPartlyEvaluated>(run);
        emit_expression_record(run, module, relocated, target, stack.values[0], current);
        break;
    }
    ++consumed;
    if (operation == ExprOperation::Close) return consumed;
    // Still open: the section must hold a further entry.
    if (consumed >= entries_left) error_fatal<Diag::RelocationMiscount>(run);
    entry += kRelaSize;
  }
}

void emit_expression_record(Run& run, ModuleImage& module, const InputSection& relocated,
                            const InputSection* target, std::uint32_t value,
                            const RelaEntry& closing) {
  std::uint8_t* record = reserve_reloc_record(run, module);
  const std::uint32_t kind =
      module.ops->classify_relocation(run, closing.type(), relocated, target);
  // The bias depends on the kind, so classification comes first. An r_offset of 0x102 with a bias
  // of 2 is recorded as 0x100.
  const std::uint32_t bias = module.ops->kind_bias(run, kind);
  encode_reloc_record(run, record, closing.r_offset - bias, value, relocated, target,
                      static_cast<std::uint8_t>(kind));
}

}  // namespace lodmake
