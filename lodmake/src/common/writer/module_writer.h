// Layout and emission of the module file.
#pragma once

#include <cstdint>

#include "common/module/module_image.h"

namespace lodmake {

struct Run;
struct Input;
class InputFile;
struct InputImage;
struct Options;
struct Requests;
class ExportTable;

// Plans, emits and writes the module of the loaded input to
// options.output_path: export sections (whose places go into `exports`),
// alignment overrides, the size plan, names, section table and contents,
// then the relocation table, then the file.
void write_module(Run& run, Input& input, const Options& options, const Requests& requests,
                  ExportTable& exports);

// The steps of write_module, in order (exposed for tests and the fuzzer).
ModuleImage& create_module(Run& run, const InputImage& image, const char* output_path,
                           int trace_level);
// The size bound allows two records for each of `export_count` exports.
void plan_module(Run& run, InputImage& image, ModuleImage& module, std::uint32_t export_count);
void emit_section_names(Run& run, InputImage& image, ModuleImage& module);
void emit_sections(Run& run, InputImage& image, ModuleImage& module);
// Writes the planned module; the contents of program data are read from
// `file`, the kept input.
void write_module_file(Run& run, const InputFile& file, InputImage& image, ModuleImage& module);

}  // namespace lodmake
