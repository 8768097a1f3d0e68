// Binding of the ELF access library at run time and the reader through which
// the input is read.
#pragma once

#include <gelf.h>  // types only (Elf, Elf_Scn, Elf_Data, Elf32_Ehdr, Elf32_Shdr)

#include <cstddef>
#include <cstdint>

using ElfErrorCallback = void (*)(const char* format, ...);
// Called with the format, then the archive name (or null), the file name and
// the format's own arguments.
using ElfMemberErrorCallback = void (*)(const char* format, ...);

// The 17 entry points of the library and the two message callbacks, in the
// order they are resolved.
struct ElfApi {
  Elf* (*elf_begin)(int fd, Elf_Cmd cmd, Elf* ref);
  Elf_Cmd (*elf_next)(Elf* elf);
  int (*elf_end)(Elf* elf);
  int (*elf_open)(const char* name, int flags, int mode);
  int (*elf_close)(int fd);
  unsigned (*elf_version)(unsigned version);
  Elf_Kind (*elf_kind)(Elf* elf);
  Elf32_Ehdr* (*elf32_getehdr)(Elf* elf);
  Elf32_Shdr* (*elf32_getshdr)(Elf_Scn* scn);
  Elf_Arhdr* (*elf_getarhdr)(Elf* elf);
  Elf_Data* (*elf_getdata)(Elf_Scn* scn, Elf_Data* data);
  Elf_Scn* (*elf_getscn)(Elf* elf, std::size_t index);
  Elf_Scn* (*elf_nextscn)(Elf* elf, Elf_Scn* scn);
  char* (*elf_strptr)(Elf* elf, std::size_t section, std::size_t offset);
  const char* (*elf_errmsg)(int error);
  int (*elf_errno)();
  int (*elf_getscnintattr)(Elf* elf, Elf_Scn* scn, int attr);
  ElfErrorCallback error_callback;
  ElfMemberErrorCallback member_error_callback;
};

// Names of the 17 entry points, in slot order.
extern const char* const kElfEntryPointNames[17];

struct ElfReader {
  ElfApi* api;
  int fd;
  Elf* elf;
  Elf* archive;
  const char* elf_path;
  const char* archive_path;
  std::uint32_t name_table;
  bool report_open_failure;
  unsigned install_levels;
  ElfErrorCallback error_callback;
  ElfMemberErrorCallback member_error_callback;
};

extern ElfApi elf_api;

ElfReader* elf_reader_create(bool report_open_failure, unsigned install_levels,
                             ElfErrorCallback error_callback,
                             ElfMemberErrorCallback member_error_callback);
int elf_reader_open(const char* name, ElfReader* reader);
ElfReader* elf_reader_reset(ElfReader* reader);

int bind_elf_library(unsigned install_levels, ElfErrorCallback error_callback,
                     ElfMemberErrorCallback member_error_callback);
void unbind_elf_library();
bool elf_library_bound();

[[noreturn]] void report_elf_error(const char* format, ...);
[[noreturn]] void report_elf_member_error(const char* format, ...);

// The reader of the input being loaded.
extern ElfReader* current_reader;
