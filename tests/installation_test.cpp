// Where the built tool finds its installation and the run-time libraries
// in it: from any directory, through KEL_DSP in its spellings, through a
// symbolic link, never through the library search path, and what happens
// when the library lacks its extensions or there is no installation at all.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "elf_writer.h"
#include "sanitizers.h"
#include "test_support.h"

using testing_support::report;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

// A valid TALVE input in a scratch directory; each test converts it with
// the tool (or a link to it, or a copy of it) under its own environment.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    elfgen::ElfBuilder b(elfgen::kMachineTalve);
    b.add_progbits(".text", std::vector<std::uint8_t>(12, 0x11), 48,
                   SHF_ALLOC | SHF_EXECINSTR | elfgen::unit_flags(48));
    b.add_symtab(b.add_strtab());
    ASSERT_TRUE(b.write(input));
  }
  RunResult convert(const RunOptions& options) {
    return testing_support::run(LODMAKE_BIN, {input}, options);
  }

  TempDir dir;
  std::string input = dir.file("in.elf");
};

}  // namespace

TEST_F(InstallTest, FromAnyDirectoryWithoutKelDsp) {
  RunOptions o;
  o.env["KEL_DSP"] = std::nullopt;
  o.cwd = "/";
  RunResult r = convert(o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_F(InstallTest, KelDspForms) {
  const std::string build = BUILD_DIR;
  for (const std::string& value : {build, build + "//", build + "/.//", std::string("")}) {
    RunOptions o;
    o.env["KEL_DSP"] = value;
    o.cwd = dir.path();
    RunResult r = convert(o);
    EXPECT_EQ(r.status, 0) << value << r.err;
  }
}

TEST_F(InstallTest, LibraryWithoutItsExtensionsIsNotUsed) {
  // The test library lacks elf_getscnintattr; an installation without
  // System/ has no library at all. The report blames the input; the note
  // names the one library file tried, by its full path, and what it lacked.
  struct Case {
    std::string install;
    std::string first_try;
  };
  const std::string noattr = std::string(BUILD_DIR) + "/noattr";
  const std::vector<Case> cases = {
      {noattr, noattr + "/System/libelf.so lacks the entry point elf_getscnintattr"},
      {dir.path(), dir.path() + "/System/libelf.so: cannot open shared object file: No such file "
                                "or directory"},
  };
  for (const Case& c : cases) {
    RunOptions o;
    o.env["KEL_DSP"] = c.install;
    o.env["LD_LIBRARY_PATH"] = std::nullopt;
    RunResult r = convert(o);
    EXPECT_EQ(r.status, 1) << c.install;
    const std::string line = report("lm0006", "Error", "Could not open file: " + input);
    ASSERT_EQ(r.err.substr(0, line.size()), line) << c.install;
    EXPECT_EQ(r.err.substr(line.size()),
              "lodmake: note: " + input + " was not read: the ELF access library was not found (" +
                  c.first_try + "); KEL_DSP is " + c.install +
                  " and must name the directory that holds System/\n");
  }
}

// A usable libelf.so on the library search path does not stand in for the
// installation's: the tool reads nothing without the one in System/.
TEST_F(InstallTest, NoLibraryFromTheSearchPath) {
  RunOptions o;
  o.env["KEL_DSP"] = dir.path();  // no System/ here
  o.env["LD_LIBRARY_PATH"] = std::string(SYSTEM_DIR);
  RunResult r = convert(o);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, report("lm0006", "Error", "Could not open file: " + input) +
                       "lodmake: note: " + input +
                       " was not read: the ELF access library was not found (" + dir.path() +
                       "/System/libelf.so: cannot open shared object file: No such file or "
                       "directory); KEL_DSP is " +
                       dir.path() + " and must name the directory that holds System/\n");
  EXPECT_FALSE(std::filesystem::exists(input + ".dyn"));
}

TEST_F(InstallTest, ThroughASymlinkInAnotherDirectory) {
  const std::string link = dir.file("lodmake");
  ASSERT_EQ(symlink(LODMAKE_BIN, link.c_str()), 0);
  RunOptions o;
  o.env["KEL_DSP"] = std::nullopt;
  RunResult r = testing_support::run(link, {input}, o);
  EXPECT_EQ(r.status, 0) << r.err;
}

// A copy of the tool with no usable System/ beside it and no KEL_DSP: the
// fixed message and status stay; the note says where the tool looked, what
// it found missing there and what to do.
TEST_F(InstallTest, NoInstallationAtAll) {
  const std::string copy = dir.file("lodmake-copy");
  std::filesystem::copy_file(LODMAKE_BIN, copy);
  chmod(copy.c_str(), 0755);
  const std::string system_dir = dir.file("System");
  const std::string library = system_dir + "/libVexoCommon.so";
  struct Case {
    std::string what;
    std::function<void()> prepare;
    std::string found;
  };
  const std::vector<Case> cases = {
      {"no System/", [] {}, "there is no directory " + system_dir},
      {"an empty System/", [&] { std::filesystem::create_directory(system_dir); },
       system_dir + " holds no libVexoCommon.so"},
      {"a library that does not load",
       [&] {
         ASSERT_TRUE(testing_support::write_file(library, {'n', 'o'}));
       },
       library + " could not be loaded: " + library + ": file too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    RunOptions o;
    o.env["KEL_DSP"] = std::nullopt;
    RunResult r = testing_support::run(copy, {input}, o);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(
        r.err,
        "Internal Compiler Error: Failed to Initialize VexoCommon. Please report this fault."
        "via vexocommon_install_path\n"
        "lodmake: note: no usable common tools library libVexoCommon.so was found (beside the "
        "program: " +
            c.found +
            "; KEL_DSP is not set); keep the installation's System directory beside the "
            "program, or set KEL_DSP to the directory that holds System\n");
  }
}

// A copy of the tool under a directory whose path is longer than a fixed
// buffer would hold (700 characters and more), started from a directory in
// which someone planted a common tools library. The tool finds its own path
// however long it is; without System/ beside it, it ends with the fixed
// message, and the planted library never runs.
class LongInstallPathTest : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    deep = dir.path();
    while (deep.size() < 700) deep += "/" + std::string(120, 'd');
    std::filesystem::create_directories(deep);
    tool = deep + "/lodmake";
    std::filesystem::copy_file(LODMAKE_BIN, tool);
    chmod(tool.c_str(), 0755);
    planted = dir.file("planted");
    std::filesystem::create_directories(planted);
    std::filesystem::copy_file(PLANTED_COMMON_LIBRARY, planted + "/libVexoCommon.so");
  }
  bool planted_library_ran() const {
    return std::filesystem::exists(planted + "/PLANTED-LIBRARY-RAN");
  }

  std::string deep, tool, planted;
};

TEST_F(LongInstallPathTest, NoLibraryFromTheCurrentDirectory) {
  RunOptions o;
  o.env["KEL_DSP"] = std::nullopt;
  o.cwd = planted;
  RunResult r = testing_support::run(tool, {input}, o);
  EXPECT_FALSE(planted_library_ran());
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_EQ(r.err,
            "Internal Compiler Error: Failed to Initialize VexoCommon. Please report this fault."
            "via vexocommon_install_path\n"
            "lodmake: note: no usable common tools library libVexoCommon.so was found (beside the "
            "program: there is no directory " +
                deep +
                "/System; KEL_DSP is not set); keep the installation's System directory beside the "
                "program, or set KEL_DSP to the directory that holds System\n");
}

TEST_F(LongInstallPathTest, SystemBesideALongPathIsFound) {
  std::filesystem::copy(SYSTEM_DIR, deep + "/System");
  RunOptions o;
  o.env["KEL_DSP"] = std::nullopt;
  o.cwd = planted;
  RunResult r = testing_support::run(tool, {input}, o);
  EXPECT_FALSE(planted_library_ran());
  EXPECT_EQ(r.status, 0) << r.err;
}

// Without /proc the tool cannot read its own link; it takes the name it was
// started by instead, and never the current directory. Needs a private
// mount namespace, so only as root with unshare(1) at hand.
TEST_F(LongInstallPathTest, WithoutProcTheStartingNameServes) {
#if defined(LODMAKE_TEST_ASAN) || defined(LODMAKE_TEST_TSAN)
  GTEST_SKIP() << "the sanitizers' runtime reads /proc itself";
#endif
  if (geteuid() != 0 || system("command -v unshare >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root and unshare(1) to hide /proc in a mount namespace";
  }
  const std::string script = "mount -t tmpfs none /proc && exec \"$0\" \"$@\"";
  for (const bool with_system : {false, true}) {
    SCOPED_TRACE(with_system ? "System/ beside the tool" : "no System/ beside the tool");
    if (with_system) std::filesystem::copy(SYSTEM_DIR, deep + "/System");
    RunOptions o;
    o.env["KEL_DSP"] = std::nullopt;
    o.cwd = planted;
    RunResult r = testing_support::run(
        "/usr/bin/unshare",
        {"--mount", "--propagation", "private", "sh", "-c", script, tool, input}, o);
    EXPECT_FALSE(planted_library_ran());
    EXPECT_EQ(r.status, with_system ? 0 : 255) << r.err;
  }
}
