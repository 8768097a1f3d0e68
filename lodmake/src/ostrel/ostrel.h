// The Ostrel back-end's traits: relocation kinds chosen by ELF type alone,
// reach measured in bytes, a bias per kind taken off r_offset, kinds that
// truncate, export tables of bytes (each name as its bytes, the default).
#pragma once

#include <cstdint>

#include "common/module/target_ops.h"
#include "common/relocations/backend_common.h"
#include "families.h"
#include "ostrel/ostrel_tables.h"

namespace lodmake {

struct OstrelTraits {
  static constexpr const families::FamilyRow& kFamily = families::ostrel;
  static constexpr const OstrelTables& kTables = ostrel_tables;
  static constexpr ReachMeasure kMeasure = ReachMeasure::bytes;
  // The export records take the kind of a 32-bit absolute word.
  static constexpr std::uint32_t kExportRelocType = R_OSTREL_ABS32_A;

  // A kind with a range that does not keep every bit reports "lm0055".
  static constexpr bool truncating(const OstrelKindRow& row) { return row.untruncated == 0; }
  static constexpr std::uint32_t bias(const OstrelKindRow& row) {
    return static_cast<std::uint32_t>(row.bias);
  }
};

// The Ostrel operations (FamilyBackend<OstrelTraits>).
extern const TargetOps ostrel_ops;

}  // namespace lodmake
