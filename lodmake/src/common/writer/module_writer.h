// Layout and emission of the module file.
#pragma once

#include "common/module/module_image.h"

namespace lodmake {

struct Run;
struct InputImage;

// Plans, emits and writes the module of `image` to `output_path`: export
// sections, alignment overrides, the size plan, names, section table and
// contents, then the relocation table, then the file.
void write_module(Run& run, InputImage& image, const char* output_path);

// The steps of write_module, in order (exposed for tests and the fuzzer).
ModuleImage& create_module(Run& run, const InputImage& image, const char* output_path);
void plan_module(Run& run, InputImage& image, ModuleImage& module);
void emit_section_names(Run& run, InputImage& image, ModuleImage& module);
void emit_sections(Run& run, InputImage& image, ModuleImage& module);
void write_module_file(Run& run, InputImage& image, ModuleImage& module);

}  // namespace lodmake
