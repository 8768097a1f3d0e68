#include "elf_reader.h"

#include <cstdarg>
#include <cstdio>

#include "error_handling.h"
#include "kel/discrete.h"

ElfApi elf_api = {};
ElfReader* current_reader = nullptr;

// clang-format off
const char* const kElfEntryPointNames[17] = {
    "elf_begin",     "elf_next",      "elf_end",         "elf_open",      "elf_close",
    "elf_version",   "elf_kind",      "elf32_getehdr",   "elf32_getshdr", "elf_getarhdr",
    "elf_getdata",   "elf_getscn",    "elf_nextscn",     "elf_strptr",    "elf_errmsg",
    "elf_errno",     "elf_getscnintattr",
};
// clang-format on

namespace {

kel::LibraryHandle* elf_library = nullptr;
ElfReader reader_object;

// Messages from the reading layer are formatted here; longer ones are cut.
char message_buffer[2048];

template <typename Fn>
bool resolve(kel::LibraryHandle* library, Fn& slot, int index) {
  void* address = kel::library_symbol(library, kElfEntryPointNames[index]);
  slot = reinterpret_cast<Fn>(address);
  return address != nullptr;
}

// Resolves the 17 entry points in slot order, stopping at the first missing.
bool resolve_entry_points(kel::LibraryHandle* library) {
  ElfApi& a = elf_api;
  return resolve(library, a.elf_begin, 0) && resolve(library, a.elf_next, 1) &&
         resolve(library, a.elf_end, 2) && resolve(library, a.elf_open, 3) &&
         resolve(library, a.elf_close, 4) && resolve(library, a.elf_version, 5) &&
         resolve(library, a.elf_kind, 6) && resolve(library, a.elf32_getehdr, 7) &&
         resolve(library, a.elf32_getshdr, 8) && resolve(library, a.elf_getarhdr, 9) &&
         resolve(library, a.elf_getdata, 10) && resolve(library, a.elf_getscn, 11) &&
         resolve(library, a.elf_nextscn, 12) && resolve(library, a.elf_strptr, 13) &&
         resolve(library, a.elf_errmsg, 14) && resolve(library, a.elf_errno, 15) &&
         resolve(library, a.elf_getscnintattr, 16);
}

}  // namespace

bool elf_library_bound() {
  return elf_library != nullptr;
}

int bind_elf_library(unsigned install_levels, ElfErrorCallback error_callback,
                     ElfMemberErrorCallback member_error_callback) {
  if (elf_library != nullptr) return 1;
  elf_library = kel::load_installed_library(static_cast<int>(install_levels), kel::kSystemDirName,
                                            kel::kElfLibraryName);
  if (elf_library == nullptr) return 0;

  if (resolve_entry_points(elf_library) && elf_api.elf_version(EV_CURRENT) != 0) {
    elf_api.error_callback = error_callback;
    elf_api.member_error_callback = member_error_callback;
    kel::register_exit_routine(unbind_elf_library);
    return 1;
  }
  elf_api = ElfApi{};
  kel::library_close(elf_library);
  elf_library = nullptr;
  return 0;
}

void unbind_elf_library() {
  elf_api = ElfApi{};
  if (elf_library != nullptr) {
    kel::library_close(elf_library);
    elf_library = nullptr;
  }
}

ElfReader* elf_reader_create(bool report_open_failure, unsigned install_levels,
                             ElfErrorCallback error_callback,
                             ElfMemberErrorCallback member_error_callback) {
  reader_object = ElfReader{};
  reader_object.api = &elf_api;
  reader_object.fd = -1;
  reader_object.report_open_failure = report_open_failure;
  reader_object.install_levels = install_levels;
  reader_object.error_callback = error_callback;
  reader_object.member_error_callback = member_error_callback;
  return &reader_object;
}

ElfReader* elf_reader_reset(ElfReader* reader) {
  ElfApi& api = *reader->api;
  if (reader->archive != nullptr) api.elf_end(reader->archive);
  if (reader->elf != nullptr) api.elf_end(reader->elf);
  if (reader->fd != -1) api.elf_close(reader->fd);
  ElfReader kept = *reader;
  *reader = ElfReader{};
  reader->api = kept.api;
  reader->report_open_failure = kept.report_open_failure;
  reader->install_levels = kept.install_levels;
  reader->error_callback = kept.error_callback;
  reader->member_error_callback = kept.member_error_callback;
  reader->fd = -1;
  return reader;
}

int elf_reader_open(const char* name, ElfReader* reader) {
  if (!bind_elf_library(reader->install_levels, reader->error_callback,
                        reader->member_error_callback)) {
    elf_reader_reset(reader);
    return 0;
  }
  if (reader->fd != -1) elf_reader_reset(reader);

  ElfApi& api = *reader->api;
  const int fd = api.elf_open(name, 0x8000, 511);
  if (fd == -1) {
    if (reader->report_open_failure) reader->error_callback("%s: cannot read file", name);
    return 0;
  }
  Elf* handle = api.elf_begin(fd, ELF_C_READ, nullptr);
  if (handle == nullptr) {
    reader->error_callback("%s: %s", name, api.elf_errmsg(api.elf_errno()));
    api.elf_close(fd);
    return 0;
  }
  if (api.elf_kind(handle) == ELF_K_AR) {
    reader->archive = handle;
    reader->archive_path = name;
    reader->elf = nullptr;
    reader->elf_path = nullptr;
  } else {
    reader->elf = handle;
    reader->elf_path = name;
    reader->archive = nullptr;
    reader->archive_path = nullptr;
  }
  reader->fd = fd;
  return 1;
}

void report_elf_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(message_buffer, sizeof message_buffer, format, args);
  va_end(args);
  error_fatal(lm0009, message_buffer);
}

void report_elf_member_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list text_args;
  va_copy(text_args, args);
  const char* archive = va_arg(args, const char*);
  const char* file = va_arg(args, const char*);
  va_end(args);
  // The format consumes the whole list, the archive name first.
  std::vsnprintf(message_buffer, sizeof message_buffer, format, text_args);
  va_end(text_args);
  if (archive != nullptr) error_fatal(lm0011, archive, file, message_buffer);
  error_fatal(lm0010, file, message_buffer);
}
