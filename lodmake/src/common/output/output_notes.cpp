#include "common/output/output_notes.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace lodmake {

namespace {

namespace fs = std::filesystem;

// Names are UTF-8 text on every platform.
fs::path as_path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string as_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool present(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::status(path, ignored));
}

// "directory D", or "the current directory" for a name without one.
std::string directory_text(const fs::path& directory) {
  return directory.empty() ? std::string("the current directory")
                           : "directory " + as_text(directory);
}

// The outermost directory on the way to `path` that does not exist; empty
// when every one does.
fs::path first_missing_directory(const fs::path& path) {
  fs::path missing;
  for (fs::path p = path.parent_path(); !p.empty() && !present(p); p = p.parent_path()) {
    missing = p;
    if (p == p.parent_path()) break;
  }
  return missing;
}

// The nearest name on the way to `path` that exists but is no directory;
// empty when there is none.
fs::path file_in_the_way(const fs::path& path) {
  for (fs::path p = path.parent_path(); !p.empty(); p = p.parent_path()) {
    std::error_code ignored;
    const fs::file_status status = fs::status(p, ignored);
    if (fs::exists(status)) return fs::is_directory(status) ? fs::path() : p;
    if (p == p.parent_path()) break;
  }
  return {};
}

// The directory on the way to `path` that the user may not look into (the
// nearest one that can be examined, when `path` cannot be for lack of
// permission); empty when `path` can be examined or is simply missing.
fs::path closed_directory(const fs::path& path) {
  const auto refused = [](const fs::path& name) {
    std::error_code error;
    static_cast<void>(fs::status(name, error));
    return error == std::errc::permission_denied;
  };
  if (!refused(path)) return {};
  for (fs::path p = path.parent_path(); !p.empty(); p = p.parent_path()) {
    if (!refused(p)) return p;
    if (p == p.parent_path()) break;
  }
  return {};
}

// What is at fault, without the system's reason; empty when nothing more
// than the output's own name can be told.
std::string detail(const std::string& name, int error, OutputStep step) {
  const fs::path path = as_path(name);
  const fs::path directory = path.parent_path();
  const bool creating =
      step == OutputStep::create_beside || (step == OutputStep::open && !present(path));
  switch (error) {
    case ENOENT: {
      const fs::path missing = first_missing_directory(path);
      if (!missing.empty()) return directory_text(missing) + " does not exist";
      if (step == OutputStep::create_beside) {
        return directory_text(directory) + " takes no new files";
      }
      return {};
    }
    case ENOTDIR: {
      const fs::path file = file_in_the_way(path);
      return file.empty() ? std::string() : as_text(file) + " is not a directory";
    }
    case EACCES:
    case EPERM:
      if (const fs::path closed = closed_directory(path); !closed.empty()) {
        return "this user may not look into " + directory_text(closed);
      }
      if (creating) return "this user may not create files in " + directory_text(directory);
      return "this user may not write " + name;
    case EISDIR:
      return name + " is a directory; the output must name a file";
    case EROFS:
      return (creating ? directory_text(directory) : name) + " is on a read-only file system";
    case ENOSPC:
      if (creating)
        return "the file system of " + directory_text(directory) + " has no room for a new file";
      return "nothing more could be written to " + name;
#ifdef EDQUOT
    case EDQUOT:
      return "this user's quota on the file system that holds " + name + " is used up";
#endif
    case EFBIG:
      return name + " may not grow to the size of the module (a limit on file sizes)";
    default:
      return {};
  }
}

}  // namespace

std::string describe_output_failure(const char* path, int error, OutputStep step) {
  const std::string reason = std::strerror(error);
  const std::string at_fault = detail(path, error, step);
  if (!at_fault.empty()) return reason + ": " + at_fault;
  // The report of the temporary file gives the reason itself.
  return step == OutputStep::create_beside ? std::string() : reason;
}

}  // namespace lodmake
