#include "common/output/module_delivery.h"

#include <cerrno>

#include "common/output/area_writer.h"
#include "common/output/module_plan.h"

namespace lodmake {

void ModuleDelivery::start_ahead(const ModulePlan& plan) {
  if (!ahead_.copies_as(plan)) {
    ahead_.reset();
    ahead_.start(options_.path, options_.input_fd, plan);
  }
  if (ahead_.records() != nullptr) at(DeliveryPoint::contents_ahead);
}

void ModuleDelivery::settle_ahead() {
  contents_there_ = ahead_.settle();
}

std::uint64_t ModuleDelivery::records_back_start() const {
  return contents_there_ ? 0 : ahead_.records_start();
}

std::uint64_t ModuleDelivery::records_back_end() const {
  return contents_there_ ? 0 : ahead_.records_end();
}

bool ModuleDelivery::read_back_records(std::span<std::uint8_t> into) const {
  return ahead_.read_back(records_back_start(), into);
}

OpenOutcome ModuleDelivery::open() {
  OpenOutcome outcome;
  out_ = ahead_.take();
  ahead_.drop();
  if (!out_) {
    out_ = OutputFile::open(options_.path, outcome.why);
    if (!out_) {
      outcome.kind = OpenOutcome::Kind::refused;
      return outcome;
    }
  }
  // Two runs rewriting the same file in place would mix their modules: the
  // later one waits until the earlier one has closed the file.
  if (!out_->lock_in_place(options_.waiting_for_lock)) {
    outcome.error = errno;
    out_->discard();
    outcome.kind = OpenOutcome::Kind::lock_failed;
    return outcome;
  }
  into_input_ = options_.input_fd >= 0 && out_->writes_into(options_.input_fd);
  // A file that this process has mapped (one of its own libraries) is not
  // written into, in place or through a descriptor: the process would run
  // what the module overwrote. The input itself is read into memory first.
  if (!into_input_ && out_->mapped_here()) {
    out_->discard();
    outcome.kind = OpenOutcome::Kind::mapped;
  }
  return outcome;
}

bool ModuleDelivery::refuse_changed_input() {
  if (options_.input_unchanged()) return false;
  out_->discard();
  return true;
}

void ModuleDelivery::write_areas(const ModulePlan& plan) {
  AreaWriter writer(*out_, options_.input_fd, contents_there_);
  for (const PlanArea& area : plan.areas) {
    switch (area.source) {
      case PlanArea::Source::bytes:
        writer.put(area.offset, area.in_memory());
        break;
      case PlanArea::Source::input:
        writer.copy(area.offset, area.in_offset, area.length);
        break;
      case PlanArea::Source::records:
        // The records written ahead, then those still in memory.
        if (contents_there_) {
          writer.there(ahead_.records_start(), ahead_.records_end() - ahead_.records_start());
        }
        writer.put(area.offset, area.in_memory());
        break;
    }
  }
  length_set_ = writer.finish(plan.size);
  length_error_ = length_set_ ? 0 : errno;
}

// The contents taken from the input must be those the rest of the module
// was made from.
bool ModuleDelivery::input_changed() const {
  return out_->input_failed() ||
         (!into_input_ && options_.input_fd >= 0 && !options_.input_unchanged());
}

WriteOutcome ModuleDelivery::write(const ModulePlan& plan) {
  // A file rewritten in place is emptied first: the fill is not written,
  // and must not show the old file's bytes.
  if (out_->mode() == OutputFile::Mode::in_place) out_->set_length(0);
  write_areas(plan);
  at(DeliveryPoint::areas_written);
  // An input that changed (or ended early) meanwhile leaves no module.
  if (input_changed()) {
    if (out_->mode() == OutputFile::Mode::in_place) out_->set_length(0);
    out_->discard();
    return {.kind = WriteOutcome::Kind::input_changed};
  }
  if (out_->contiguous_written() < plan.size) return cut_short();
  return {};
}

// What did not reach the file is cut off (a file written in place may also
// have been longer). A short module never becomes the output: a new file
// goes and the old output stays. A file written in place or a stream keeps
// what reached it.
WriteOutcome ModuleDelivery::cut_short() {
  WriteOutcome outcome{.kind = WriteOutcome::Kind::short_write,
                       .reached = out_->contiguous_written(),
                       // Before the length set below clears the failure.
                       .write_error = out_->write_error(),
                       .replaced = out_->mode() == OutputFile::Mode::replace};
  if (outcome.replaced) {
    out_->discard();
  } else {
    length_set_ = out_->set_length(outcome.reached);
    if (!length_set_) length_error_ = errno;
  }
  return outcome;
}

std::optional<int> ModuleDelivery::close() {
  if (!out_->close()) return errno;
  if (!length_set_) return length_error_;
  return std::nullopt;
}

std::optional<int> ModuleDelivery::commit() {
  if (!out_->commit()) return errno;
  return std::nullopt;
}

}  // namespace lodmake
