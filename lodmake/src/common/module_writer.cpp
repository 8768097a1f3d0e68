/*
 * Builds the module in one zeroed buffer and writes it to the output file. A first walk over the
 * sections adds up an upper bound for the file size; later walks move `used` through the buffer in
 * file order, from names over the section table and contents to the relocation records, and check
 * each advance against that bound. The steps depend on write_module's order, since each starts
 * where the one before left `used` and reads fields filled earlier, such as name_offset and
 * out_index.
 */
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
#include "run.h"
#include "target_ops.h"

namespace lodmake {

namespace {

// Contents start on a 4-byte boundary at least: an sh_addralign of 0 or 1 gives 4, while 16 stays
// 16.
std::uint32_t contents_alignment(const InputSection& section) {
  return section.sh_addralign > 4 ? section.sh_addralign : 4;
}

// Running total of the planned size; 64 bits wide so that absurd section
// sizes are caught instead of wrapping around.
struct SizePlan {
  int trace_level;
  std::uint64_t total = 0;

  void add(TraceLine line, std::uint64_t amount, const char* label) {
    const std::uint64_t before = total;
    total += amount;
    if (trace_level >= 2) {
      std::fprintf(stderr, "line %d: increase by %lu from %lu to %lu: %s\n", line,
                   static_cast<unsigned long>(amount), static_cast<unsigned long>(before),
                   static_cast<unsigned long>(total), label);
    }
  }
};

}  // namespace

ModuleImage& create_module(Run& run, const InputImage& image, const char* output_path) {
  auto* module = static_cast<ModuleImage*>(alloc_zeroed(run, sizeof(ModuleImage)));
  module->ops = &select_target(image.machine);
  module->output_path = dup_text(run, output_path);
  run.module = module;
  return *module;
}

// Adds up a worst case, not the exact size, so that one allocation can serve all later steps.
// Whatever a later step adds to `used` needs a matching allowance here, or check_capacity ends the
// run.
void plan_module(Run& run, InputImage& image, ModuleImage& module) {
  SizePlan plan{run.options.trace_level};
  plan.add(kPlanHeader, kHeaderSize, "File header");
  plan.add(kPlanAlignTable, 4, "Align section table");
  for (InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (s->emitted()) {
      if (s->name != nullptr) plan.add(kPlanName, std::strlen(s->name) + 1, "Section name");
      plan.add(kPlanEntry, kSectionEntrySize, "Section header");
      plan.add(kPlanContents, s->data ? s->sh_size : 0, "Section content");
      // Padding is at most one byte less than the alignment, so a full alignment covers it
      // wherever the contents land.
      plan.add(kPlanAlignContents, s->has_contents() ? contents_alignment(*s) : 0,
               "Aligning this section");
    } else if (s->sh_type == SHT_RELA) {
      // Checked before sh_entsize serves as the divisor below.
      error_check<Diag::RelocationEntryWrongSize>(run, s->sh_entsize == kRelocRecordSize);
      // Leaves room for two records per entry: 120 bytes of 12-byte entries are 10 entries and
      // reserve 240 bytes. The 64-bit factor keeps the product from wrapping.
      plan.add(kPlanRelocs, std::uint64_t{s->sh_size / s->sh_entsize} * 2 * kRelocRecordSize,
               "Relocs x 2");
    }
  }
  if (run.requests.export_count != 0) {
    // An export takes one record for its name and one for its value.
    plan.add(kPlanExports, std::uint64_t(run.requests.export_count) * 2 * kRelocRecordSize,
             "Expsyms");
  }
  // Every offset of the module is a 32-bit word.
  if (plan.total > UINT32_MAX) error_fatal<Diag::ContentLengthWrong>(run);

  module.capacity = static_cast<std::uint32_t>(plan.total);
  module.buffer = static_cast<std::uint8_t*>(alloc_zeroed(run, module.capacity));
  advise_bulk(module.buffer, module.capacity);
  // Names follow the header directly; the header words themselves are stored at fixed offsets,
  // without moving `used`.
  module.used = kHeaderSize;

  const std::uint32_t arch = arch_for_machine(image.machine);
  if (arch == 0) error_fatal<Diag::UnsupportedArchitecture>(run, image.machine, image.machine);
  store_module_magic(module.buffer);
  store_header_word(module.buffer, kHeaderVersion, kModuleVersion);
  store_header_word(module.buffer, kHeaderArch, arch);
}

void emit_section_names(Run& run, InputImage& image, ModuleImage& module) {
  for (InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted() || s->name == nullptr) continue;
    const std::uint32_t offset = module.used;
    const std::size_t length = std::strlen(s->name) + 1;
    module.used += static_cast<std::uint32_t>(length);
    // The check stands between the advance and the copy, so that an overflow is reported before a
    // byte lands beyond the buffer.
    check_capacity(run, module, kCheckName, "Section name");
    s->name_offset = offset;
    std::memcpy(module.buffer + offset, s->name, length);
  }
}

void emit_sections(Run& run, InputImage& image, ModuleImage& module) {
  // Rounds up to a multiple of 4: 0x35 becomes 0x38, and 0x38 stays.
  module.used = (module.used + 3) & ~3u;
  check_capacity(run, module, kCheckAlignTable, "Align section table");
  module.section_table = module.used;
  store_header_word(module.buffer, kHeaderSectionTableOffset, module.section_table);

  // The table first takes its room; its entries are composed once the
  // contents have found their offsets.
  std::uint32_t count = 0;
  for (InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted()) continue;
    // Ordinals count emitted sections only: if the second of three is skipped, the third gets 1.
    // Relocation records name sections by this number.
    s->out_index = count++;
    module.used += kSectionEntrySize;
    check_capacity(run, module, kCheckEntry, "Section header");
  }
  store_header_word(module.buffer, kHeaderSectionCount, count);

  // Sections without contents keep offset 0 in their entry.
  std::vector<std::uint32_t> content_offsets(count, 0);
  for (InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted() || !s->has_contents()) continue;
    if (s->name != nullptr) {
      const char* stored = reinterpret_cast<const char*>(module.buffer + s->name_offset);
      error_check<Diag::NameMismatch>(run, std::strcmp(stored, s->name) == 0);
    }
    // Adds the distance to the next boundary: at 0x4D with alignment 16 it is 3, giving 0x50. The
    // mask works only for powers of two.
    module.used += (0u - module.used) & (contents_alignment(*s) - 1);
    check_capacity(run, module, kCheckAlignContents, "Align for section start");
    const std::uint32_t offset = module.used;
    module.used += s->sh_size;
    check_capacity(run, module, kCheckContents, "Section contents");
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
    // No-bits takes precedence, so a zero-filled section is not also marked executable.
    entry.flags = s->sh_type == SHT_NOBITS ? kSectionFlagNoBits
                                           : ((s->sh_flags & SHF_EXECINSTR) ? kSectionFlagExec : 0);
    store_section_entry(module.buffer + module.section_table + s->out_index * kSectionEntrySize,
                        entry);
  }
}

void write_module_file(Run& run, ModuleImage& module) {
  OutputFile::OpenError why;
  std::optional<OutputFile> out = OutputFile::open(module.output_path, why);
  if (!out) error_fatal<Diag::CannotWrite>(run, module.output_path);
  // A fatal report ends the process without unwinding: the run's cleanup
  // removes the temporary file.
  run.cleanup = OutputFile::remove_pending;

  // Only the filled part goes out; what remains of the planned capacity is unused allowance.
  out->write_at(0, std::span<const std::uint8_t>(module.buffer, module.used));
  const std::uint64_t reached = out->contiguous_written();
  // A file written in place may have been longer; it keeps only what was
  // written now.
  const bool length_set = out->set_length(reached);
  if (reached < module.used) {
    error_report<Diag::WriteFailed>(run, static_cast<int>(reached), module.output_path);
  }
  if (!out->close() || !length_set) error_report<Diag::CloseFailed>(run, module.output_path);

  const bool committed = out->commit();
  run.cleanup = nullptr;
  if (!committed) error_fatal<Diag::CannotWrite>(run, module.output_path);
}

void write_module(Run& run, InputImage& image, const char* output_path) {
  ModuleImage& module = create_module(run, image, output_path);
  if (run.requests.export_count != 0) build_export_sections(run, image, module);
  // The plan takes its padding allowance from sh_addralign, so an alignment raised after planning
  // could outgrow the buffer.
  apply_alignment_overrides(run, image);
  plan_module(run, image, module);
  emit_section_names(run, image, module);
  emit_sections(run, image, module);
  // Records name sections by out_index and follow the contents, so emit_sections must have
  // finished.
  convert_relocations(run, image, module);
  write_module_file(run, module);
}

}  // namespace lodmake
