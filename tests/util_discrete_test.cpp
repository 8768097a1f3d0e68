// Run-time library loading and installation discovery.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "kel/discrete.h"
#include "kel/kel_table.h"

namespace {

namespace fs = std::filesystem;

// Every test starts with KEL_DSP unset and nothing discovered, and puts the
// caller's KEL_DSP back afterwards.
class Discrete : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("KEL_DSP")) saved_ = v;
    unsetenv("KEL_DSP");
    kel::discrete_reset_for_tests();
  }
  void TearDown() override {
    kel::discrete_reset_for_tests();
    if (saved_) {
      setenv("KEL_DSP", saved_->c_str(), 1);
    } else {
      unsetenv("KEL_DSP");
    }
  }
  static std::string str(const char* text) { return text ? text : "<none>"; }
  std::optional<std::string> saved_;
};

// The installation that the build tree forms: the test programs sit one
// level below it.
fs::path build_tree() {
  return fs::canonical("/proc/self/exe").parent_path().parent_path();
}
bool have_common_library() {
  return fs::exists(build_tree() / "System" / kel::kCommonLibraryName);
}
// The full path of the C library's libm, which every test program can load.
std::string libm_path() {
  void* m = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
  if (m == nullptr) return {};
  Dl_info info{};
  const bool found = dladdr(dlsym(m, "cos"), &info) != 0 && info.dli_fname != nullptr;
  std::string path = found ? info.dli_fname : "";
  dlclose(m);
  return path;
}

TEST_F(Discrete, ExePathIsThisProgram) {
  const char* path = kel::exe_path();
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path[0], '/');
  EXPECT_EQ(fs::path(path).filename(), "util_discrete_test");
  EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
}

TEST_F(Discrete, EnvironmentDirectoryIsNormalisedAndResolved) {
  struct Case {
    const char* value;
    const char* dir;
  };
  const Case cases[] = {
      {"/opt//tc/dsp/", "/opt/tc/dsp"},
      {"/opt/tc/../tc2/./dsp", "/opt/tc2/dsp"},
      {"//opt/tc", "/opt/tc"},
      {"tc//dsp/", "./tc/dsp"},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    kel::discrete_reset_for_tests();
    setenv("KEL_DSP", c.value, 1);
    EXPECT_EQ(str(kel::find_install_dir(0, kel::kInstallLibrary)), c.dir) << c.value;
  }
}

TEST_F(Discrete, DirectoryIsCachedUntilRefreshed) {
  setenv("KEL_DSP", "/first", 1);
  const char* first = kel::find_install_dir(0, kel::kInstallLibrary);
  EXPECT_EQ(str(first), "/first");
  setenv("KEL_DSP", "/second", 1);
  const char* again = kel::find_install_dir(0, kel::kInstallLibrary);
  EXPECT_EQ(again, first);
  EXPECT_EQ(str(again), "/first");
  unsetenv("KEL_DSP");  // the cache does not consult the environment at all
  EXPECT_EQ(str(kel::find_install_dir(0, kel::kInstallLibrary | kel::kInstallNoCommon)), "/first");
  setenv("KEL_DSP", "/second", 1);
  EXPECT_EQ(str(kel::find_install_dir(0, kel::kInstallRefresh | kel::kInstallNoCommon)), "/second");
}

TEST_F(Discrete, EmptyOrUnsetEnvironmentWithoutCommonLibraryFindsNothing) {
  EXPECT_EQ(kel::find_install_dir(0, kel::kInstallNoCommon | kel::kInstallLibrary), nullptr);
  setenv("KEL_DSP", "", 1);
  EXPECT_EQ(kel::find_install_dir(0, kel::kInstallNoCommon | kel::kInstallLibrary), nullptr);
  EXPECT_EQ(kel::find_install_dir(0, kel::kInstallNoCommon | kel::kInstallEnvLast), nullptr);
  // Consulted last, it still counts.
  setenv("KEL_DSP", "/late", 1);
  EXPECT_EQ(str(kel::find_install_dir(0, kel::kInstallNoCommon | kel::kInstallEnvLast)), "/late");
}

TEST_F(Discrete, OverlongDirectoryIsRefused) {
  const std::string longest = "/" + std::string(4094, 'd');  // 4095 characters fit
  const std::string too_long = longest + "d";
  setenv("KEL_DSP", too_long.c_str(), 1);
  EXPECT_EQ(kel::find_install_dir(0, kel::kInstallNoCommon), nullptr);
  setenv("KEL_DSP", longest.c_str(), 1);
  EXPECT_EQ(str(kel::find_install_dir(0, kel::kInstallNoCommon)), longest);
}

TEST_F(Discrete, SymbolsAreCachedPerLibrary) {
  const std::string libm = libm_path();
  ASSERT_EQ(libm.front(), '/') << libm;
  kel::LibraryHandle* h = kel::library_open(libm.c_str(), 0);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->module, nullptr);
  EXPECT_EQ(str(h->file_name), libm);
  EXPECT_EQ(h->symbols->bucket_bits, 5);

  void* cos_address = kel::library_symbol(h, "cos");
  ASSERT_NE(cos_address, nullptr);
  EXPECT_EQ(cos_address, dlsym(h->module, "cos"));
  EXPECT_EQ(h->symbols->entry_count, 1);
  EXPECT_EQ(kel::library_symbol(h, "cos"), cos_address);
  EXPECT_EQ(h->symbols->entry_count, 1);

  // A second lookup answers from the cache, not from the platform.
  int stand_in = 0;
  kel::kel_table_put(h->symbols, "cos", &stand_in);
  EXPECT_EQ(kel::library_symbol(h, "cos"), &stand_in);

  // A missing entry point is cached as none and asked again each time.
  EXPECT_EQ(kel::library_symbol(h, "no_such_entry_point_here"), nullptr);
  EXPECT_EQ(h->symbols->entry_count, 2);
  EXPECT_EQ(kel::library_symbol(h, "no_such_entry_point_here"), nullptr);
  EXPECT_EQ(h->symbols->entry_count, 2);
  kel::library_close(h);
}

TEST_F(Discrete, LazyLibrariesLoadAtFirstLookup) {
  const std::string libm = libm_path();
  ASSERT_EQ(libm.front(), '/') << libm;
  kel::LibraryHandle* h = kel::library_open(libm.c_str(), kel::kLibraryLazy);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->module, nullptr);
  EXPECT_NE(kel::library_symbol(h, "sin"), nullptr);
  EXPECT_NE(h->module, nullptr);
  kel::library_close(h);

  kel::LibraryHandle* missing =
      kel::library_open("/nonexistent/libno-such-library.so", kel::kLibraryLazy);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(kel::library_symbol(missing, "sin"), nullptr);
  EXPECT_EQ(missing->module, nullptr);
  EXPECT_EQ(kel::library_symbol(missing, "sin"), nullptr);
  kel::library_close(missing);

  EXPECT_EQ(kel::library_open("/nonexistent/libno-such-library.so", 0), nullptr);
}

// A name without a directory part would be searched for along the library
// path (and the current directory, through an empty entry): it is refused,
// even for a library the system would find, and the loader's pending error
// of an earlier failure is not given as its reason.
TEST_F(Discrete, NameWithoutDirectoryIsNeverLoaded) {
  for (const char* name : {"libm.so.6", "libno-such-library.so"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(kel::library_open("/nonexistent/libno-such-library.so", 0), nullptr);
    EXPECT_EQ(kel::library_open(name, 0), nullptr);
    EXPECT_EQ(kel::library_error(), nullptr);
    kel::LibraryHandle* lazy = kel::library_open(name, kel::kLibraryLazy);
    ASSERT_NE(lazy, nullptr);
    EXPECT_EQ(kel::library_symbol(lazy, "cos"), nullptr);
    EXPECT_EQ(lazy->module, nullptr);
    kel::library_close(lazy);
  }
  // With a directory part, a relative name is the caller's explicit choice.
  const std::string libm = libm_path();
  const std::string relative = "." + libm;  // from "/", the same file
  const std::string cwd = fs::current_path().string();
  ASSERT_EQ(chdir("/"), 0);
  kel::LibraryHandle* h = kel::library_open(relative.c_str(), 0);
  EXPECT_NE(h, nullptr) << relative;
  kel::library_close(h);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST_F(Discrete, InstalledLibraryComesFromTheSystemDirOnly) {
  // An installation whose System directory holds a copy of libm.
  const std::string libm = libm_path();
  ASSERT_EQ(libm.front(), '/') << libm;
  char pattern[] = "/tmp/util_discrete_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  fs::create_directories(root / "System");
  fs::copy_file(libm, root / "System" / "libcopied.so");

  const std::string messy = root.string() + "//./";
  setenv("KEL_DSP", messy.c_str(), 1);
  kel::LibraryHandle* h = kel::load_installed_library(0, kel::kSystemDirName, "libcopied.so");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(str(h->file_name), (root / "System" / "libcopied.so").string());
  EXPECT_NE(kel::library_symbol(h, "cos"), nullptr);
  kel::library_close(h);

  // Not in the installation: nothing, though the system would find the name.
  EXPECT_EQ(kel::load_installed_library(0, kel::kSystemDirName, "libm.so.6"), nullptr);
  EXPECT_EQ(kel::load_installed_library(0, kel::kSystemDirName, "libno-such-library.so"), nullptr);
  fs::remove_all(root);
}

TEST_F(Discrete, BindingWithoutAnyCommonLibraryFails) {
  // 86 levels are allowed; nothing is found there, and no other place is tried.
  EXPECT_EQ(kel::bind_common_library(86), 0);
  // With an installation directory known, its System directory is the only place.
  setenv("KEL_DSP", "/nonexistent/installation", 1);
  ASSERT_NE(kel::find_install_dir(0, kel::kInstallLibrary), nullptr);
  EXPECT_EQ(kel::bind_common_library(0), 0);
}

using DiscreteDeathTest = Discrete;

TEST_F(DiscreteDeathTest, MoreThan86LevelsIsAnInternalFault) {
  EXPECT_EXIT(kel::bind_common_library(87), ::testing::KilledBySignal(SIGABRT),
              "^Uncaught exception Assertion failed raised at "
              ".*discrete\\.cpp:[0-9]+\naborting\\.\\.\\.\n$");
}

TEST_F(DiscreteDeathTest, MissingCommonLibraryEndsTheRunWith255) {
  // No System directory beside the test program, KEL_DSP set but empty.
  ASSERT_FALSE(fs::exists(fs::canonical("/proc/self/exe").parent_path() / "System"));
  setenv("KEL_DSP", "", 1);
  EXPECT_EXIT(
      kel::find_install_dir(0, kel::kInstallLibrary), ::testing::ExitedWithCode(255),
      "^Internal Compiler Error: Failed to Initialize VexoCommon\\. Please report this fault\\."
      "via vexocommon_install_path\n$");
}

TEST_F(Discrete, CommonLibraryBesideTheExecutableGivesTheInstallation) {
  if (!have_common_library()) GTEST_SKIP() << "System/" << kel::kCommonLibraryName << " not built";
  ::testing::internal::CaptureStderr();
  const char* dir = kel::find_install_dir(1, kel::kInstallLibrary);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");  // versions match: no warning
  EXPECT_EQ(str(dir), build_tree().string());
  EXPECT_EQ(kel::bind_common_library(1), 1);  // already bound

  char* reported = kel::common_install_path(1);
  ASSERT_NE(reported, nullptr);
  EXPECT_EQ(std::string(reported), build_tree().string());
  std::free(reported);

  kel::LibraryHandle* h =
      kel::load_installed_library(1, kel::kSystemDirName, kel::kCommonLibraryName);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(str(h->file_name), (build_tree() / "System" / kel::kCommonLibraryName).string());
  kel::library_close(h);

  kel::release_common_library();
  EXPECT_EQ(kel::bind_common_library(1), 1);  // binds afresh after a release
}

TEST_F(Discrete, CommonLibraryFoundThroughEnvironmentAfterOtherPlacesFail) {
  if (!have_common_library()) GTEST_SKIP() << "System/" << kel::kCommonLibraryName << " not built";
  // Level 0 looks beside the test program, where there is none; KEL_DSP then
  // names the installation.
  setenv("KEL_DSP", build_tree().c_str(), 1);
  EXPECT_EQ(kel::bind_common_library(0), 1);
  EXPECT_EQ(str(kel::find_install_dir(0, kel::kInstallLibrary)), build_tree().string());
}

}  // namespace
