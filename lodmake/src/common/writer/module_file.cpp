// Writing the planned module: the delivery's outcomes turned into the
// run's diagnostics.
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "common/input/input_image.h"
#include "common/input/input_loader.h"
#include "common/module/module_image.h"
#include "common/output/module_delivery.h"
#include "common/output/output_notes.h"
#include "common/run/alloc.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"
#include "common/writer/module_writer.h"
#include "kel/except.h"

namespace lodmake {

namespace {

// The system's reason and the name at fault, when the system gave one.
void note_output_failure(const char* path, int error, OutputStep step) {
  if (error == 0) return;
  const std::string text = describe_output_failure(path, error, step);
  if (!text.empty()) note("%s", text.c_str());
}

// Ends the run for an output that cannot be opened, with the reason.
[[noreturn]] void refuse_output(Run& run, const char* path, const OutputFile::OpenError& why) {
  using Reason = OutputFile::OpenError::Reason;
  switch (why.reason) {
    case Reason::cannot_examine:
      error_fatal_explained<Diag::OutputNotExamined>(
          run, [&] { note_output_failure(path, why.error, OutputStep::open); }, path,
          std::strerror(why.error));
    case Reason::not_trusted:
      error_fatal<Diag::OutputNotTrusted>(run, path, why.name.c_str());
    case Reason::no_reader:
      error_fatal<Diag::FifoWithoutReader>(run, path);
    case Reason::changed:
      error_fatal<Diag::OutputChanged>(run, path);
    case Reason::no_temporary:
      error_fatal_explained<Diag::TemporaryFileFailed>(
          run, [&] { note_output_failure(path, why.error, OutputStep::create_beside); }, path,
          std::strerror(why.error));
    default:
      // The system's reason, when it gave one (a missing directory, too
      // many open files, a directory by that name).
      error_fatal_explained<Diag::CannotWrite>(
          run, [&] { note_output_failure(path, why.error, OutputStep::open); }, path);
  }
}

// Ends the run for an output that cannot be opened, locked or written
// into, with the system's reason.
[[noreturn]] void cannot_write(Run& run, const char* path, int error) {
  error_fatal_explained<Diag::CannotWrite>(
      run, [&] { note_output_failure(path, error, OutputStep::open); }, path);
}

// The records that went into a file written ahead that goes, read back
// into memory before it goes: the table is then whole in memory again, to
// be written in file order.
void take_back_records(Run& run, const ModuleDelivery& delivery, ModuleImage& module) {
  const std::uint64_t start = delivery.records_back_start();
  const std::uint64_t end = delivery.records_back_end();
  if (end == start) return;
  KEL_ASSERT(end == module.records_at);
  const auto sent = static_cast<std::size_t>(end - start);
  const std::size_t held = module.used - module.records_at;
  auto* whole = static_cast<std::uint8_t*>(alloc_untouched(run, sent + held));
  if (!delivery.read_back_records(std::span(whole, sent))) {
    error_fatal_explained<Diag::CannotWrite>(
        run, [&] { note("the relocation records written ahead could not be read back"); },
        module.output_path);
  }
  if (held != 0) std::memcpy(whole + sent, module.records, held);
  module.records = whole;
  module.records_at = static_cast<std::uint32_t>(start);
  module.records_end = module.used;
}

// Opens the output; a refusal ends the run. An output that is the input
// itself (written in place or through a descriptor) would overwrite
// contents still to be read: they are read into memory first, and must be
// those the rest was made from.
void open_output(Run& run, const InputFile& file, InputImage& image, const ModuleImage& module,
                 ModulePlan& plan, ModuleDelivery& delivery) {
  const OpenOutcome opened = delivery.open();
  switch (opened.kind) {
    case OpenOutcome::Kind::opened:
      break;
    case OpenOutcome::Kind::refused:
      refuse_output(run, module.output_path, opened.why);
    case OpenOutcome::Kind::lock_failed:
      cannot_write(run, module.output_path, opened.error);
    case OpenOutcome::Kind::mapped:
      error_fatal_explained<Diag::CannotWrite>(
          run,
          [&] {
            note(
                "%s is mapped by this process (one of its own libraries) and would be "
                "overwritten in place",
                module.output_path);
          },
          module.output_path);
  }
  if (!delivery.into_input()) return;
  copy_contents_from_input(run, file, image);
  plan_contents(image, plan);
  if (delivery.refuse_changed_input()) error_fatal<Diag::InputChanged>(run, image.path);
}

// The relocation table closes the plan: what is still in memory, after
// what went into the file ahead.
void plan_records(const ModuleImage& module, ModulePlan& plan) {
  plan.areas.push_back({.source = PlanArea::Source::records,
                        .offset = module.records_at,
                        .length = module.records != nullptr ? module.used - module.records_at : 0u,
                        .bytes = module.records});
  plan.size = module.used;
}

// Reports a module that did not reach the file whole; whether the run goes
// on to close and commit the output.
bool report_write(Run& run, const InputImage& image, const ModuleImage& module,
                  const WriteOutcome& written) {
  if (written.kind == WriteOutcome::Kind::whole) return true;
  if (written.kind == WriteOutcome::Kind::input_changed) {
    error_fatal<Diag::InputChanged>(run, image.path);
  }
  // "lm0002" counts the bytes that reached the file from its start, as one
  // write of the whole module would have: scripts that check partial files
  // compare that count.
  error_report_explained<Diag::WriteFailed>(
      run,
      [&] {
        note_output_failure(module.output_path, written.write_error, OutputStep::write);
        if (written.replaced) {
          note("no module was written: %s is as it was before the run", module.output_path);
        } else {
          note("%s holds only the first %llu bytes of the module", module.output_path,
               static_cast<unsigned long long>(written.reached));
        }
      },
      static_cast<long long>(written.reached), module.output_path);
  return !written.replaced;
}

}  // namespace

void write_module_file(Run& run, const InputFile& file, InputImage& image, ModuleImage& module,
                       ModulePlan& plan, ModuleDelivery& delivery) {
  // What the program printed comes before the module where both share a
  // descriptor.
  std::fflush(stdout);
  delivery.settle_ahead();
  take_back_records(run, delivery, module);
  open_output(run, file, image, module, plan, delivery);
  // From here on the conversion reads the input's mapping only through the
  // system's writes, which fail rather than fault on a file cut short: a
  // bus error comes from the existing file written into, mapped here where
  // the delivery's check could not see it (no /proc, say).
  if (delivery.into_existing_file()) MappedInputGuard::blame_output(run, module.output_path);
  plan_records(module, plan);
  if (!report_write(run, image, module, delivery.write(plan))) return;
  if (const std::optional<int> error = delivery.close()) {
    error_report_explained<Diag::CloseFailed>(
        run, [&] { note_output_failure(module.output_path, *error, OutputStep::close); },
        module.output_path);
  }
  if (const std::optional<int> error = delivery.commit())
    cannot_write(run, module.output_path, *error);
}

}  // namespace lodmake
