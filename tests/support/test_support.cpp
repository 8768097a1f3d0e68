// The test helpers that are the same on every platform: files, directory
// listings and report lines. Running programs and scratch directories are in
// test_support_posix.cpp and test_support_windows.cpp.
#include "test_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace testing_support {

// Gives the tests whole-file access in binary mode, a sorted directory listing and the exact text
// of a report line to compare with a tool's standard error. The check for leftover temporary files
// is built on the listing.
bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  // A file that cannot be opened gives an empty vector, just like an empty file, so a test that
  // cares must check file_exists too.
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

bool file_exists(const std::string& path) {
  // The error_code overload turns a failed lookup into false instead of an exception.
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::vector<std::string> directory_entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool temporary_file_present(const std::string& dir) {
  for (const std::string& name : directory_entries(dir)) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (name.rfind(".lodmake-", 0) == 0) return true;
  }
  return false;
}

std::string report(const std::string& identifier, const std::string& severity,
                   const std::string& message) {
  return "lodmake: " + identifier + ": " + severity + ": " + message + "\n";
}

}  // namespace testing_support
