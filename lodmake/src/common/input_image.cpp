#include "input_image.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "alloc.h"
#include "elf_reader.h"
#include "elf_records.h"
#include "error_handling.h"
#include "exports.h"
#include "requests.h"

namespace {

constexpr std::uint32_t kUnitWidthAttribute = 19;

// The contents copies of the file being loaded share one block, sized
// before the first section is read.
BulkArena contents_arena;

int open_input(const char* path) {
  current_reader = elf_reader_create(true, 0, report_elf_error, report_elf_member_error);
  return elf_reader_open(path, current_reader);
}

void close_input() {
  elf_reader_reset(current_reader);
}

char* copy_name(const char* name) {
  return static_cast<char*>(dup_bytes(name, std::strlen(name) + 1));
}

const char* lookup_name(std::uint32_t offset) {
  if (current_reader->name_table == 0) return nullptr;
  return current_reader->api->elf_strptr(current_reader->elf, current_reader->name_table, offset);
}

// Section types whose headers are kept without a contents copy.
bool header_only_type(std::uint32_t type) {
  switch (type) {
    case 5:
    case 6:
    case 7:
    case 8:
    case 10:
    case 11:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 0x70000000:
    case 0x70000001:
    case 0x70000002:
    case 0x70000003:
      return true;
    default:
      return false;
  }
}

// Copies the contents of a section. The first data descriptor must cover the
// whole section: every later step reads sh_size bytes of the copy.
void copy_contents(InputSection& section, Elf_Scn* scn) {
  if (section.sh_size == 0) return;
  const ElfApi& api = *current_reader->api;
  Elf_Data* data = api.elf_getdata(scn, nullptr);
  if (data == nullptr || data->d_size < section.sh_size || data->d_buf == nullptr) {
    char unnamed[32];
    std::snprintf(unnamed, sizeof unnamed, "[%u]", section.index);
    error_fatal(lm0012, section.name ? section.name : unnamed, current_reader->elf_path);
  }
  section.data =
      static_cast<std::uint8_t*>(dup_bytes_from(contents_arena, data->d_buf, section.sh_size));
}

// Whether a section of this type gets a contents copy.
bool copied_type(std::uint32_t type) {
  return type == SHT_PROGBITS_ || type == SHT_SYMTAB_ || type == SHT_STRTAB_ || type == SHT_RELA_;
}

// Reserves the block for the contents copies: room for every section whose
// contents lie within the file (no other can be copied). Headers the library
// refuses are left to the reading proper, which reports them.
void reserve_contents(const ElfApi& api) {
  struct stat st;
  if (fstat(current_reader->fd, &st) != 0 || st.st_size <= 0) {
    contents_arena = BulkArena{};
    return;
  }
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t total = 0;
  for (Elf_Scn* scn = api.elf_nextscn(current_reader->elf, nullptr); scn != nullptr;
       scn = api.elf_nextscn(current_reader->elf, scn)) {
    const Elf32_Shdr* header = api.elf32_getshdr(scn);
    if (header == nullptr || !copied_type(header->sh_type) || header->sh_size == 0) continue;
    if (std::uint64_t{header->sh_offset} + header->sh_size > file_size) continue;
    total += (std::uint64_t{header->sh_size} + 15) & ~std::uint64_t{15};
  }
  bulk_arena_reserve(contents_arena, total <= SIZE_MAX ? static_cast<std::size_t>(total) : 0);
}

void read_section(InputImage& image, Elf_Scn* scn) {
  const ElfApi& api = *current_reader->api;
  const Elf32_Shdr* header = api.elf32_getshdr(scn);
  if (header == nullptr) error_fatal(lm0010, image.path, api.elf_errmsg(-1));

  if (current_reader->name_table == 0 && header->sh_link != 0) {
    current_reader->name_table = header->sh_link;
  }
  const char* name = lookup_name(header->sh_name);

  auto* section = static_cast<InputSection*>(alloc_zeroed(sizeof(InputSection)));
  section->index = ++image.loaded_count;
  if (name != nullptr) section->name = copy_name(name);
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
  section->unit_bits = api.elf_getscnintattr(current_reader->elf, scn, kUnitWidthAttribute);
  append_section(image, section);

  switch (section->sh_type) {
    case SHT_PROGBITS_:
      copy_contents(*section, scn);
      break;
    case SHT_SYMTAB_:
      error_check(section->sh_entsize == kSymbolSize, lm0034);
      image.symtab = section;
      copy_contents(*section, scn);
      break;
    case SHT_STRTAB_:
      image.strtab = section;
      copy_contents(*section, scn);
      break;
    case SHT_RELA_:
      error_check(section->sh_entsize == kRelaSize, lm0020);
      copy_contents(*section, scn);
      break;
    default:
      error_check(header_only_type(section->sh_type), lm0046);
      break;
  }
}

InputSection* make_synthetic(const char* name) {
  auto* section = static_cast<InputSection*>(alloc_zeroed(sizeof(InputSection)));
  section->flags = kSectionSynthetic;
  section->name = const_cast<char*>(name);
  return section;
}

}  // namespace

void append_section(InputImage& image, InputSection* section) {
  if (image.last != nullptr) {
    image.last->next = section;
  } else {
    image.sections = section;
  }
  image.last = section;
  if (section->index != 0) {
    // Sections are numbered in the order they are read.
    image.by_number.push_back(section);
  }
}

InputSection* find_section(const InputImage& image, std::uint32_t number) {
  if (number == 0 || number > image.by_number.size()) error_fatal(lm0045);
  return image.by_number[number - 1];
}

InputImage* load_input(const char* path) {
  auto* image = new (alloc_zeroed(sizeof(InputImage))) InputImage{};

  if (!open_input(path)) error_fatal(lm0006, path);
  const ElfApi& api = *current_reader->api;
  const Elf32_Ehdr* header = current_reader->elf ? api.elf32_getehdr(current_reader->elf) : nullptr;
  if (header == nullptr || header->e_type != ET_DYN) error_fatal(lm0050, path);

  image->path = path;
  image->machine = header->e_machine;
  const std::uint32_t declared_sections = header->e_shnum;
  reserve_contents(api);

  for (Elf_Scn* scn = api.elf_nextscn(current_reader->elf, nullptr); scn != nullptr;
       scn = api.elf_nextscn(current_reader->elf, scn)) {
    read_section(*image, scn);
  }
  // The library shows no sections at all when the header table does not fit
  // in the file; a header that declares sections must then be refused, not
  // converted into an empty module.
  if (declared_sections > 1 && image->loaded_count == 0) {
    error_fatal(lm0010, path, "section header table extends past the end of the file");
  }
  // Sections before the first non-zero sh_link get their names now.
  for (InputSection* s = image->sections; s != nullptr; s = s->next) {
    if (s->name != nullptr) continue;
    if (const char* name = lookup_name(s->sh_name)) s->name = copy_name(name);
  }

  if (export_count != 0) {
    resolve_exports(*image, export_requests);
    image->expstr = make_synthetic(".expstr");
    append_section(*image, image->expstr);
    image->expsym = make_synthetic(".expsym");
    append_section(*image, image->expsym);
  }
  close_input();
  return image;
}
