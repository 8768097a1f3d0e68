#include "common/module/target_ops.h"

#include "format/module_format.h"

namespace lodmake {

const TargetOps& select_target(std::uint32_t machine) {
  return machine == kMachineTalve ? talve_ops : ostrel_ops;
}

std::uint32_t arch_for_machine(std::uint32_t machine) {
  switch (machine) {
    case kMachineTalve:
      return kArchTalve;
    case kMachineOstrel:
      return kArchOstrel;
    default:
      return 0;
  }
}

}  // namespace lodmake
