// The notes that follow the input's reports: what was found where a linked
// ELF32 DYNAMIC file was expected, and why a file could not be read. Each
// writes one note line; the reports call them only once their own line is
// printed.
#pragma once

#include <cstdint>

namespace lodmake {

struct ElfReader;

// After a failed open: the system's reason, and what kind of file it was
// when that matters (a directory, a pipe, a character device, a socket);
// for an input name that reads as an option ("-", "/?"), that it names the
// input file. `path` is the input's name, null when none is known.
void note_open_failure(const ElfReader& reader, const char* path);

// After "lm0050": the class, type and machine found, with what to do.
void note_not_dynamic(const ElfReader& reader);

// After "lm0006" when the ELF access library could not be bound: which
// library files were tried and what each lacked; `path` is the input.
void note_library_missing(const ElfReader& reader, const char* path);

// After "lm0046": the section, its type and the file's machine. `number` is
// the section's ELF number, `type` its sh_type.
void note_unexpected_section(const ElfReader& reader, std::uint32_t number, std::uint32_t sh_name,
                             std::uint32_t type);

// The common name of an ELF machine (machine_names.def), "Intel 80386" for
// EM_386; null for a machine not listed, and for the families' machines.
const char* machine_name(std::uint32_t machine);

// The <elf.h> name of a section type; null for a type without one.
const char* section_type_name(std::uint32_t type);

}  // namespace lodmake
