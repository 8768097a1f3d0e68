// The delivery of a module: every decision about how the planned file
// reaches the disk. It opens the output by the kind of target
// (output_file.h), writes ahead while the relocations are converted
// (write_ahead.h), takes the file written ahead back when it fell short,
// refuses a file that this process has mapped or an input that changed, empties a
// file rewritten in place, applies the short-write policy and commits.
//
// It reports nothing: each step returns an outcome that the writer turns
// into diagnostics, and a run that ends between two steps (a report) leaves
// its cleanup to the run's end (end_run stops the copy through stop(), the
// pending temporary file goes with OutputFile::remove_pending) or to the
// destructors.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "common/output/delivery_point.h"
#include "common/output/output_file.h"
#include "common/output/write_ahead.h"

namespace lodmake {

struct ModulePlan;

// What the delivery is given besides the plan.
struct DeliveryOptions {
  const char* path = nullptr;  // the output name
  int input_fd = -1;           // the kept input file; -1 when none is kept
  // Whether the kept input is still as it was read.
  std::function<bool()> input_unchanged;
  // Called once when a file written in place has been locked by another
  // run for OutputFile::kLockPatience.
  std::function<void()> waiting_for_lock;
  // Test seam: called at each named point of the delivery.
  std::function<void(DeliveryPoint)> at_point;
};

// How opening the output ended.
struct OpenOutcome {
  enum class Kind {
    opened,
    refused,      // no output file: `why`
    lock_failed,  // the lock of a file written in place was refused: `error`
    mapped,       // the existing file is mapped by this process
  };
  Kind kind = Kind::opened;
  OutputFile::OpenError why;
  int error = 0;
};

// How writing the planned areas ended.
struct WriteOutcome {
  enum class Kind {
    whole,          // every byte reached the file
    input_changed,  // the input changed or ended early: no module is left
    short_write,    // the file took only `reached` bytes
  };
  Kind kind = Kind::whole;
  std::uint64_t reached = 0;
  int write_error = 0;    // the reason of the write that fell short, when the system gave one
  bool replaced = false;  // short_write: the new file went and the old output stays
};

class ModuleDelivery {
 public:
  explicit ModuleDelivery(DeliveryOptions options) : options_(std::move(options)) {}
  ModuleDelivery(const ModuleDelivery&) = delete;
  ModuleDelivery& operator=(const ModuleDelivery&) = delete;

  // Before anything else of the module is known: starts writing the
  // contents that `contents` places (a plan of them alone) into a new file,
  // when that can go on beside the steps before the conversion.
  void start_early(const ModulePlan& contents) {
    ahead_.start(options_.path, options_.input_fd, contents);
  }
  // Before the relocations are converted: starts writing the plan's
  // contents into a new file when that can go on beside the conversion. A
  // copy started early goes on when it copies just what the plan copies;
  // otherwise it goes, with its file, and the copy starts anew.
  void start_ahead(const ModulePlan& plan);
  // Where the relocation records go while they are converted; null when
  // nothing is written ahead (the table stays whole in memory).
  RecordWindow* record_window() { return ahead_.records(); }
  // Stops the copy that runs beside the conversion (the end of a run).
  void stop() { ahead_.stop(); }

  // After the conversion: waits for the copy. A file that got every byte
  // ahead is written on; one that did not goes once the records written
  // into it (from records_back_start() to records_back_end(), possibly
  // none) have been read back with read_back_records().
  void settle_ahead();
  std::uint64_t records_back_start() const;
  std::uint64_t records_back_end() const;
  bool read_back_records(std::span<std::uint8_t> into) const;

  // Opens the output (or takes the file written ahead), locks a file
  // written in place and refuses an existing file mapped here (unless it
  // is the input itself, whose contents the writer reads first).
  OpenOutcome open();
  // Whether the output writes into the kept input file (in place or
  // through a descriptor).
  bool into_input() const { return into_input_; }
  // Whether the output is a regular file that was there before the run.
  bool into_existing_file() const { return out_->into_existing_file(); }
  // Removes the output if the input changed meanwhile (an output that is
  // the input, after its contents were read); true when it did.
  bool refuse_changed_input();

  // Writes the plan's areas; a short module never replaces the output.
  WriteOutcome write(const ModulePlan& plan);
  // Closes the output. Nothing when it closed with its full length; else
  // the system's reason (0 when it gave none) of the failed close or of the
  // length that could not be set.
  std::optional<int> close();
  // Puts the output in its place. Nothing when it is there; else the
  // system's reason.
  std::optional<int> commit();

 private:
  void at(DeliveryPoint point) const {
    if (options_.at_point) options_.at_point(point);
  }
  void write_areas(const ModulePlan& plan);
  bool input_changed() const;
  WriteOutcome cut_short();

  DeliveryOptions options_;
  WriteAhead ahead_;
  std::optional<OutputFile> out_;
  bool contents_there_ = false;  // the contents arrived ahead, in out_
  bool into_input_ = false;
  bool length_set_ = true;
  int length_error_ = 0;
};

}  // namespace lodmake
