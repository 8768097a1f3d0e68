// The relocation expression operations by ELF type, from expr_relocs.def.
#pragma once

#include <cstdint>

enum class ExprOperation {
  Close,  // any type that expr_relocs.def does not list
  PushSymbol,
  PushConstant,
  Add,
  Subtract,
  Unsupported,
};

// The first type of each line by name (R_EXPR_UNSUPPORTED is the first of
// its span).
enum ExprRelocType : std::uint32_t {
#define EXPR_RELOC(name, first, last, operation) name = first,
#include "common/tables/expr_relocs.def"
#undef EXPR_RELOC
};

constexpr ExprOperation expr_operation(std::uint32_t type) {
#define EXPR_RELOC(name, first, last, operation) \
  if (type >= first && type <= last) return ExprOperation::operation;
#include "common/tables/expr_relocs.def"
#undef EXPR_RELOC
  return ExprOperation::Close;
}
