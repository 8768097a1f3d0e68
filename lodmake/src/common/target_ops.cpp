/*
 * Picks the operations by machine: every value but kMachineTalve gets ostrel_ops.
 */
#include "target_ops.h"

const TargetOps& select_target(std::uint32_t machine) {
  return machine == kMachineTalve ? talve_ops : ostrel_ops;
}
