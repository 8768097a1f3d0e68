// The Ostrel back-end's traits: relocation kinds chosen by ELF type alone,
// reach measured in bytes, a bias per kind taken off r_offset, kinds that
// truncate, export tables of bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/relocations/backend_common.h"
#include "families.h"
#include "ostrel/ostrel_tables.h"

namespace lodmake {

struct OstrelTraits {
  static constexpr const families::FamilyRow& kFamily = families::ostrel;
  static constexpr const OstrelTables& kTables = ostrel_tables;
  static constexpr ReachMeasure kMeasure = ReachMeasure::bytes;
  static constexpr bool kMapByTarget = false;
  static constexpr bool kReserveFirst = false;
  static constexpr bool kBiased = true;
  // The export records take the kind of a 32-bit absolute word.
  static constexpr std::uint32_t kExportRelocType = R_OSTREL_ABS32_A;

  // A kind with a range that does not keep every bit reports "lm0055".
  static constexpr bool truncating(const OstrelKindRow& row) { return row.untruncated == 0; }
  static constexpr std::uint32_t bias(const OstrelKindRow& row) {
    return static_cast<std::uint32_t>(row.bias);
  }
  // A name as its bytes, the NUL included.
  static void store_export_name(std::uint8_t* dest, const char* name) {
    std::memcpy(dest, name, std::strlen(name) + 1);
  }
};

}  // namespace lodmake
