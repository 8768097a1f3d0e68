// The module's plan: the size bound, the exact layout, the names and the
// section table in memory, and the areas of the file with their sources.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/input/input_image.h"
#include "common/input/input_loader.h"
#include "common/module/module_image.h"
#include "common/module/target_ops.h"
#include "common/output/module_plan.h"
#include "common/requests/requests.h"
#include "common/run/alloc.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"
#include "common/writer/module_writer.h"
#include "families.h"
#include "format/module_format.h"
#include "format/module_layout.h"

namespace lodmake {

namespace {

// Running total of the planned size; 64 bits wide so that absurd section
// sizes are caught instead of wrapping around.
struct SizePlan {
  int trace_level;
  std::uint64_t total = 0;

  void add(TraceLine line, std::uint64_t amount, const char* label) {
    const std::uint64_t before = total;
    total += amount;
    if (trace_level >= 2) {
      std::fprintf(stderr, "line %d: increase by %" PRIu64 " from %" PRIu64 " to %" PRIu64 ": %s\n",
                   line, amount, before, total, label);
    }
  }
};

// An upper bound of the module's size, not its exact layout: every stored
// section is allowed its whole alignment and every relocation entry two
// records. The trace (-t -t) shows this sum line by line.
std::uint32_t size_bound(Run& run, const InputImage& image, int trace_level,
                         std::uint32_t export_count) {
  SizePlan plan{trace_level};
  plan.add(kPlanHeader, kHeaderSize, "File header");
  plan.add(kPlanAlignTable, 4, "Align section table");
  for (const InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (s->emitted()) {
      if (s->name != nullptr) plan.add(kPlanName, std::strlen(s->name) + 1, "Section name");
      plan.add(kPlanEntry, kSectionEntrySize, "Section header");
      plan.add(kPlanContents, s->has_contents() ? s->sh_size : 0, "Section content");
      plan.add(kPlanAlignContents, s->has_contents() ? contents_alignment(s->sh_addralign) : 0,
               "Aligning this section");
    } else if (s->sh_type == SHT_RELA) {
      check_rela_entry_size(run, *s);
      plan.add(kPlanRelocs, std::uint64_t{s->sh_size / s->sh_entsize} * 2 * kRelocRecordSize,
               "Relocs x 2");
    }
  }
  if (export_count != 0) {
    plan.add(kPlanExports, std::uint64_t{export_count} * 2 * kRelocRecordSize, "Expsyms");
  }
  // Every offset of the module is a 32-bit word.
  if (plan.total > UINT32_MAX) error_fatal<Diag::ContentLengthWrong>(run);
  return static_cast<std::uint32_t>(plan.total);
}

// An emitted section as the layout sees it, with `alignment`.
ModuleLayout::Section layout_section(const InputSection& s, std::uint32_t alignment) {
  ModuleLayout::Section section;
  section.name_size = s.name != nullptr ? static_cast<std::uint32_t>(std::strlen(s.name) + 1) : 0;
  section.content_size = s.has_contents() ? s.sh_size : 0;
  section.alignment = alignment;
  return section;
}

// The exact places of the names, the section table and the contents; the
// bound holds them all, so each fits in 32 bits. Returns the end of the
// section table.
std::uint32_t place_sections(InputImage& image, ModuleImage& module) {
  ModuleLayout layout;
  for (const InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (s->emitted()) layout.add(layout_section(*s, s->sh_addralign));
  }
  layout.finalize();
  std::uint32_t ordinal = 0;
  for (InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted()) continue;
    const ModuleLayout::Placed& placed = layout.placed(ordinal);
    s->out_index = ordinal++;
    s->name_offset = static_cast<std::uint32_t>(placed.name_offset);
    s->content_offset = static_cast<std::uint32_t>(placed.content_offset);
  }
  module.section_table = static_cast<std::uint32_t>(layout.section_table());
  return static_cast<std::uint32_t>(layout.section_table_end());
}

void store_section_entries(const InputImage& image, ModuleImage& module) {
  for (const InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted()) continue;
    SectionEntry entry{};
    entry.name_offset = s->name_offset;
    entry.content_offset = s->content_offset;
    entry.size = s->sh_size;
    entry.alignment = s->sh_addralign;
    entry.unit_width = unit_width_code(s->unit_bits);
    entry.flags = s->sh_type == SHT_NOBITS ? kSectionFlagNoBits
                                           : ((s->sh_flags & SHF_EXECINSTR) ? kSectionFlagExec : 0);
    store_section_entry(module.buffer + module.section_table + s->out_index * kSectionEntrySize,
                        entry);
  }
}

}  // namespace

ModulePlan plan_module(Run& run, InputImage& image, ModuleImage& module,
                       std::uint32_t export_count) {
  module.capacity = size_bound(run, image, module.trace_level, export_count);
  // What lives in memory: the header, the names and the section table.
  module.buffer_size = place_sections(image, module);
  module.buffer = static_cast<std::uint8_t*>(alloc_zeroed(run, module.buffer_size));
  module.used = kHeaderSize;

  const families::FamilyRow* family = families::by_machine(image.machine);
  if (family == nullptr)
    error_fatal<Diag::UnsupportedArchitecture>(run, image.machine, image.machine);
  const std::uint32_t arch = family->arch;
  store_module_magic(module.buffer);
  store_header_word(module.buffer, kHeaderVersion, kModuleVersion);
  store_header_word(module.buffer, kHeaderArch, arch);

  ModulePlan plan;
  plan.areas.push_back({.source = PlanArea::Source::bytes,
                        .offset = 0,
                        .length = module.buffer_size,
                        .bytes = module.buffer});
  return plan;
}

// The steps below fill the planned places in order, checking each advance
// against the size plan.
void emit_section_names(Run& run, InputImage& image, ModuleImage& module) {
  for (InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted() || s->name == nullptr) continue;
    const std::size_t length = std::strlen(s->name) + 1;
    module.used = s->name_offset + static_cast<std::uint32_t>(length);
    check_capacity(run, module, kCheckName, "Section name");
    std::memcpy(module.buffer + s->name_offset, s->name, length);
  }
}

void emit_sections(Run& run, InputImage& image, ModuleImage& module, ModulePlan& plan) {
  module.used = module.section_table;
  check_capacity(run, module, kCheckAlignTable, "Align section table");
  store_header_word(module.buffer, kHeaderSectionTableOffset, module.section_table);

  // The table first takes its room; its entries are composed once the
  // contents have been checked against the plan.
  std::uint32_t count = 0;
  for (InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted()) continue;
    ++count;
    module.used += kSectionEntrySize;
    check_capacity(run, module, kCheckEntry, "Section header");
  }
  store_header_word(module.buffer, kHeaderSectionCount, count);

  // The contents' bytes are written with the file, from where the plan
  // says.
  for (InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted() || !s->has_contents()) continue;
    if (s->name != nullptr) {
      const char* stored = reinterpret_cast<const char*>(module.buffer + s->name_offset);
      error_check<Diag::NameMismatch>(run, std::strcmp(stored, s->name) == 0);
    }
    module.used = s->content_offset;
    check_capacity(run, module, kCheckAlignContents, "Align for section start");
    module.used += s->sh_size;
    check_capacity(run, module, kCheckContents, "Section contents");
  }

  store_section_entries(image, module);
  plan_contents(image, plan);
}

void plan_contents(const InputImage& image, ModulePlan& plan) {
  // The first area is the buffer; the contents follow it.
  plan.areas.resize(1);
  for (const InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted() || !s->has_contents()) continue;
    if (s->in_input()) {
      plan.areas.push_back({.source = PlanArea::Source::input,
                            .offset = s->content_offset,
                            .length = s->sh_size,
                            .in_offset = s->sh_offset});
    } else {
      const std::span<const std::uint8_t> bytes = s->bytes();
      plan.areas.push_back({.source = PlanArea::Source::bytes,
                            .offset = s->content_offset,
                            .length = bytes.size(),
                            .bytes = bytes.data()});
    }
  }
}

ModulePlan plan_contents_early(const InputImage& image, const AlignmentOverrides& alignments) {
  // The sections as the plan will see them: the input's with the
  // alignments asked for, then the two export sections, whose contents come
  // after all others and so move none of them.
  ModuleLayout layout;
  for (const InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted()) continue;
    const std::optional<std::uint32_t> asked =
        s->name != nullptr ? alignments.find(s->name) : std::nullopt;
    layout.add(layout_section(*s, asked ? *asked : s->sh_addralign));
  }
  for (const char* name : {kExportNamesSection, kExportTableSection}) {
    layout.add({.name_size = static_cast<std::uint32_t>(std::strlen(name) + 1)});
  }
  layout.finalize();

  ModulePlan plan;
  std::size_t ordinal = 0;
  for (const InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted()) continue;
    const std::uint64_t offset = layout.placed(ordinal++).content_offset;
    if (!s->has_contents() || !s->in_input()) continue;
    if (offset + s->sh_size > UINT32_MAX) return {};
    plan.areas.push_back({.source = PlanArea::Source::input,
                          .offset = offset,
                          .length = s->sh_size,
                          .in_offset = s->sh_offset});
  }
  return plan;
}

}  // namespace lodmake
