#include "common/output/write_ahead.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <span>
#include <system_error>
#include <utility>

#include "common/output/module_plan.h"
#include "common/output/output_file_io.h"
#include "common/output/thread_apart.h"

namespace lodmake {

bool RecordsAhead::take(std::uint32_t at, std::span<const std::uint8_t> records) {
  if (failed_) return false;
  if (start_ == end_) start_ = end_ = at;
  if (out_.write_beside(at, records) != records.size()) {
    failed_ = true;
    return false;
  }
  end_ = at + records.size();
  return true;
}

namespace {

// The copies of the contents that lie in the input file, those that follow
// each other in both files made one.
std::vector<PlanArea> input_copies(const ModulePlan& plan) {
  std::vector<PlanArea> copies;
  for (const PlanArea& area : plan.areas) {
    if (area.source != PlanArea::Source::input || area.length == 0) continue;
    if (!copies.empty() && copies.back().offset + copies.back().length == area.offset &&
        copies.back().in_offset + copies.back().length == area.in_offset) {
      copies.back().length += area.length;
    } else {
      copies.push_back(area);
    }
  }
  return copies;
}

// The longest gap between two contents that bridge_gaps closes.
constexpr std::uint64_t kBridgedGap = 4096;

// The copies with the gaps between them closed where the gap is the same
// few bytes in both files and holds only zeros in the input: the module's
// gap is zero fill, so the file gets the same bytes and the copy takes one
// write where it took two (contents whose sizes are not multiples of their
// alignment leave such a gap after each of them).
std::vector<PlanArea> bridge_gaps(int in_fd, const std::vector<PlanArea>& copies) {
  std::vector<PlanArea> bridged;
  std::array<std::uint8_t, kBridgedGap> gap_bytes{};
  for (const PlanArea& area : copies) {
    if (!bridged.empty()) {
      PlanArea& last = bridged.back();
      const std::uint64_t end = last.offset + last.length;
      const std::uint64_t in_end = last.in_offset + last.length;
      if (area.offset >= end && area.in_offset >= in_end &&
          area.offset - end == area.in_offset - in_end && area.offset - end <= kBridgedGap) {
        const std::span<std::uint8_t> gap(gap_bytes.data(),
                                          static_cast<std::size_t>(area.offset - end));
        if (output_io::read_at(in_fd, gap, in_end) == static_cast<std::int64_t>(gap.size()) &&
            std::all_of(gap.begin(), gap.end(), [](std::uint8_t b) { return b == 0; })) {
          last.length = area.offset + area.length - last.offset;
          continue;
        }
      }
    }
    bridged.push_back(area);
  }
  return bridged;
}

}  // namespace

void WriteAhead::copy(const std::stop_token& stop, int in_fd, const std::vector<PlanArea>& copies) {
  // Contents that lie close together in the input are written from one
  // mapping of it.
  MappedInputWindow window;
  for (const PlanArea& area : copies) {
    for (std::uint64_t done = 0; done < area.length;) {
      if (stop.stop_requested()) return;
      const std::uint64_t chunk = std::min(area.length - done, kChunk);
      if (out_->copy_mapped_from(in_fd, area.in_offset + done, area.offset + done, chunk, window) !=
          chunk) {
        return;
      }
      done += chunk;
    }
  }
  complete_ = !out_->input_failed();
}

void WriteAhead::start(const char* path, int in_fd, const ModulePlan& plan) {
  if (in_fd < 0 || plan.input_bytes() < kMinimum) return;
  out_ = OutputFile::open_replacement(path);
  if (!out_) return;
  // The copy starts at once on another processor, beside the conversion.
  const ApartFromHere apart;
  try {
    copies_ = input_copies(plan);
    thread_ = std::jthread([this, in_fd, apart](const std::stop_token& stop) {
      apart.keep_self();
      // Memory that runs out here leaves the copy incomplete: the module
      // is then written in file order. No exception leaves the thread.
      try {
        copy(stop, in_fd, bridge_gaps(in_fd, copies_));
      } catch (const std::bad_alloc&) {
        complete_ = false;
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had (the process limit, say): the contents are
    // copied after the conversion, as for any other output.
    drop();
    return;
  }
  apart.keep(thread_);
  records_.emplace(*out_);
}

bool WriteAhead::copies_as(const ModulePlan& plan) const {
  if (!out_ || !records_) return false;
  const std::vector<PlanArea> copies = input_copies(plan);
  return std::equal(copies.begin(), copies.end(), copies_.begin(), copies_.end(),
                    [](const PlanArea& a, const PlanArea& b) {
                      return a.offset == b.offset && a.length == b.length &&
                             a.in_offset == b.in_offset;
                    });
}

void WriteAhead::reset() {
  stop();
  drop();
  records_.reset();
  copies_.clear();
  complete_ = false;
  kept_ = false;
}

void WriteAhead::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

bool WriteAhead::settle() {
  if (thread_.joinable()) thread_.join();
  const bool records_arrived = !records_ || !records_->failed();
  kept_ = out_ && complete_ && records_arrived;
  return kept_;
}

bool WriteAhead::read_back(std::uint64_t offset, std::span<std::uint8_t> into) const {
  return out_ && out_->read_back(offset, into) == into.size();
}

std::optional<OutputFile> WriteAhead::take() {
  if (!kept_) return std::nullopt;
  kept_ = false;
  return std::exchange(out_, std::nullopt);
}

void WriteAhead::drop() {
  if (out_) out_->discard();
  out_.reset();
}

}  // namespace lodmake
