// Starting a thread beside the one that starts it, on another processor. A
// new thread is queued on its starter's processor, and one of the two then
// waits for the other's time slice (milliseconds, here a tenth of the
// conversion) before the system moves one of them; a thread that is to run
// beside its starter from its first moment is kept off that processor.
#pragma once

#include <array>
#include <cstdint>
#include <thread>

namespace lodmake {

class ApartFromHere {
 public:
  // The processors the calling thread may run on, but the one it runs on
  // now; none when it may run on that one only, or the system does not say.
  ApartFromHere();

  // Whether there is another processor to keep a thread on.
  bool apart() const { return apart_; }
  // From the starting thread, once `thread` exists: moves it off this
  // processor, should it be queued here.
  void keep(std::jthread& thread) const;
  // From the new thread, as it starts: moves it off its starter's
  // processor, should it have started there before keep().
  void keep_self() const;

 private:
  std::array<std::uint64_t, 16> processors_{};  // the system's set of 1,024
  int here_ = -1;
  bool apart_ = false;
};

}  // namespace lodmake
