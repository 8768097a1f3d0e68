#include "common/relocations/backend_common.h"

#include "common/input/input_image.h"
#include "common/module/module_image.h"
#include "common/relocations/expression.h"
#include "common/relocations/quiet_run.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"

namespace lodmake {

std::uint32_t convert_entry(Run& run, InputImage& image, const InputSection& symtab,
                            const InputSection& relocated, const std::uint8_t* entry,
                            std::uint32_t entries_left, ModuleImage& module,
                            const FamilyTable& family) {
  const std::uint32_t room = reserve_reloc_run(module, entries_left);
  if (room != 0) {
    const std::uint32_t quiet =
        convert_quiet_entries(image, symtab, relocated, entry, entries_left, module, room, family);
    if (quiet != 0) return quiet;
  }
  const ResolvedEntry resolved = resolve_entry(run, image, symtab, entry);
  const std::uint32_t type = resolved.type();
  if (family.is_direct_type(type)) {
    family.convert_direct(run, relocated, resolved, module);
    return 1;
  }
  if (expr_operation(type) == ExprOperation::PushSymbol) {
    return evaluate_expression(run, relocated, resolved.has_symbol ? &resolved.symbol : nullptr,
                               resolved.target, entry, entries_left, module);
  }
  error_fatal<Diag::UnrecognizedRelocationType>(run, type, section_display_name(&relocated));
}

void emit_export_record(Run& run, ModuleImage& module, const InputSection& expsym,
                        const InputSection& base, std::uint32_t offset, std::uint32_t value,
                        ExportKind kind_of) {
  std::uint8_t* at = reserve_reloc_record(run, module);
  const std::uint32_t kind = kind_of(run, expsym, base);
  encode_reloc_record(run, at, offset, value, expsym, &base, static_cast<std::uint8_t>(kind));
}

}  // namespace lodmake
