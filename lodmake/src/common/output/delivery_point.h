// The named points of a module's delivery at which a test may act (the
// run's `at_delivery_point` seam).
#pragma once

namespace lodmake {

enum class DeliveryPoint {
  // A new file was opened before the relocations are converted, and the
  // copy of the contents into it has started beside the conversion.
  contents_ahead,
  // Every area of the module is in the file (contents copied, records
  // written); the input has not yet been checked and nothing is committed.
  areas_written,
};

}  // namespace lodmake
