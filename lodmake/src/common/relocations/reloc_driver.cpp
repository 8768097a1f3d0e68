/*
 * Drives the conversion of an input's relocations into the module's table. The table is opened
 * with an estimated record count, filled section by section in the order of the image's list, then
 * given the export records, and closed last. The back-end, reached through module.ops, decides how
 * many entries each call takes, and the loop here advances by that count.
 */
#include "common/relocations/reloc_driver.h"

#include <algorithm>
#include <cstdint>

#include "common/elf/elf_records.h"
#include "common/exports/exports.h"
#include "common/input/input_image.h"
#include "common/input/input_loader.h"
#include "common/module/module_image.h"
#include "common/module/target_ops.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"
#include "kel/except.h"
#include "kel/kel_list.h"

namespace lodmake {

namespace {

// Converts the entries of one relocation section.
void convert_section(Run& run, InputImage& image, const InputSection& relocs, ModuleImage& module) {
  const std::uint32_t entry_count = relocs.sh_size / kRelaSize;
  const InputSection* symtab = find_section(run, image, relocs.sh_link);
  const InputSection* relocated = find_section(run, image, relocs.sh_info);

  error_check<Diag::EmptyRelocationSection>(run, relocs.has_contents());
  check_rela_entry_size(run, relocs);
  error_check<Diag::EmptySymbolTable>(run, symtab->has_contents());
  error_check<Diag::SymbolTableWrongType>(run, symtab->sh_type == SHT_SYMTAB);
  error_check<Diag::RelocatedSectionEmpty>(run, relocated->has_contents());
  error_check<Diag::RelocatedSectionWrongType>(run, relocated->sh_type == SHT_PROGBITS);

  // Relocation entries are a table: the loader holds them in memory.
  const std::uint8_t* entry = relocs.bytes().data();
  // One call may take a whole run of entries, so `left` counts what remains and bounds what the
  // back-end may read.
  std::uint32_t left = entry_count;
  while (left != 0) {
    const std::uint32_t consumed =
        module.ops->convert_relocation(run, image, *symtab, *relocated, entry, left, module);
    // Zero progress would repeat this loop forever.
    if (consumed == 0) error_fatal<Diag::RelocationsNotConverted>(run);
    // Checked before the subtraction, which is unsigned: 5 consumed with 3 left would wrap to
    // 4294967294 and run past the table.
    if (consumed > left) error_fatal<Diag::RelocationMiscount>(run);
    entry += std::size_t{consumed} * kRelaSize;
    left -= consumed;
  }
}

// One record per relocation entry and two per export, what a conversion
// usually writes (the table finds more room when it needs it).
std::uint64_t expected_records(const InputImage& image, const ExportTable& exports) {
  // Widened before doubling, so the product is not cut to 32 bits. Five exports and 30 relocation
  // entries give 2 * 5 + 30 = 40.
  std::uint64_t records = 2 * std::uint64_t{exports.size()};
  for (const InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (s->sh_type == SHT_RELA) records += s->sh_size / kRelaSize;
  }
  return records;
}

}  // namespace

void convert_relocations(Run& run, InputImage& image, ModuleImage& module,
                         const ExportTable& exports) {
  open_reloc_table(run, module, expected_records(image, exports));

  for (InputSection* section = image.sections; section != nullptr; section = section->next) {
    if (section->sh_type == SHT_RELA) convert_section(run, image, *section, module);
  }

  if (!exports.empty()) {
    // Both sections are dereferenced next, and are required only when there are exports.
    KEL_ASSERT(image.expstr != nullptr && image.expsym != nullptr);
    module.ops->emit_export_relocs(run, *image.expstr, *image.expsym, exports, module);
  }

  close_reloc_table(module);
}

}  // namespace lodmake
