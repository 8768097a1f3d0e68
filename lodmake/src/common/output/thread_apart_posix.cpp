// ApartFromHere on Linux: the new thread's processors are its starter's,
// but the one the starter runs on.
#include <pthread.h>
#include <sched.h>

#include <cstring>

#include "common/output/thread_apart.h"

namespace lodmake {

namespace {

cpu_set_t as_set(const std::array<std::uint64_t, 16>& processors) {
  static_assert(sizeof(cpu_set_t) == sizeof(processors));
  cpu_set_t set;
  std::memcpy(&set, processors.data(), sizeof set);
  return set;
}

}  // namespace

ApartFromHere::ApartFromHere() {
  cpu_set_t set;
  here_ = sched_getcpu();
  if (here_ < 0 || here_ >= CPU_SETSIZE || sched_getaffinity(0, sizeof set, &set) != 0) return;
  if (!CPU_ISSET(here_, &set) || CPU_COUNT(&set) < 2) return;
  CPU_CLR(here_, &set);
  std::memcpy(processors_.data(), &set, sizeof set);
  apart_ = true;
}

void ApartFromHere::keep(std::jthread& thread) const {
  if (!apart_) return;
  const cpu_set_t set = as_set(processors_);
  // A refusal leaves the thread where the system put it.
  pthread_setaffinity_np(thread.native_handle(), sizeof set, &set);
}

void ApartFromHere::keep_self() const {
  if (!apart_ || sched_getcpu() != here_) return;
  const cpu_set_t set = as_set(processors_);
  sched_setaffinity(0, sizeof set, &set);
}

}  // namespace lodmake
