#include "ostrel/ostrel.h"

#include "common/relocations/family_backend.h"

namespace lodmake {

// The kind of both export records, whatever the sections' widths.
static_assert(ostrel_tables.kind_of(OstrelTraits::kExportRelocType, 8, nullptr) == 9);

const TargetOps ostrel_ops = FamilyBackend<OstrelTraits>::ops();

}  // namespace lodmake
