#include "registry/family_registry.h"

#include <cstddef>
#include <iterator>

#include "families.h"

namespace lodmake {

// Defined by each family's back-end (<token>/<token>.cpp).
#define FAMILY(Name, token, ...) extern const TargetOps token##_ops;
#include "families.def"
#undef FAMILY

namespace {

// The operations of each row of families.def, in the order of the rows.
constexpr const TargetOps* kOperations[] = {
#define FAMILY(Name, token, ...) &token##_ops,
#include "families.def"
#undef FAMILY
};
static_assert(std::size(kOperations) == std::size(families::kAll));

}  // namespace

const TargetOps& family_operations(std::uint32_t machine) {
  const families::FamilyRow* family = families::by_machine(machine);
  if (family == nullptr) return ostrel_ops;
  return *kOperations[static_cast<std::size_t>(family - families::kAll)];
}

}  // namespace lodmake
