// The TALVE back-end's traits: relocation kinds chosen by ELF type and the
// unit widths of the two sections, reach measured in address units, no
// bias, no truncating kind, export tables of 32-bit units stored in 5 bytes
// each.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/module/target_ops.h"
#include "common/relocations/backend_common.h"
#include "families.h"
#include "talve/talve_tables.h"

namespace lodmake {

struct TalveTraits {
  static constexpr const families::FamilyRow& kFamily = families::talve;
  static constexpr const TalveTables& kTables = talve_tables;
  static constexpr ReachMeasure kMeasure = ReachMeasure::address_units;
  static constexpr bool kMapByTarget = true;
  static constexpr bool kReserveFirst = true;
  // Both export records are classified as the type of a 32-bit word.
  static constexpr std::uint32_t kExportRelocType = R_TALVE_ABS32_W32;

  // Each character, then a NUL, as a sign-extended big-endian word followed
  // by a zero byte.
  static void store_export_name(std::uint8_t* dest, std::string_view name);
};

// The TALVE operations (FamilyBackend<TalveTraits>).
extern const TargetOps talve_ops;

}  // namespace lodmake
