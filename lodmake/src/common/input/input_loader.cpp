#include "common/input/input_loader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "common/elf/elf_reader.h"
#include "common/elf/elf_records.h"
#include "common/input/input_notes.h"
#include "common/run/alloc.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"
#include "format/module_layout.h"
#include "kel/kel_text.h"

namespace lodmake {

// The image lives in the run's memory: only its members need ending.
void DestroyInPlace::operator()(InputImage* image) const {
  image->~InputImage();
}

Input::Input() {
  reader.fd = -1;
}

Input::~Input() {
  // A run that ended while reading leaves its input open.
  if (reader.api != nullptr && reader.api == bound_elf_api()) elf_reader_reset(reader);
}

namespace {

// The attribute of elf_getscnintattr that gives a section's unit width.
constexpr int kUnitWidthAttribute = 19;

// Messages from the reading layer are formatted into this much room; longer
// ones are cut.
constexpr std::size_t kElfMessageSize = 2048;

using MessageRoom = char[kElfMessageSize];

// Formats a message into `message`; a message that does not fit is cut
// where no UTF-8 sequence is split. The report shows the names in it when
// it is printed.
[[gnu::format(printf, 2, 0)]] void format_message(MessageRoom& message, const char* format,
                                                  va_list args) {
  const int length = std::vsnprintf(message, sizeof message, format, args);
  if (length >= static_cast<int>(sizeof message)) {
    message[kel::whole_length(std::string_view(message, sizeof message - 1))] = '\0';
  }
}

[[gnu::format(printf, 2, 3)]] void write_message(MessageRoom& message, const char* format, ...) {
  va_list args;
  va_start(args, format);
  format_message(message, format, args);
  va_end(args);
}

// The reader's callbacks: `context` is the Input being read.
[[noreturn, gnu::format(printf, 2, 3)]] void report_elf_error(void* context, const char* format,
                                                              ...) {
  const Input& input = *static_cast<const Input*>(context);
  Run& run = *input.reports_to;
  char message[kElfMessageSize];
  va_list args;
  va_start(args, format);
  format_message(message, format, args);
  va_end(args);
  // The reader says why the file could not be opened or read.
  const ElfReader& reader = input.reader;
  if (reader.failure_errno != 0 || reader.failure_file_type != 0) {
    error_fatal_explained<Diag::ElfInputError>(
        run, [&] { note_open_failure(reader, input.image ? input.image->path : nullptr); },
        message);
  }
  error_fatal<Diag::ElfInputError>(run, message);
}

// The format's arguments start with the archive and file names.
[[noreturn, gnu::format(printf, 2, 3)]] void report_elf_member_error(void* context,
                                                                     const char* format, ...) {
  Run& run = *static_cast<const Input*>(context)->reports_to;
  char message[kElfMessageSize];
  va_list args;
  va_start(args, format);
  va_list text_args;
  va_copy(text_args, args);
  const char* archive = va_arg(args, const char*);
  const char* file = va_arg(args, const char*);
  va_end(args);
  // The format consumes the whole list, the archive name first.
  format_message(message, format, text_args);
  va_end(text_args);
  if (archive != nullptr) error_fatal<Diag::ElfMemberError>(run, archive, file, message);
  error_fatal<Diag::ElfFileError>(run, file, message);
}

// How a report names a section while the input is read: its name, or its
// ELF number as "[3]" (written into `room`) when no name is known (yet).
struct NumberText {
  char text[16];  // "[4294967295]" at most
};
const char* loading_text(const InputSection& section, NumberText& room) {
  if (section.name != nullptr) return section.name;
  std::snprintf(room.text, sizeof room.text, "[%u]", section.index);
  return room.text;
}

// Section types whose headers are kept without a contents copy.
bool header_only_type(std::uint32_t type) {
  switch (type) {
    case SHT_HASH:
    case SHT_DYNAMIC:
    case SHT_NOTE:
    case SHT_NOBITS:
    case SHT_SHLIB:
    case SHT_DYNSYM:
    case SHT_INIT_ARRAY:
    case SHT_FINI_ARRAY:
    case SHT_PREINIT_ARRAY:
    case SHT_GROUP:
    case SHT_SYMTAB_SHNDX:
    case SHT_LOPROC:  // the first four processor-specific types
    case SHT_LOPROC + 1:
    case SHT_LOPROC + 2:
    case SHT_LOPROC + 3:
      return true;
    default:
      return false;
  }
}

// Reading one file: the run, its reader and the block the contents copies
// share, sized before the first section is read.
struct Loader {
  Run& run;
  const InputFile& file;
  ElfReader& reader;
  const ElfApi& api;
  InputImage& image;
  BulkArena contents{};

  // Copies the contents of a section. The first data descriptor must cover
  // the whole section: every later step reads sh_size bytes of the copy.
  void copy_contents(InputSection& section, Elf_Scn* scn) {
    if (section.sh_size == 0) return;
    api.elf_errno();  // an earlier error is not this section's
    Elf_Data* data = api.elf_getdata(scn, nullptr);
    if (data == nullptr || data->d_size < section.sh_size || data->d_buf == nullptr) {
      NumberText room;
      // The library's reason (out of memory, a section beyond the file),
      // when it gave one.
      const int error = api.elf_errno();
      error_fatal_explained<Diag::SectionReadFailed>(
          run,
          [&] {
            if (error != 0) note("the ELF access library says: %s", api.elf_errmsg(error));
          },
          loading_text(section, room), reader.elf_path);
    }
    // The library hands out the bytes of program data unconverted, in
    // either byte order: the file's bytes are the contents, read again when
    // the module is written. Data of another type (a compressed section's
    // header, converted to host order) is copied as handed out.
    if (data->d_type == ELF_T_BYTE &&
        stays_in_file(section.sh_type, section.sh_offset, section.sh_size)) {
      section.flags |= kSectionInInput;
      return;
    }
    // Tables are read through the library's conversion, in its own bytes,
    // which the run uses until it closes the input.
    if (section.sh_type != SHT_PROGBITS) {
      section.data = static_cast<std::uint8_t*>(data->d_buf);
      section.flags |= kSectionLent;
      return;
    }
    section.data =
        static_cast<std::uint8_t*>(dup_bytes_from(run, contents, data->d_buf, section.sh_size));
  }

  // Whether a section's contents are left in the input file rather than
  // copied: program data that lies within the kept file.
  bool stays_in_file(std::uint32_t type, std::uint32_t offset, std::uint32_t size) const {
    return type == SHT_PROGBITS && file.covers(offset, size);
  }

  // Reserves the block for the contents copies: room for the program data
  // that lies within the file but cannot be read from it again (the input
  // is no regular file). Headers the library refuses are left to the
  // reading proper, which reports them.
  void reserve_contents() {
    struct stat st;
    if (fstat(reader.fd, &st) != 0 || st.st_size <= 0) return;
    const auto file_size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t total = 0;
    for (Elf_Scn* scn = api.elf_nextscn(reader.elf, nullptr); scn != nullptr;
         scn = api.elf_nextscn(reader.elf, scn)) {
      const Elf32_Shdr* header = api.elf32_getshdr(scn);
      if (header == nullptr || header->sh_type != SHT_PROGBITS || header->sh_size == 0) continue;
      if (std::uint64_t{header->sh_offset} + header->sh_size > file_size) continue;
      if (stays_in_file(header->sh_type, header->sh_offset, header->sh_size)) continue;
      total += (std::uint64_t{header->sh_size} + 15) & ~std::uint64_t{15};
    }
    bulk_arena_reserve(run, contents, total <= SIZE_MAX ? static_cast<std::size_t>(total) : 0);
  }

  void read_section(Elf_Scn* scn) {
    const Elf32_Shdr* header = api.elf32_getshdr(scn);
    if (header == nullptr) error_fatal<Diag::ElfFileError>(run, image.path, api.elf_errmsg(-1));

    // The first section with a link names the string table of all names.
    if (reader.name_table == 0 && header->sh_link != 0) reader.name_table = header->sh_link;
    const char* name = lookup_name(reader, header->sh_name);

    auto* section = static_cast<InputSection*>(alloc_zeroed(run, sizeof(InputSection)));
    section->index = ++image.loaded_count;
    if (name != nullptr) section->name = dup_text(run, name);
    section->sh_name = header->sh_name;
    section->sh_type = header->sh_type;
    section->sh_flags = header->sh_flags;
    section->sh_addr = header->sh_addr;
    section->sh_offset = header->sh_offset;
    section->sh_size = header->sh_size;
    section->sh_link = header->sh_link;
    section->sh_info = header->sh_info;
    section->sh_addralign = header->sh_addralign;
    section->sh_entsize = header->sh_entsize;
    section->unit_bits = api.elf_getscnintattr(reader.elf, scn, kUnitWidthAttribute);
    append_section(image, section);

    switch (section->sh_type) {
      case SHT_PROGBITS:
        copy_contents(*section, scn);
        break;
      case SHT_SYMTAB:
        error_check<Diag::SymbolEntryWrongSize>(run, section->sh_entsize == kSymbolSize);
        image.symtab = section;
        copy_contents(*section, scn);
        break;
      case SHT_STRTAB:
        image.strtab = section;
        copy_contents(*section, scn);
        break;
      case SHT_RELA:
        check_rela_entry_size(run, *section);
        copy_contents(*section, scn);
        break;
      default:
        if (!header_only_type(section->sh_type)) {
          error_fatal_explained<Diag::UnexpectedSectionType>(run, [&] {
            note_unexpected_section(reader, section->index, section->sh_name, section->sh_type);
          });
        }
        break;
    }
  }
};

// A section placed in the module must have an alignment that an offset can
// be rounded to: none (0) or a power of two.
void check_alignments(Run& run, const InputImage& image) {
  for (const InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted() || valid_alignment(s->sh_addralign)) continue;
    NumberText room;
    char message[kElfMessageSize];
    write_message(message, "section %s has alignment %u, not a power of two",
                  loading_text(*s, room), s->sh_addralign);
    error_fatal<Diag::ElfFileError>(run, image.path, message);
  }
}

InputSection* make_synthetic(Run& run, const char* name) {
  auto* section = static_cast<InputSection*>(alloc_zeroed(run, sizeof(InputSection)));
  section->flags = kSectionSynthetic;
  section->name = const_cast<char*>(name);
  return section;
}

}  // namespace

const char* lookup_name(const ElfReader& reader, std::uint32_t offset) {
  if (reader.name_table == 0 || reader.api == nullptr) return nullptr;
  return reader.api->elf_strptr(reader.elf, reader.name_table, offset);
}

NameTable::NameTable(const ElfReader& reader) : reader_(&reader) {
  if (reader.name_table == 0 || reader.api == nullptr) return;
  const ElfApi& api = *reader.api;
  Elf_Scn* scn = api.elf_getscn(reader.elf, reader.name_table);
  const Elf32_Shdr* header = scn != nullptr ? api.elf32_getshdr(scn) : nullptr;
  if (header == nullptr || header->sh_type != SHT_STRTAB || (header->sh_flags & SHF_COMPRESSED)) {
    return;
  }
  if (header->sh_size == 0) {
    // Every offset lies past the end of an empty table.
    direct_ = true;
    return;
  }
  // The loader read the table's data already (a string table of some size
  // always is), so asking again changes nothing in the library. The names
  // come from that one piece; the library's answer for offset 0 shows that
  // it reads them from the same bytes.
  const Elf_Data* data = api.elf_getdata(scn, nullptr);
  if (data == nullptr || data->d_buf == nullptr || data->d_off != 0 ||
      data->d_size != header->sh_size) {
    return;
  }
  const char* first = api.elf_strptr(reader.elf, reader.name_table, 0);
  if (first == nullptr || first != static_cast<const char*>(data->d_buf)) return;
  // The library found a NUL at or after offset 0, so there is a last one
  // (most often the table's last byte).
  std::size_t last = data->d_size;
  while (last > 0 && first[last - 1] != '\0') --last;
  if (last == 0) return;
  base_ = first;
  last_nul_ = last - 1;
  direct_ = true;
}

InputSection* find_symbol_section(Run& run, const InputImage& image, std::uint32_t st_shndx) {
  InputSection* section = symbol_section(image.by_number, st_shndx);
  if (section == nullptr) error_fatal<Diag::SectionNotFound>(run);
  return section;
}

InputSection* find_section(Run& run, const InputImage& image, std::uint32_t number) {
  InputSection* section = numbered_section(image.by_number, number);
  if (section == nullptr) error_fatal<Diag::SectionNotFound>(run);
  return section;
}

void check_rela_entry_size(Run& run, const InputSection& relocs) {
  error_check<Diag::RelocationEntryWrongSize>(run, relocs.sh_entsize == kRelaSize);
}

InputImage& load_input(Run& run, Input& input, const char* path) {
  // The image lives in the run's memory; the Input ends its life.
  auto* fresh = new (alloc_zeroed(run, sizeof(InputImage))) InputImage{};
  input.image.reset(fresh);
  InputImage& image = *fresh;
  image.path = path;

  ElfReader& reader = input.reader;
  input.reports_to = &run;
  elf_reader_create(reader, true, 0, report_elf_error, report_elf_member_error, &input);
  // With open failures reported through the callbacks, a failed open is a
  // library that could not be bound.
  if (!elf_reader_open(path, reader)) {
    error_fatal_explained<Diag::CannotOpenFile>(
        run, [&] { note_library_missing(reader, path); }, path);
  }
  const ElfApi& api = *reader.api;
  const Elf32_Ehdr* header = reader.elf ? api.elf32_getehdr(reader.elf) : nullptr;
  if (header == nullptr || header->e_type != ET_DYN) {
    error_fatal_explained<Diag::NotDynamicElf>(
        run, [&] { note_not_dynamic(reader); }, path);
  }

  image.machine = header->e_machine;
  const std::uint32_t declared_sections = header->e_shnum;

  // Without a kept descriptor (an input that is no regular file) every
  // section's contents are copied.
  input.file.keep(reader.fd);

  Loader loader{run, input.file, reader, api, image};
  loader.reserve_contents();
  for (Elf_Scn* scn = api.elf_nextscn(reader.elf, nullptr); scn != nullptr;
       scn = api.elf_nextscn(reader.elf, scn)) {
    loader.read_section(scn);
  }
  // The library shows no sections at all when the header table does not fit
  // in the file; a header that declares sections must then be refused, not
  // converted into an empty module.
  if (declared_sections > 1 && image.loaded_count == 0) {
    error_fatal<Diag::ElfFileError>(run, path,
                                    "section header table extends past the end of the file");
  }
  // Sections before the first non-zero sh_link get their names now.
  for (InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (s->name != nullptr) continue;
    if (const char* name = lookup_name(reader, s->sh_name)) s->name = dup_text(run, name);
  }
  check_alignments(run, image);
  return image;
}

void copy_contents_from_input(Run& run, const InputFile& file, InputImage& image) {
  for (InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->in_input()) continue;
    auto* copy = static_cast<std::uint8_t*>(alloc_zeroed(run, s->sh_size));
    std::size_t done = 0;
    while (done < s->sh_size) {
      const long long n =
          file.read_at(copy + done, s->sh_size - done, std::uint64_t{s->sh_offset} + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int error = n < 0 ? errno : 0;
        char unnamed[32];
        std::snprintf(unnamed, sizeof unnamed, "[%u]", s->index);
        error_fatal_explained<Diag::SectionReadFailed>(
            run,
            [&] {
              if (error != 0) {
                note("reading it failed: %s", std::strerror(error));
              } else {
                note("the input file ends before it");
              }
            },
            s->name ? s->name : unnamed, image.path);
      }
      done += static_cast<std::size_t>(n);
    }
    s->data = copy;
    s->flags &= ~kSectionInInput;
  }
}

void append_export_sections(Run& run, InputImage& image) {
  image.expstr = make_synthetic(run, kExportNamesSection);
  append_section(image, image.expstr);
  image.expsym = make_synthetic(run, kExportTableSection);
  append_section(image, image.expsym);
}

void close_input(Input& input) {
  elf_reader_reset(input.reader);
  // The tables went with the reader.
  if (input.image == nullptr) return;
  for (InputSection* s = input.image->sections; s != nullptr; s = s->next) {
    if ((s->flags & kSectionLent) != 0) s->data = nullptr;
  }
}

}  // namespace lodmake
