#include "common/elf/elf_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kel/discrete.h"

namespace lodmake {

namespace {

class ElfBinding;
// The binding while it exists (null before the first and after exit).
ElfBinding* current_binding = nullptr;

// The bound library and its entry points; released by its destructor when
// the process exits. It lives in the static of held_binding(), made by the
// first successful binding: after the installation discovery registered the
// release of the common tools library, so that the ELF library goes first.
class ElfBinding {
 public:
  ElfBinding() = default;
  ~ElfBinding() {
    release();
    current_binding = nullptr;
  }
  ElfBinding(const ElfBinding&) = delete;
  ElfBinding& operator=(const ElfBinding&) = delete;

  const ElfApi* api() const { return library_ != nullptr ? &api_ : nullptr; }
  void hold(kel::LibraryHandle* library, const ElfApi& api) {
    release();
    library_ = library;
    api_ = api;
  }
  void release() {
    if (library_ != nullptr) kel::library_close(library_);
    library_ = nullptr;
    api_ = ElfApi{};
  }

 private:
  kel::LibraryHandle* library_ = nullptr;
  ElfApi api_{};
};

ElfBinding& held_binding() {
  static ElfBinding binding;
  current_binding = &binding;
  return binding;
}

template <typename Fn>
bool resolve(kel::LibraryHandle* library, Fn& slot, const char* name) {
  void* address = kel::library_symbol(library, name);
  slot = reinterpret_cast<Fn>(address);
  return address != nullptr;
}

// Resolves the entry points in binding order, stopping at the first missing.
bool resolve_entry_points(kel::LibraryHandle* library, ElfApi& api) {
#define ELF_ENTRY(name, type) \
  if (!resolve(library, api.name, #name)) return false;
#include "common/elf/elf_entry_points.def"
#undef ELF_ENTRY
  return true;
}

}  // namespace

const ElfApi* bound_elf_api() {
  return current_binding != nullptr ? current_binding->api() : nullptr;
}

int bind_elf_library(unsigned install_levels, ElfErrorCallback error_callback,
                     ElfMemberErrorCallback member_error_callback) {
  if (bound_elf_api() != nullptr) return 1;
  kel::LibraryHandle* library = kel::load_installed_library(
      static_cast<int>(install_levels), kel::kSystemDirName, kel::kElfLibraryName);
  if (library == nullptr) return 0;
  ElfApi api{};
  if (!resolve_entry_points(library, api) || api.elf_version(EV_CURRENT) == 0) {
    kel::library_close(library);
    return 0;
  }
  api.error_callback = error_callback;
  api.member_error_callback = member_error_callback;
  held_binding().hold(library, api);
  return 1;
}

void unbind_elf_library() {
  if (current_binding != nullptr) current_binding->release();
}

namespace {

// The outcome of loading `file` (a full path) as the ELF access library, in
// `out`.
void describe_candidate(const char* file, char* out, std::size_t size) {
  kel::LibraryHandle* library = kel::library_open(file, 0);
  if (library == nullptr) {
    // The loader's text names the file on Linux; on Windows it does not, so
    // the file is put before it.
    const char* why = kel::library_error();
    if (why == nullptr) {
      std::snprintf(out, size, "%s: not loaded", file);
    } else if (std::strncmp(why, file, std::strlen(file)) == 0) {
      std::snprintf(out, size, "%s", why);
    } else {
      std::snprintf(out, size, "%s: %s", file, why);
    }
    return;
  }
  for (const char* name : kElfEntryPointNames) {
    if (kel::library_symbol(library, name) == nullptr) {
      std::snprintf(out, size, "%s lacks the entry point %s", file, name);
      kel::library_close(library);
      return;
    }
  }
  auto version =
      reinterpret_cast<decltype(ElfApi::elf_version)>(kel::library_symbol(library, "elf_version"));
  if (version(EV_CURRENT) == 0) {
    std::snprintf(out, size, "%s refuses ELF version %d", file, EV_CURRENT);
  } else {
    std::snprintf(out, size, "%s loads now", file);
  }
  kel::library_close(library);
}

}  // namespace

void describe_binding_failure(unsigned install_levels, char* out, std::size_t size) {
  if (size == 0) return;
  out[0] = '\0';
  char* installed = kel::installed_library_file(static_cast<int>(install_levels),
                                                kel::kSystemDirName, kel::kElfLibraryName);
  if (installed == nullptr) {
    std::snprintf(out, size, "no installation directory is known, so no %s was tried",
                  kel::kElfLibraryName);
    return;
  }
  describe_candidate(installed, out, size);
  std::free(installed);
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

namespace {

// File types whose contents cannot be read by position.
bool refused_file_type(unsigned type) {
#ifdef S_IFSOCK
  if (type == S_IFSOCK) return true;
#endif
  return type == S_IFCHR;
}

}  // namespace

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
    reader.failure_errno = errno;
    if (reader.report_open_failure) {
      reader.error_callback(reader.callback_context, "%s: cannot read file", name);
    }
    return 0;
  }
  // A character device or a socket cannot be read by position: refused
  // before the library reads from it (from /dev/zero it would read zeros
  // forever). Pipes and FIFOs the library refuses itself; the library opens
  // them without waiting for a writer.
  struct stat opened;
  if (fstat(fd, &opened) == 0 && refused_file_type(opened.st_mode & S_IFMT)) {
    reader.failure_file_type = opened.st_mode & S_IFMT;
    reader.error_callback(reader.callback_context, "%s: not a regular file", name);
    api.elf_close(fd);
    return 0;
  }
  Elf* handle = api.elf_begin(fd, ELF_C_READ, nullptr);
  if (handle == nullptr) {
    reader.failure_errno = errno;
    struct stat st;
    if (fstat(fd, &st) == 0) reader.failure_file_type = st.st_mode & S_IFMT;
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
    reader.elf_path = name;
    reader.archive = nullptr;
  }
  reader.fd = fd;
  return 1;
}

}  // namespace lodmake
