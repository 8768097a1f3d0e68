// ApartFromHere on Windows: nothing is written ahead there (the output
// gives no file before the conversion), so no thread is kept apart.
#include "common/output/thread_apart.h"

namespace lodmake {

ApartFromHere::ApartFromHere() = default;

void ApartFromHere::keep(std::jthread& /*thread*/) const {}

void ApartFromHere::keep_self() const {}

}  // namespace lodmake
