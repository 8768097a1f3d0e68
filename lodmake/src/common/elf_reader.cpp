/*
 * Loads the ELF access library at run time and opens the input through it. The first open binds
 * the library: its entry points are resolved into one process-wide table that an opened reader
 * points to, and an exit routine releases it. A reader must be set up by elf_reader_create before
 * its first open. Opening again closes what the reader still held, and a reset closes the file but
 * keeps the settings for the next open.
 */
#include "elf_reader.h"

#include "kel/discrete.h"

namespace lodmake {

namespace {

// The bound library. A single pointer, because the exit-time routine that
// unbinds it has no context of its own.
struct ElfBinding {
  kel::LibraryHandle* library;
  ElfApi api;
};
ElfBinding* binding = nullptr;

template <typename Fn>
bool resolve(kel::LibraryHandle* library, Fn& slot, const char* name) {
  void* address = kel::library_symbol(library, name);
  slot = reinterpret_cast<Fn>(address);
  return address != nullptr;
}

// Resolves the entry points in binding order, stopping at the first missing.
bool resolve_entry_points(kel::LibraryHandle* library, ElfApi& api) {
// Each list entry expands to its own early return, so the slots after a missing entry point stay
// null.
#define ELF_ENTRY(name, type) \
  if (!resolve(library, api.name, #name)) return false;
#include "elf_entry_points.def"
#undef ELF_ENTRY
  return true;
}

}  // namespace

const ElfApi* bound_elf_api() {
  return binding != nullptr ? &binding->api : nullptr;
}

int bind_elf_library(unsigned install_levels, ElfErrorCallback error_callback,
                     ElfMemberErrorCallback member_error_callback) {
  // Once bound, the arguments are ignored: the table keeps the callbacks of the call that bound
  // it.
  if (binding != nullptr) return 1;
  kel::LibraryHandle* library = kel::load_installed_library(
      static_cast<int>(install_levels), kel::kSystemDirName, kel::kElfLibraryName);
  if (library == nullptr) return 0;

  auto* bound = new ElfBinding{library, ElfApi{}};
  // libelf requires elf_version before elf_begin; it returns EV_NONE, which is 0, when the library
  // does not support the version these headers were built for.
  if (resolve_entry_points(library, bound->api) && bound->api.elf_version(EV_CURRENT) != 0) {
    bound->api.error_callback = error_callback;
    bound->api.member_error_callback = member_error_callback;
    // Set only when the table is complete, so after a failure the pointer is still null and the
    // next call tries the loading again.
    binding = bound;
    kel::register_exit_routine(unbind_elf_library);
    return 1;
  }
  delete bound;
  kel::library_close(library);
  return 0;
}

void unbind_elf_library() {
  if (binding == nullptr) return;
  kel::library_close(binding->library);
  delete binding;
  binding = nullptr;
}

void elf_reader_create(ElfReader& reader, bool report_open_failure, unsigned install_levels,
                       ElfErrorCallback error_callback,
                       ElfMemberErrorCallback member_error_callback, void* callback_context) {
  reader = ElfReader{};
  reader.fd = -1;
  reader.report_open_failure = report_open_failure;
  reader.install_levels = install_levels;
  reader.error_callback = error_callback;
  reader.member_error_callback = member_error_callback;
  reader.callback_context = callback_context;
}

void elf_reader_reset(ElfReader& reader) {
  // The api pointer is null until an open has bound the library, and until then there is no handle
  // to release. The handles are ended before the descriptor they read from is closed.
  if (reader.api != nullptr) {
    const ElfApi& api = *reader.api;
    if (reader.archive != nullptr) api.elf_end(reader.archive);
    if (reader.elf != nullptr) api.elf_end(reader.elf);
    if (reader.fd != -1) api.elf_close(reader.fd);
  }
  ElfReader kept = reader;
  reader = ElfReader{};
  reader.api = kept.api;
  reader.report_open_failure = kept.report_open_failure;
  reader.install_levels = kept.install_levels;
  reader.error_callback = kept.error_callback;
  reader.member_error_callback = kept.member_error_callback;
  reader.callback_context = kept.callback_context;
  reader.fd = -1;
}

int elf_reader_open(const char* name, ElfReader& reader) {
  if (!bind_elf_library(reader.install_levels, reader.error_callback,
                        reader.member_error_callback)) {
    elf_reader_reset(reader);
    return 0;
  }
  if (reader.fd != -1) elf_reader_reset(reader);
  const ElfApi* bound = bound_elf_api();
  if (bound == nullptr) return 0;  // bound above: never the case
  reader.api = bound;

  const ElfApi& api = *bound;
  // The mode is ignored: the library opens read-only, close-on-exec.
  constexpr int kNoTranslation = 0x8000;
  constexpr int kAnyMode = 0777;
  const int fd = api.elf_open(name, kNoTranslation, kAnyMode);
  if (fd == -1) {
    if (reader.report_open_failure) {
      reader.error_callback(reader.callback_context, "%s: cannot read file", name);
    }
    return 0;
  }
  Elf* handle = api.elf_begin(fd, ELF_C_READ, nullptr);
  // Reported whatever report_open_failure says, since that flag covers only a file that cannot be
  // opened. The descriptor is not yet stored in the reader, so it has to be closed here.
  if (handle == nullptr) {
    reader.error_callback(reader.callback_context, "%s: %s", name, api.elf_errmsg(api.elf_errno()));
    api.elf_close(fd);
    return 0;
  }
  if (api.elf_kind(handle) == ELF_K_AR) {
    reader.archive = handle;
    reader.elf = nullptr;
    reader.elf_path = nullptr;
  } else {
    reader.elf = handle;
    // The pointer is kept, not the text, so the caller's name must live as long as the reader uses
    // it.
    reader.elf_path = name;
    reader.archive = nullptr;
  }
  reader.fd = fd;
  return 1;
}

}  // namespace lodmake
