#include "common/exports/exports.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include "common/elf/elf_records.h"
#include "common/input/input_image.h"
#include "common/input/input_loader.h"
#include "common/module/module_image.h"
#include "common/module/target_ops.h"
#include "common/run/alloc.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"

namespace lodmake {

namespace {

// Gives each request the lowest symbol index that bears its name: the entry
// that a search from index 0 would meet first. The symbol table is read once
// for all requests, each name looked up in the request registry, and the
// scan stops as soon as every request has its symbol.
void match_symbols(Run& run, const InputImage& image, kel::NamedRegistry* requests,
                   std::size_t request_count) {
  const InputSection* symtab = image.symtab;
  if (!symtab || !symtab->has_contents() || run.reader.api == nullptr) return;

  std::size_t matched = 0;
  const std::span<const std::uint8_t> symbols = symtab->bytes();
  const auto count = static_cast<std::uint32_t>(symbols.size() / kSymbolSize);
  for (std::uint32_t i = 0; i < count && matched < request_count; ++i) {
    const SymbolEntry symbol =
        read_symbol(symbols.data() + static_cast<std::size_t>(i) * kSymbolSize);
    const char* name = lookup_name(run, symbol.st_name);
    void* value = nullptr;
    if (name == nullptr || kel::registry_lookup(requests, name, &value) == 0 || value == nullptr) {
      continue;
    }
    auto* record = static_cast<ExportRecord*>(value);
    if (record->matched) continue;
    record->matched = true;
    record->symbol_index = i;
    ++matched;
  }
}

}  // namespace

void resolve_exports(Run& run, InputImage& image, kel::NamedRegistry* requests) {
  if (!requests || !requests->entry_list.head->succ) return;

  std::size_t request_count = 0;
  kel::registry_for_each(requests, [&](kel::RegistryEntry&) { ++request_count; });
  match_symbols(run, image, requests, request_count);
  int failures = 0;

  kel::registry_for_each(requests, [&](kel::RegistryEntry& entry) {
    const char* name = entry.name;
    auto* record = static_cast<ExportRecord*>(entry.value);

    if (record == nullptr || !record->matched) {
      error_report<Diag::ExportNotFound>(run, name);
      ++failures;
      return;
    }
    const SymbolEntry symbol =
        read_symbol(image.symtab->bytes().data() +
                    static_cast<std::size_t>(record->symbol_index) * kSymbolSize);

    if (symbol.binding() != STB_GLOBAL) {
      error_report<Diag::ExportNotGlobal>(run, name);
      ++failures;
    }
    if (symbol.type() != STT_OBJECT && symbol.type() != STT_FUNC) {
      error_report<Diag::ExportWrongType>(run, name);
      ++failures;
    }

    InputSection* section = find_section(run, image, symbol.st_shndx);
    record->symbol_section = section;
    record->symbol_value = symbol.st_value;
    std::FILE* lines = run.options.exports_on_stderr ? stderr : stdout;
    std::fputs("Exporting: ", lines);
    std::fputs(name, lines);
    std::fputc('\n', lines);
  });
  // The lines are out before any report that ends the run and before the
  // module is written.
  std::fflush(stdout);

  if (failures != 0) error_fatal<Diag::InvalidExports>(run, image.path);
}

void build_export_sections(Run& run, InputImage& image, const ModuleImage& module) {
  const TargetOps& ops = module.ops != nullptr ? *module.ops : plain_export_ops;
  InputSection& expstr = *image.expstr;
  InputSection& expsym = *image.expsym;
  kel::NamedRegistry* requests = run.requests.export_requests;

  std::uint32_t ordinal = 0;
  std::uint32_t packed_total = 0;
  std::uint32_t character_total = 0;
  kel::registry_for_each(requests, [&](kel::RegistryEntry& entry) {
    auto* record = static_cast<ExportRecord*>(entry.value);
    const std::uint32_t packed_size = ops.export_name_size(entry.name);
    record->ordinal = ordinal++;
    record->packed_size = packed_size;
    record->name_position = character_total;
    packed_total += packed_size;
    character_total += static_cast<std::uint32_t>(std::strlen(entry.name)) + 1;
  });

  expstr.sh_size = packed_total;
  expstr.sh_addralign = ops.export_alignment();
  expstr.sh_flags = SHF_ALLOC;
  expstr.unit_bits = ops.export_names_unit_width();
  expstr.data =
      packed_total ? static_cast<std::uint8_t*>(alloc_zeroed(run, packed_total)) : nullptr;

  std::uint8_t* position = expstr.data;
  kel::registry_for_each(requests, [&](kel::RegistryEntry& entry) {
    const auto* record = static_cast<const ExportRecord*>(entry.value);
    ops.store_export_name(position, entry.name);
    position += record->packed_size;
  });

  const std::uint32_t table_size =
      ops.export_entry_size() * static_cast<std::uint32_t>(run.requests.export_count);
  expsym.sh_size = table_size;
  expsym.sh_addralign = ops.export_alignment();
  expsym.sh_flags = SHF_ALLOC;
  expsym.unit_bits = ops.export_table_unit_width();
  expsym.data = table_size ? static_cast<std::uint8_t*>(alloc_zeroed(run, table_size)) : nullptr;
}

}  // namespace lodmake
