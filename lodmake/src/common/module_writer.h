// Layout and emission of the module file.
#pragma once

#include <cstdint>

#include "kel/kel_list.h"

struct InputImage;
struct InputSection;
struct TargetOps;

struct ModuleImage {
  const TargetOps* ops;
  char* output_path;
  std::uint8_t* buffer;
  std::uint32_t used;
  std::uint32_t capacity;
  std::uint32_t section_table;  // offset of the first section entry
  std::uint32_t reloc_count;    // host-order count while records are added
  kel::NamedRegistry* export_requests;
  int export_count;
  kel::NamedRegistry* alignment_overrides;
};

void write_module(InputImage& image, const char* output_path, kel::NamedRegistry* export_requests,
                  int export_count, kel::NamedRegistry* alignment_overrides);

// The steps of write_module, in order (exposed for tests and the fuzzer).
ModuleImage* create_module(const InputImage& image, const char* output_path,
                           kel::NamedRegistry* export_requests, int export_count,
                           kel::NamedRegistry* alignment_overrides);
void plan_module(InputImage& image, ModuleImage& module);
void emit_section_names(InputImage& image, ModuleImage& module);
void emit_sections(InputImage& image, ModuleImage& module);
void write_module_file(ModuleImage& module);

// Checks `used` against `capacity` after an advance; traces with -t.
void check_capacity(ModuleImage& module, int line, const char* label);

// Trace lines printed by plan_module and check_capacity.
extern int trace_level;
