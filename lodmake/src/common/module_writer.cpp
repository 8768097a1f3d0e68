#include "module_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "alloc.h"
#include "error_handling.h"
#include "exports.h"
#include "input_image.h"
#include "module_format.h"
#include "output_file.h"
#include "reloc_driver.h"
#include "requests.h"
#include "target_ops.h"

namespace {

// Line numbers printed by the size trace and the capacity checks; they tie
// each trace line to one step of the layout.
enum TraceLine : int {
  kPlanHeader = 180,
  kPlanAlignTable = 184,
  kPlanName = 192,
  kPlanEntry = 197,
  kPlanContents = 202,
  kPlanAlignContents = 207,
  kPlanRelocs = 212,
  kPlanExports = 221,
  kCheckName = 262,
  kCheckAlignTable = 288,
  kCheckEntry = 300,
  kCheckAlignContents = 330,
  kCheckContents = 334,
};

std::uint32_t contents_alignment(const InputSection& section) {
  return section.sh_addralign > 4 ? section.sh_addralign : 4;
}

// Running total of the planned size; 64 bits wide so that absurd section
// sizes are caught instead of wrapping around.
struct SizePlan {
  std::uint64_t total = 0;

  void add(int line, std::uint64_t amount, const char* label) {
    const std::uint64_t before = total;
    total += amount;
    if (trace_level >= 2) {
      std::fprintf(stderr, "line %d: increase by %lu from %lu to %lu: %s\n", line,
                   static_cast<unsigned long>(amount), static_cast<unsigned long>(before),
                   static_cast<unsigned long>(total), label);
    }
  }
};

// The header's arch word for an ELF machine, 0 for an unsupported one.
std::uint32_t arch_for(std::uint32_t machine) {
  switch (machine) {
    case kMachineTalve:
      return kArchTalve;
    case kMachineOstrel:
      return kArchOstrel;
    default:
      return 0;
  }
}

}  // namespace

ModuleImage* create_module(const InputImage& image, const char* output_path,
                           kel::NamedRegistry* export_requests, int export_count,
                           kel::NamedRegistry* alignment_overrides) {
  auto* module = static_cast<ModuleImage*>(alloc_zeroed(sizeof(ModuleImage)));
  module->ops = &select_target(image.machine);
  module->output_path = static_cast<char*>(dup_bytes(output_path, std::strlen(output_path) + 1));
  module->export_requests = export_requests;
  module->export_count = export_count;
  module->alignment_overrides = alignment_overrides;
  return module;
}

void plan_module(InputImage& image, ModuleImage& module) {
  SizePlan plan;
  plan.add(kPlanHeader, kHeaderSize, "File header");
  plan.add(kPlanAlignTable, 4, "Align section table");
  for (InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (s->emitted()) {
      if (s->name != nullptr) plan.add(kPlanName, std::strlen(s->name) + 1, "Section name");
      plan.add(kPlanEntry, kSectionEntrySize, "Section header");
      plan.add(kPlanContents, s->data ? s->sh_size : 0, "Section content");
      plan.add(kPlanAlignContents, s->has_contents() ? contents_alignment(*s) : 0,
               "Aligning this section");
    } else if (s->sh_type == 4) {
      error_check(s->sh_entsize == kRelocRecordSize, lm0020);
      plan.add(kPlanRelocs, std::uint64_t{s->sh_size / s->sh_entsize} * 2 * kRelocRecordSize,
               "Relocs x 2");
    }
  }
  if (module.export_count != 0) {
    plan.add(kPlanExports, std::uint64_t(module.export_count) * 2 * kRelocRecordSize, "Expsyms");
  }
  // Every offset of the module is a 32-bit word.
  if (plan.total > UINT32_MAX) error_fatal(lm0037);

  module.capacity = static_cast<std::uint32_t>(plan.total);
  module.buffer = static_cast<std::uint8_t*>(alloc_zeroed(module.capacity));
  advise_bulk(module.buffer, module.capacity);
  module.used = kHeaderSize;

  const std::uint32_t arch = arch_for(image.machine);
  if (arch == 0) error_fatal(lm0001, image.machine, image.machine);
  store_module_magic(module.buffer);
  store_header_word(module.buffer, kHeaderVersion, kModuleVersion);
  store_header_word(module.buffer, kHeaderArch, arch);
}

void check_capacity(ModuleImage& module, int line, const char* label) {
  if (trace_level >= 2) {
    std::fprintf(stderr, "Checking content at line %d: currently %lu, max %lu: %s\n", line,
                 static_cast<unsigned long>(module.used),
                 static_cast<unsigned long>(module.capacity), label);
  }
  if (module.used > module.capacity) {
    if (trace_level >= 1) {
      std::fprintf(stderr, "Line %d: content length %lu exceeds max length %lu\n", line,
                   static_cast<unsigned long>(module.used),
                   static_cast<unsigned long>(module.capacity));
    }
    error_fatal(lm0037);
  }
}

void emit_section_names(InputImage& image, ModuleImage& module) {
  for (InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted() || s->name == nullptr) continue;
    const std::uint32_t offset = module.used;
    const std::size_t length = std::strlen(s->name) + 1;
    module.used += static_cast<std::uint32_t>(length);
    check_capacity(module, kCheckName, "Section name");
    s->name_offset = offset;
    std::memcpy(module.buffer + offset, s->name, length);
  }
}

void emit_sections(InputImage& image, ModuleImage& module) {
  module.used = (module.used + 3) & ~3u;
  check_capacity(module, kCheckAlignTable, "Align section table");
  module.section_table = module.used;
  store_header_word(module.buffer, kHeaderSectionTableOffset, module.section_table);

  // The table first takes its room; its entries are composed once the
  // contents have found their offsets.
  std::uint32_t count = 0;
  for (InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted()) continue;
    s->out_index = count++;
    module.used += kSectionEntrySize;
    check_capacity(module, kCheckEntry, "Section header");
  }
  store_header_word(module.buffer, kHeaderSectionCount, count);

  std::vector<std::uint32_t> content_offsets(count, 0);
  for (InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted() || !s->has_contents()) continue;
    if (s->name != nullptr) {
      const char* stored = reinterpret_cast<const char*>(module.buffer + s->name_offset);
      error_check(std::strcmp(stored, s->name) == 0, lm0038);
    }
    module.used += (0u - module.used) & (contents_alignment(*s) - 1);
    check_capacity(module, kCheckAlignContents, "Align for section start");
    const std::uint32_t offset = module.used;
    module.used += s->sh_size;
    check_capacity(module, kCheckContents, "Section contents");
    content_offsets[s->out_index] = offset;
    std::memcpy(module.buffer + offset, s->data, s->sh_size);
  }

  for (InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted()) continue;
    SectionEntry entry{};
    entry.name_offset = s->name_offset;
    entry.content_offset = content_offsets[s->out_index];
    entry.size = s->sh_size;
    entry.alignment = s->sh_addralign;
    entry.unit_width = unit_width_code(s->unit_bits);
    entry.flags =
        s->sh_type == 8 ? kSectionFlagNoBits : ((s->sh_flags & 0x4) ? kSectionFlagExec : 0);
    store_section_entry(module.buffer + module.section_table + s->out_index * kSectionEntrySize,
                        entry);
  }
}

void write_module_file(ModuleImage& module) {
  OutputFile::OpenError why;
  std::optional<OutputFile> out = OutputFile::open(module.output_path, why);
  if (!out) error_fatal(lm0004, module.output_path);
  // A fatal report ends the process without unwinding: the temporary file
  // goes with it.
  set_run_cleanup(OutputFile::remove_pending);

  out->write_at(0, std::span<const std::uint8_t>(module.buffer, module.used));
  const std::uint64_t reached = out->contiguous_written();
  // A file written in place may have been longer; it keeps only what was
  // written now.
  const bool length_set = out->set_length(reached);
  if (reached < module.used) error_report(lm0002, static_cast<int>(reached), module.output_path);
  if (!out->close() || !length_set) error_report(lm0003, module.output_path);

  const bool committed = out->commit();
  set_run_cleanup(nullptr);
  if (!committed) error_fatal(lm0004, module.output_path);
}

namespace {
// The module of the run lives until the process ends; held here so that it
// stays reachable (the leak checker of a sanitizer build looks at exit).
ModuleImage* run_module = nullptr;
}  // namespace

void write_module(InputImage& image, const char* output_path, kel::NamedRegistry* export_requests,
                  int export_count, kel::NamedRegistry* alignment_overrides) {
  ModuleImage* module =
      create_module(image, output_path, export_requests, export_count, alignment_overrides);
  run_module = module;
  if (module->export_count != 0) build_export_sections(image, *module);
  apply_alignment_overrides(image, *module);
  plan_module(image, *module);
  emit_section_names(image, *module);
  emit_sections(image, *module);
  convert_relocations(image, *module);
  write_module_file(*module);
}
