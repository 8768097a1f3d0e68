/*
 * Turns an ELF machine number into its family's operation table and its module architecture code.
 * Both lookups expand families.def into one comparison per entry, so they cover the same families.
 */
#include "common/module/target_ops.h"

#include <cstring>

#include "format/module_format.h"

namespace lodmake {

const TargetOps* select_target(std::uint32_t machine) {
#define FAMILY(Name, token, ...) \
  if (machine == kMachine##Name) return &token##_ops;
#include "families.def"
#undef FAMILY
  return nullptr;
}

// Names are stored as plain bytes with their NUL, so "abc" takes 4.
const TargetOps plain_export_ops = {
    nullptr,
    [] { return std::uint32_t{8}; },
    [] { return std::uint32_t{4}; },
    [](const char* name) { return static_cast<std::uint32_t>(std::strlen(name) + 1); },
    [](std::uint8_t* dest, const char* name) { std::memcpy(dest, name, std::strlen(name) + 1); },
    [] { return std::int32_t{8}; },
    [] { return std::int32_t{8}; },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

std::uint32_t arch_for_machine(std::uint32_t machine) {
#define FAMILY(Name, ...) \
  if (machine == kMachine##Name) return kArch##Name;
#include "families.def"
#undef FAMILY
  // Zero means no family matched; plan_module then stops with UnsupportedArchitecture.
  return 0;
}

}  // namespace lodmake
