// The run context: everything one conversion needs, created by the driver and
// passed explicitly to every step. Two things a run sets are reached at file
// scope, by code that has no run to hand: active_run (below; the support
// library's exit path ends the run through it) and the bus error's report
// text that MappedInputGuard makes for its signal handler (run_posix.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/diagnostics/diagnostics.h"
#include "common/output/delivery_point.h"
#include "common/output/unique_fd.h"

namespace lodmake {

class ModuleDelivery;

// The blocks the conversion allocates. Nothing is released while the run
// goes on; the whole lot goes when the run is destroyed.
class RunMemory {
 public:
  RunMemory() = default;
  ~RunMemory();
  RunMemory(const RunMemory&) = delete;
  RunMemory& operator=(const RunMemory&) = delete;

  // A block of `size` zero bytes (at least one byte); null when refused.
  void* allocate_zeroed(std::size_t size);
  // A block of `size` bytes, not cleared; null when refused.
  void* allocate(std::size_t size);
  // A block of `size` zero bytes taken straight from the kernel: its pages
  // occupy memory only once they are written, so a generous block costs
  // only what is used of it. Null when refused.
  void* allocate_untouched(std::size_t size);

  // Test seam: the allocation after `countdown` more successful ones fails
  // (negative: never).
  std::int64_t failure_countdown = -1;
  // Refuse single blocks larger than this, as a machine short of memory
  // would (0: no limit). The fuzzer sets it.
  std::size_t largest_block = 0;

 private:
  bool refuse_next();
  void* keep(void* block);
  std::vector<void*> blocks_;
  struct Mapped {
    void* block;
    std::size_t size;
  };
  std::vector<Mapped> mapped_;
};

// The input file, kept open read-only for the whole run: the contents of
// program-data sections are not copied while the input is read but taken
// from here when the module is written (see InputSection::in_input).
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Keeps a descriptor of the regular file open on `fd` (a duplicate; `fd`
  // stays the caller's). False, with nothing kept, for anything else.
  bool keep(int fd);
  bool open() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }
  // The file's length when it was kept.
  std::uint64_t size() const { return size_; }
  // Whether the file is still as it was kept: same file, length,
  // modification and change times.
  bool unchanged() const;
  // Whether [offset, offset + length) lies within the kept file.
  bool covers(std::uint64_t offset, std::uint64_t length) const {
    return open() && offset <= size_ && length <= size_ - offset;
  }
  // Reads up to `size` bytes at `offset` of the kept file: the count read,
  // 0 at its end, -1 on an error (errno EINTR: try again).
  long long read_at(void* buffer, std::size_t size, std::uint64_t offset) const;

 private:
  // What identifies the file and its contents when it was kept.
  struct Fingerprint {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_s = 0, modified_ns = 0, changed_s = 0, changed_ns = 0;
    bool operator==(const Fingerprint&) const = default;
  };
  bool fingerprint(Fingerprint& out) const;

  UniqueFd fd_;
  std::uint64_t size_ = 0;
  Fingerprint kept_;
};

// What every stage of a conversion needs: its diagnostics, its memory and
// the way it ends. Each stage receives its own inputs and returns its result
// (the options and requests, then the input, then the module, then the
// file); none of them lives here.
struct Run {
  Run();
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  DiagnosticState diagnostics;
  RunMemory memory;

  // Replaces the process exit at the end of the run (tests and the fuzzer
  // throw instead). Must not return.
  void (*end_hook)(int status) = nullptr;

  // The delivery of the module while one is under way (not owned: the
  // writer sets it for the delivery's lifetime), so that ending the run
  // stops the copy that runs beside the relocation conversion.
  ModuleDelivery* delivery = nullptr;

  // Test seam: called at the named points of the module's delivery.
  std::function<void(DeliveryPoint)> at_delivery_point;
};

// While it lives, a bus error (the input file cut short by another process
// beneath the mapping through which its tables are read) ends the process
// with status 1: the pending output file is removed and the report of
// "lm0063" naming `input_path` is written, with a note, instead of death by
// the signal. The text is made when the guard is, with the severities then
// in force. One guard at a time; on Windows it does nothing.
class MappedInputGuard {
 public:
  MappedInputGuard(const Run& run, const char* input_path);
  ~MappedInputGuard();
  // From now on a bus error is put down to the output `output_path`
  // instead: an existing file that the module is being written into (in
  // place or through a descriptor), which this process may have mapped
  // where no check could see it. The report of "lm0004" naming it is
  // written, with a note. Once the module is written into such a file, the
  // conversion reads nothing more of the input through its mapping.
  static void blame_output(const Run& run, const char* output_path);
  MappedInputGuard(const MappedInputGuard&) = delete;
  MappedInputGuard& operator=(const MappedInputGuard&) = delete;
};

// Ends the run with `status`: a contents copy still running (the delivery's)
// is stopped and waited for, a temporary output file still pending is removed, then the end
// hook or the process exit follows. Every process-ending path of the
// conversion comes here.
[[noreturn]] void end_run(Run& run, int status);

// The run that routines without a context reach: the support library's exit
// path and the exit-time routines. Set while a Run exists.
extern Run* active_run;

}  // namespace lodmake
