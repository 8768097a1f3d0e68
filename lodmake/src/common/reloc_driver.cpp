/*
 * Builds a module's relocation table. convert_relocations walks the input's relocation sections
 * and then the export requests, and the operations in module.ops turn both into records. Space for
 * a record comes from reserve_reloc_record, which advances module.used and module.reloc_count
 * together, and encode_reloc_record fills it. The header holds just a start offset and a count, so
 * the records must lie back to back from the aligned start until the count is stored.
 */
#include "reloc_driver.h"

#include "elf_records.h"
#include "error_handling.h"
#include "exports.h"
#include "input_image.h"
#include "kel/except.h"
#include "kel/kel_list.h"
#include "module_format.h"
#include "module_writer.h"
#include "target_ops.h"

namespace {

// Converts the entries of one relocation section.
void convert_section(InputImage& image, const InputSection& relocs, ModuleImage& module) {
  const std::uint32_t entry_count = relocs.sh_size / kRelaSize;
  const InputSection* symtab = find_section(image, relocs.sh_link);
  const InputSection* relocated = find_section(image, relocs.sh_info);

  error_check(relocs.data != nullptr, lm0026);
  // The loop below steps by kRelaSize, so a section with another entry size would be read out of
  // step.
  error_check(relocs.sh_entsize == kRelaSize, lm0020);
  error_check(symtab->data != nullptr, lm0027);
  error_check(symtab->sh_type == SHT_SYMTAB_, lm0028);
  error_check(relocated->data != nullptr, lm0047);
  error_check(relocated->sh_type == SHT_PROGBITS_, lm0029);

  const std::uint8_t* entry = relocs.data;
  std::uint32_t left = entry_count;
  while (left != 0) {
    const std::uint32_t consumed =
        module.ops->convert_relocation(image, *symtab, *relocated, entry, left, module);
    // Zero would leave entry and left unchanged and the loop would never end; more than left would
    // wrap the unsigned counter.
    if (consumed == 0) error_fatal(lm0030);
    if (consumed > left) error_fatal(lm0031);
    entry += std::size_t{consumed} * kRelaSize;
    left -= consumed;
  }
}

}  // namespace

void convert_relocations(InputImage& image, ModuleImage& module) {
  // Rounds up to a multiple of four: 13 becomes 16, and 16 stays 16. The offset is stored now
  // because each record moves module.used on.
  module.used = (module.used + 3u) & ~3u;
  store_header_word(module.buffer, kHeaderRelocTableOffset, module.used);

  for (InputSection* section = image.sections; section != nullptr; section = section->next) {
    if (section->sh_type == SHT_RELA_) convert_section(image, *section, module);
  }

  if (module.export_count != 0) {
    KEL_ASSERT(image.expstr != nullptr && image.expsym != nullptr);
    kel::registry_for_each(module.export_requests, [&](kel::RegistryEntry& request) {
      const auto& record = *static_cast<const ExportRecord*>(request.value);
      KEL_ASSERT(record.symbol_section != nullptr);
      module.ops->emit_export_name_reloc(image, *image.expstr, *image.expsym, record, module);
      module.ops->emit_export_value_reloc(image, *record.symbol_section, *image.expsym, record,
                                          module);
    });
  }

  // Stored last, since reserve_reloc_record raises the count during both passes above.
  store_header_word(module.buffer, kHeaderRelocCount, module.reloc_count);
}

std::uint8_t* reserve_reloc_record(ModuleImage& module) {
  const std::uint32_t at = module.used;
  module.used += kRelocRecordSize;
  check_capacity(module, 347, "Relocs");
  ++module.reloc_count;
  return module.buffer + at;
}

namespace {

// A record names sections by their ordinal in one byte; an ordinal beyond
// that would silently name another section.
std::uint8_t record_ordinal(const InputSection& section) {
  constexpr std::uint32_t kMaxRecordOrdinal = 255;
  // 255 still fits; 256 would narrow to 0, the value encode_reloc_record writes for a null target.
  if (section.out_index > kMaxRecordOrdinal) {
    error_fatal(lm0057, section.name ? section.name : "(null)", section.out_index);
  }
  return static_cast<std::uint8_t>(section.out_index);
}

}  // namespace

void encode_reloc_record(std::uint8_t* record, std::uint32_t offset, std::uint32_t value,
                         const InputSection& relocated, const InputSection* target,
                         std::uint8_t kind) {
  RelocRecord composed{};
  composed.offset = offset;
  composed.value = value;
  composed.kind = kind;
  composed.base_section = target != nullptr ? record_ordinal(*target) : 0;
  composed.place_section = record_ordinal(relocated);
  store_reloc_record(record, composed);
}
