// Layout and emission of the module file: the writer plans the module
// (a ModulePlan: the areas of the file and where each one's bytes come
// from) and hands it to the delivery (common/output/module_delivery.h),
// which puts it on the disk; the writer turns each outcome of the
// delivery into diagnostics.
#pragma once

#include <cstdint>

#include "common/module/module_image.h"
#include "common/output/module_delivery.h"
#include "common/output/module_plan.h"

namespace lodmake {

struct Run;
struct Input;
class InputFile;
struct InputImage;
struct Options;
struct Requests;
class ExportTable;
class AlignmentOverrides;

// The module's way to the file, made once the input is loaded and kept
// until the module is written. While it lives, ending the run stops the
// contents copy that may run beside the steps (end_run reaches it).
class ModuleOutput {
 public:
  ModuleOutput(Run& run, const Input& input, const Options& options);
  ~ModuleOutput();
  ModuleOutput(const ModuleOutput&) = delete;
  ModuleOutput& operator=(const ModuleOutput&) = delete;

  // With export requests still to resolve: starts copying the contents
  // into the new file meanwhile, where the plan will place them (the
  // export sections come after every other). Reports nothing; the plan
  // keeps the copy only when it places the same contents at the same
  // offsets.
  void start_contents(const InputImage& image, const Requests& requests);
  ModuleDelivery& delivery() { return delivery_; }

 private:
  Run& run_;
  ModuleDelivery delivery_;
};

// Plans, emits and writes the module of the loaded input to
// options.output_path through `output`: export sections (whose places go
// into `exports`), alignment overrides, the size plan, names, section
// table and contents, then the relocation table, then the file.
void write_module(Run& run, Input& input, const Options& options, const Requests& requests,
                  ExportTable& exports, ModuleOutput& output);

// The steps of write_module, in order (exposed for tests and the fuzzer).
ModuleImage& create_module(Run& run, const InputImage& image, const char* output_path,
                           int trace_level);
// The size bound allows two records for each of `export_count` exports.
// The plan holds the buffer of header, names and section table.
ModulePlan plan_module(Run& run, InputImage& image, ModuleImage& module,
                       std::uint32_t export_count);
void emit_section_names(Run& run, InputImage& image, ModuleImage& module);
// Adds the areas of the sections' contents to the plan.
void emit_sections(Run& run, InputImage& image, ModuleImage& module, ModulePlan& plan);
// Writes the planned module through `delivery`; the contents of program
// data are read from `file`, the kept input.
void write_module_file(Run& run, const InputFile& file, InputImage& image, ModuleImage& module,
                       ModulePlan& plan, ModuleDelivery& delivery);

// The areas of the sections' contents after the plan's first (the buffer),
// from where each one's bytes are now: the input file or memory.
void plan_contents(const InputImage& image, ModulePlan& plan);
// The areas of the contents that lie in the input file, where the plan of
// the module will place them once the export sections follow the input's
// and `alignments` apply: made before either, with no report and no change
// to `image`. Empty when an offset would not fit the format's words (the
// plan then refuses the module).
ModulePlan plan_contents_early(const InputImage& image, const AlignmentOverrides& alignments);

}  // namespace lodmake
