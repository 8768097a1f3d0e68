// The writer's entry: its steps in order.
#include "common/writer/module_writer.h"

#include "common/exports/exports.h"
#include "common/input/input_image.h"
#include "common/input/input_loader.h"
#include "common/module/target_ops.h"
#include "common/output/module_delivery.h"
#include "common/relocations/reloc_driver.h"
#include "common/requests/requests.h"
#include "common/run/alloc.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"
#include "registry/family_registry.h"

namespace lodmake {

namespace {

// The callbacks hold `file` by reference and `path` as a bare pointer, so both must outlive the
// delivery that receives these options.
DeliveryOptions delivery_options(const Run& run, const InputFile& file, const char* path) {
  DeliveryOptions options;
  options.path = path;
  // -1 stands for an input that has no kept descriptor.
  options.input_fd = file.open() ? file.fd() : -1;
  options.input_unchanged = [&file] { return file.unchanged(); };
  options.waiting_for_lock = [path] {
    note("waiting for another program to finish writing %s", path);
  };
  options.at_point = run.at_delivery_point;
  return options;
}

}  // namespace

ModuleOutput::ModuleOutput(Run& run, const Input& input, const Options& options)
    : run_(run), delivery_(delivery_options(run, input.file, options.output_path)) {
  // The run holds a bare pointer to this member, which is one reason the class cannot be copied.
  run_.delivery = &delivery_;
}

ModuleOutput::~ModuleOutput() {
  // The destructor's body runs before delivery_ is destroyed, so the run never points at a dead
  // delivery.
  run_.delivery = nullptr;
}

void ModuleOutput::start_contents(const InputImage& image, const Requests& requests) {
  delivery_.start_early(plan_contents_early(image, requests.alignments));
}

ModuleImage& create_module(Run& run, const InputImage& image, const char* output_path,
                           int trace_level) {
  // No constructor runs here: every field not set below starts as zero bytes.
  auto* module = static_cast<ModuleImage*>(alloc_zeroed(run, sizeof(ModuleImage)));
  module->ops = &family_operations(image.machine);
  module->output_path = dup_text(run, output_path);
  module->trace_level = trace_level;
  return *module;
}

// The contents go into the file while the relocations are converted, and
// so do the relocation records, a window at a time, when the delivery has
// a file to take them.
void write_module(Run& run, Input& input, const Options& options, const Requests& requests,
                  ExportTable& exports, ModuleOutput& output) {
  InputImage& image = *input.image;
  ModuleImage& module = create_module(run, image, options.output_path, options.trace_level);
  // Export sections and alignment overrides must both precede plan_module, which fixes each
  // section's offset from the section list and sh_addralign. A later change would leave the
  // planned places wrong.
  if (!exports.empty()) build_export_sections(run, image, *module.ops, exports);
  apply_alignment_overrides(run, requests.alignments, image);
  ModulePlan plan = plan_module(run, image, module, exports.size());
  emit_section_names(run, image, module);
  emit_sections(run, image, module, plan);
  ModuleDelivery& delivery = output.delivery();
  // The delivery can start only now, as emit_sections has just added the contents' areas to the
  // plan. The record window is asked for after that and is lent to the module for the conversion
  // alone.
  delivery.start_ahead(plan);
  module.record_window = delivery.record_window();
  convert_relocations(run, image, module, exports);
  // Cleared before write_module_file settles what was written ahead, so the module keeps no
  // pointer to the window past its use.
  module.record_window = nullptr;
  write_module_file(run, input.file, image, module, plan, delivery);
}

}  // namespace lodmake
