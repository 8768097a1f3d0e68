#include "common/input/input_notes.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/elf/elf_reader.h"
#include "common/elf/elf_records.h"
#include "common/run/error_handling.h"
#include "families.h"

namespace lodmake {

namespace {

struct SectionTypeName {
  std::uint32_t type;
  const char* name;
};

constexpr SectionTypeName kSectionTypeNames[] = {
#define SECTION_TYPE(name) {name, #name},
#include "common/input/section_types.def"
#undef SECTION_TYPE
};

struct MachineName {
  std::uint32_t machine;
  const char* name;
};

constexpr MachineName kMachineNames[] = {
#define MACHINE(constant, name) {constant, name},
#include "common/input/machine_names.def"
#undef MACHINE
};

// A family's machine is named by its row of families.def, once.
constexpr bool names_no_family() {
  for (const MachineName& row : kMachineNames) {
    if (families::by_machine(row.machine) != nullptr) return false;
  }
  return true;
}
static_assert(names_no_family(), "machine_names.def lists a machine of families.def");

// The identification and the two fields after it, which lie at the same
// place in ELF32 and ELF64 headers.
struct RawHeader {
  std::size_t length = 0;  // bytes read (at most sizeof bytes)
  std::array<unsigned char, EI_NIDENT + 4> bytes{};

  bool is_elf() const {
    return length >= SELFMAG && std::memcmp(bytes.data(), ELFMAG, SELFMAG) == 0;
  }
  bool complete() const { return length == bytes.size(); }
  // A 16-bit field at `offset`, in the byte order the file declares.
  unsigned half(std::size_t offset) const {
    const unsigned first = bytes[offset];
    const unsigned second = bytes[offset + 1];
    return bytes[EI_DATA] == ELFDATA2MSB ? (first << 8) | second : first | (second << 8);
  }
  unsigned type() const { return half(EI_NIDENT); }
  unsigned machine() const { return half(EI_NIDENT + 2); }
};

// Reads from the start of the file; the file's position moves, which no
// later step minds: the run ends after the note.
RawHeader read_raw_header(int fd) {
  RawHeader header;
  if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) return header;
  while (header.length < header.bytes.size()) {
    const auto got = read(fd, header.bytes.data() + header.length,
                          static_cast<unsigned>(header.bytes.size() - header.length));
    if (got <= 0) break;
    header.length += static_cast<std::size_t>(got);
  }
  return header;
}

const char* class_text(unsigned elf_class) {
  switch (elf_class) {
    case ELFCLASS32:
      return "ELF32";
    case ELFCLASS64:
      return "ELF64";
    default:
      return "ELF of an unknown class";
  }
}

// The file type with what it means, or null for a type without a name.
const char* file_type_text(unsigned type) {
  switch (type) {
    case ET_NONE:
      return "ET_NONE (no file type)";
    case ET_REL:
      return "ET_REL (a relocatable object)";
    case ET_EXEC:
      return "ET_EXEC (an executable)";
    case ET_DYN:
      return "ET_DYN";
    case ET_CORE:
      return "ET_CORE (a core file)";
    default:
      return nullptr;
  }
}

// " (Ostrel)", " (Intel 80386)", ... after a machine number: the family
// that this tool converts, or the machine's common name; nothing for a
// machine without one.
std::string machine_text(unsigned machine) {
  const families::FamilyRow* family = families::by_machine(machine);
  const char* name = family != nullptr ? family->display : machine_name(machine);
  return name != nullptr ? std::string(" (") + name + ")" : std::string();
}

// What the user can do about a header of this class and type.
const char* advice(unsigned elf_class, unsigned type) {
  if (elf_class != ELFCLASS32) return "only ELF32 files are read";
  if (type == ET_REL) return "link it into a DYNAMIC file first";
  if (type == ET_EXEC) return "link it as a DYNAMIC file";
  return "give a linked ELF32 file of type DYNAMIC";
}

// The kinds of file that hold data but cannot be read by position.
struct UnreadableType {
  unsigned type;  // the S_IFMT bits
  const char* what;
};

constexpr UnreadableType kUnreadableTypes[] = {
    {S_IFIFO, "a pipe"},
    {S_IFCHR, "a character device"},
#ifdef S_IFSOCK
    {S_IFSOCK, "a socket"},
#endif
};

// Whether an input name that could not be opened was meant as an option:
// a lone '-', or the '/' of another system's options ("/?", "/help").
enum class OptionLike { no, dash, slash };

OptionLike option_like(const char* name) {
  if (std::strcmp(name, "-") == 0) return OptionLike::dash;
  constexpr std::size_t kLongestOption = 8;
  if (name[0] != '/' || name[1] == '\0') return OptionLike::no;
  std::size_t length = 1;
  for (const char* p = name + 1; *p != '\0'; ++p, ++length) {
    const bool letter = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
    if ((!letter && *p != '?') || length > kLongestOption) return OptionLike::no;
  }
  return OptionLike::slash;
}

}  // namespace

const char* section_type_name(std::uint32_t type) {
  for (const SectionTypeName& row : kSectionTypeNames) {
    if (row.type == type) return row.name;
  }
  return nullptr;
}

const char* machine_name(std::uint32_t machine) {
  for (const MachineName& row : kMachineNames) {
    if (row.machine == machine) return row.name;
  }
  return nullptr;
}

void note_open_failure(const ElfReader& reader, const char* path) {
  const char* reason = reader.failure_errno != 0 ? std::strerror(reader.failure_errno) : nullptr;
  if (reader.failure_file_type == S_IFDIR) {
    note("it is a directory, not a file");
    return;
  }
  for (const UnreadableType& row : kUnreadableTypes) {
    if (row.type == reader.failure_file_type) {
      note(
          "it is %s, not a regular file: lodmake reads its input by position, so save the data "
          "to a file and convert that",
          row.what);
      return;
    }
  }
  if (reason == nullptr) return;
  const char* name = path != nullptr ? path : "";
  switch (option_like(name)) {
    case OptionLike::dash:
      note(
          "%s; the input is a file name, and '-' is read as one (not as standard input); -h "
          "prints the usage",
          reason);
      return;
    case OptionLike::slash:
      note(
          "%s; the input is a file name, and '%s' is read as one: options begin with '-', and "
          "-h prints the usage",
          reason, name);
      return;
    case OptionLike::no:
      note("%s", reason);
      return;
  }
}

void note_not_dynamic(const ElfReader& reader) {
  if (reader.archive != nullptr) {
    note("found an ar archive of objects: link them into one DYNAMIC ELF32 file first");
    return;
  }
  const RawHeader header = read_raw_header(reader.fd);
  if (header.length == 0) {
    note("the file is empty");
    return;
  }
  if (!header.is_elf()) {
    note("not an ELF file: it does not begin with the ELF magic bytes 7f 45 4c 46");
    return;
  }
  if (!header.complete()) {
    note("the ELF header is cut short: the file has only %u bytes",
         static_cast<unsigned>(header.length));
    return;
  }
  const unsigned elf_class = header.bytes[EI_CLASS];
  const unsigned type = header.type();
  const unsigned machine = header.machine();
  const char* type_text = file_type_text(type);
  char unknown_type[24];
  if (type_text == nullptr) {
    std::snprintf(unknown_type, sizeof unknown_type, "0x%04x", type);
    type_text = unknown_type;
  }
  struct stat st;
  if (elf_class == ELFCLASS32 && fstat(reader.fd, &st) == 0 && st.st_size >= 0 &&
      static_cast<std::uint64_t>(st.st_size) < sizeof(Elf32_Ehdr)) {
    note("the ELF32 header is cut short: the file has %llu bytes, the header takes %u",
         static_cast<unsigned long long>(st.st_size), static_cast<unsigned>(sizeof(Elf32_Ehdr)));
    return;
  }
  if (elf_class == ELFCLASS32 && type == ET_DYN) {
    // The library refused the header itself.
    const ElfApi* api = reader.api;
    const char* why = api != nullptr ? api->elf_errmsg(-1) : nullptr;
    note("found ELF32, type ET_DYN, machine %u%s, but its header cannot be read%s%s", machine,
         machine_text(machine).c_str(), why != nullptr ? ": " : "", why != nullptr ? why : "");
    return;
  }
  note("found %s, type %s, machine %u%s: %s", class_text(elf_class), type_text, machine,
       machine_text(machine).c_str(), advice(elf_class, type));
}

void note_library_missing(const ElfReader& reader, const char* path) {
  char tried[1024];
  describe_binding_failure(reader.install_levels, tried, sizeof tried);
  const char* dir = std::getenv("KEL_DSP");
  if (dir != nullptr && *dir != '\0') {
    note(
        "%s was not read: the ELF access library was not found (%s); KEL_DSP is %s and must "
        "name the directory that holds System/",
        path, tried, dir);
  } else {
    note(
        "%s was not read: the ELF access library was not found (%s); System/ is looked for "
        "beside the program",
        path, tried);
  }
}

void note_unexpected_section(const ElfReader& reader, std::uint32_t number, std::uint32_t sh_name,
                             std::uint32_t type) {
  const char* name = nullptr;
  unsigned machine = 0;
  if (reader.api != nullptr && reader.elf != nullptr) {
    // The header's own name table, which names sections correctly even where
    // the loader's rule for finding it does not.
    if (const Elf32_Ehdr* header = reader.api->elf32_getehdr(reader.elf)) {
      machine = header->e_machine;
      name = reader.api->elf_strptr(reader.elf, header->e_shstrndx, sh_name);
    }
  }
  const char* type_name = section_type_name(type);
  char type_text[48];
  if (type_name != nullptr) {
    std::snprintf(type_text, sizeof type_text, "%s (0x%x)", type_name, type);
  } else {
    std::snprintf(type_text, sizeof type_text, "0x%x", type);
  }
  const char* gap = name != nullptr && *name != '\0' ? " " : "";
  if (name == nullptr) name = "";
  if (families::by_machine(machine) != nullptr) {
    note("section %u%s%s has type %s, which a module input does not hold", number, gap, name,
         type_text);
  } else {
    const std::string accepted = families::listed([](const families::FamilyRow& f) {
      return std::string(f.display) + " (" + std::to_string(f.machine) + ")";
    });
    note("section %u%s%s has type %s; the file is for machine %u%s, not %s", number, gap, name,
         type_text, machine, machine_text(machine).c_str(), accepted.c_str());
  }
}

}  // namespace lodmake
