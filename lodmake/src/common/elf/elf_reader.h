// Binding of the ELF access library at run time and the reader through which
// the input is read.
#pragma once

#include <gelf.h>  // types only (Elf, Elf_Scn, Elf_Data, Elf32_Ehdr, Elf32_Shdr)

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace lodmake {

// Message callbacks of the reader; `context` is the reader's
// callback_context.
using ElfErrorCallback = void (*)(void* context, const char* format, ...);
// Called with the format, then the archive name (or null), the file name and
// the format's own arguments.
using ElfMemberErrorCallback = void (*)(void* context, const char* format, ...);

// The entry points of the library and the two message callbacks.
struct ElfApi {
#define ELF_ENTRY(name, type) std::add_pointer_t<type> name;
#include "common/elf/elf_entry_points.def"
#undef ELF_ENTRY
  ElfErrorCallback error_callback;
  ElfMemberErrorCallback member_error_callback;
};

// Names of the entry points, in binding order (a library that lacks one is
// named in the binding failure's note).
inline constexpr const char* kElfEntryPointNames[] = {
#define ELF_ENTRY(name, type) #name,
#include "common/elf/elf_entry_points.def"
#undef ELF_ENTRY
};

struct ElfReader {
  const ElfApi* api;
  int fd;
  Elf* elf;
  Elf* archive;
  const char* elf_path;
  std::uint32_t name_table;
  bool report_open_failure;
  unsigned install_levels;
  ElfErrorCallback error_callback;
  ElfMemberErrorCallback member_error_callback;
  void* callback_context;
  // Why the last open failed, set just before the error callback runs: the
  // system's error number (0 when it gave none) and the file type bits of
  // st_mode (0 when unknown).
  int failure_errno;
  unsigned failure_file_type;
};

// Prepares `reader` (no file open yet).
void elf_reader_create(ElfReader& reader, bool report_open_failure, unsigned install_levels,
                       ElfErrorCallback error_callback,
                       ElfMemberErrorCallback member_error_callback, void* callback_context);
// Opens `name`, binding the library first if needed: 1 on success, 0 after
// a failure (reported through the callbacks when the file cannot be read).
int elf_reader_open(const char* name, ElfReader& reader);
// Closes what the reader holds and keeps its settings.
void elf_reader_reset(ElfReader& reader);

// The library is bound once per process and stays bound until exit.
int bind_elf_library(unsigned install_levels, ElfErrorCallback error_callback,
                     ElfMemberErrorCallback member_error_callback);
void unbind_elf_library();
// The bound entry points; null while the library is not bound.
const ElfApi* bound_elf_api();

// After a binding that failed: the one library file tried (System's
// libelf in the installation directory, by its full path) and what it
// lacked, as one line of text in `out` (cut to `size`). Tries the loading
// again, so it is meant for the report of the failure only.
void describe_binding_failure(unsigned install_levels, char* out, std::size_t size);

}  // namespace lodmake
