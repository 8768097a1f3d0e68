#include "common/run/run.h"

#include <cstdlib>

#include "common/output/module_delivery.h"
#include "common/output/output_file.h"
#include "kel/except.h"

namespace lodmake {

Run* active_run = nullptr;

namespace {

// The support library ends the process through here (a missing common tools
// library), so that the run's cleanup happens first.
[[noreturn]] void exit_through_active_run(int status) {
  if (active_run != nullptr) end_run(*active_run, status);
  std::exit(status);
}

}  // namespace

bool RunMemory::refuse_next() {
  if (failure_countdown < 0) return false;
  if (failure_countdown == 0) return true;
  --failure_countdown;
  return false;
}

void* RunMemory::keep(void* block) {
  if (block != nullptr) blocks_.push_back(block);
  return block;
}

void* RunMemory::allocate_zeroed(std::size_t size) {
  if (refuse_next() || (largest_block != 0 && size > largest_block)) return nullptr;
  return keep(std::calloc(size ? size : 1, 1));
}

void* RunMemory::allocate(std::size_t size) {
  if (refuse_next() || (largest_block != 0 && size > largest_block)) return nullptr;
  return keep(std::malloc(size ? size : 1));
}

bool InputFile::unchanged() const {
  Fingerprint now;
  return fingerprint(now) && now == kept_;
}

Run::Run() {
  active_run = this;
  kel::set_exit_handler(exit_through_active_run);
}

Run::~Run() {
  if (active_run == this) active_run = nullptr;
}

void end_run(Run& run, int status) {
  // A fatal report ends the process without unwinding: the copy that writes
  // into the pending output stops before the output goes.
  if (run.delivery != nullptr) run.delivery->stop();
  OutputFile::remove_pending();
  if (run.end_hook != nullptr) run.end_hook(status);
  std::exit(status);
}

}  // namespace lodmake
