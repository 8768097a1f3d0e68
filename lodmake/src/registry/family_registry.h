// Where the processor families plug into the conversion: the operations of
// every family of families.def, found by the input's machine. Nothing below
// this folder names a family's operations; the writer asks here.
#pragma once

#include <cstdint>

#include "common/module/target_ops.h"

namespace lodmake {

// The operations of the family whose machine is `machine`. A machine of no
// family runs the export steps with the Ostrel operations (names stored as
// their bytes, two 4-byte fields per entry, both sections of 8-bit units
// aligned to 4) and is refused afterwards by plan_module ("lm0001"), once
// the size trace is printed; no relocation of it is converted.
const TargetOps& family_operations(std::uint32_t machine);

}  // namespace lodmake
