// The test helpers on Windows: scratch directories (what both platforms
// share is test_support.cpp). Running the tools as a user would is tested on
// Windows by scripts/test-windows.sh instead.
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "test_support.h"

namespace testing_support {

TempDir::TempDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "lodmake-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount64() + attempt);
    std::error_code ec;
    if (std::filesystem::create_directory(base / name, ec)) {
      path_ = (base / name).string();
      return;
    }
  }
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace testing_support
