// Writing the module while its relocations are still converted: the new
// output file is opened early, a second thread copies the section contents
// from the input file into it, and the main thread writes the relocation
// records into it a window at a time (as a RecordWindow). Only a new file
// replacing the target is written so; anything else waits for the module
// to be complete.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/output/module_plan.h"
#include "common/output/output_file.h"
#include "common/output/record_window.h"

namespace lodmake {

// The relocation records put into the new output file by the main thread
// while the conversion goes on, beside the contents copy: the pieces follow
// each other from the table's start, and the first that does not reach the
// file ends them.
class RecordsAhead final : public RecordWindow {
 public:
  explicit RecordsAhead(const OutputFile& out) : out_(out) {}

  bool take(std::uint32_t at, std::span<const std::uint8_t> records) override;

  // The records that reached the file whole: from start() to end().
  std::uint64_t start() const { return start_; }
  std::uint64_t end() const { return end_; }
  // Whether a piece did not reach the file.
  bool failed() const { return failed_; }

 private:
  const OutputFile& out_;
  std::uint64_t start_ = 0, end_ = 0;
  bool failed_ = false;
};

// The new output file and the thread that copies the contents into it.
// The thread alone uses the file until it is joined, except for the records
// that records() writes beside it.
class WriteAhead {
 public:
  WriteAhead() = default;
  WriteAhead(const WriteAhead&) = delete;
  WriteAhead& operator=(const WriteAhead&) = delete;
  // Left early (the run ended by an exception): the thread stops before its
  // file goes.
  ~WriteAhead() { stop(); }

  // Section contents worth copying beside the conversion: below this the
  // second thread costs more than it saves.
  static constexpr std::uint64_t kMinimum = std::uint64_t{1} << 20;
  // Each copy of the thread moves at most this much, so that a run that
  // ends meanwhile does not wait long for it.
  static constexpr std::uint64_t kChunk = std::uint64_t{8} << 20;

  // Opens the new file replacing `path` and starts copying the plan's areas
  // of the input file (open on `in_fd`) into it, when the output is such a
  // file and the contents are at least kMinimum. Nothing happens otherwise
  // (nor when no thread is to be had).
  void start(const char* path, int in_fd, const ModulePlan& plan);
  // Whether a copy was started and copies just the areas of the input file
  // that `plan` copies, to the same places.
  bool copies_as(const ModulePlan& plan) const;
  // Stops the copy, removes its file and forgets it, so that start() can
  // be called again.
  void reset();
  // Where the records go while the copy runs; null when it never started.
  RecordWindow* records() { return records_ ? &*records_ : nullptr; }
  // Stops the copy and waits for it (a run that ends).
  void stop();

  // Waits for the copy. Whether the file got every byte of the contents and
  // of the records written ahead; when it did, the file is kept for the
  // rest of the module (take()).
  bool settle();
  // The records that reached the file written ahead, from records_start()
  // to records_end().
  std::uint64_t records_start() const { return records_ ? records_->start() : 0; }
  std::uint64_t records_end() const { return records_ ? records_->end() : 0; }
  // Reads records written ahead back from the file (before it goes);
  // whether all of them were read.
  bool read_back(std::uint64_t offset, std::span<std::uint8_t> into) const;
  // The file, when settle() kept it; nothing else.
  std::optional<OutputFile> take();
  // Removes the file written ahead, if there is one.
  void drop();

 private:
  void copy(const std::stop_token& stop, int in_fd, const std::vector<PlanArea>& copies);

  std::optional<OutputFile> out_;
  std::optional<RecordsAhead> records_;
  std::vector<PlanArea> copies_;  // what the thread copies, in order
  bool complete_ = false;         // every byte arrived (set by the thread)
  bool kept_ = false;
  // Declared last, so that it is stopped before the file goes.
  std::jthread thread_;
};

}  // namespace lodmake
