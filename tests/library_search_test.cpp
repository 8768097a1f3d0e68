// The run-time libraries come from the installation's System/ directory by
// their full path, and from nowhere else. A copy of the tool with System/
// beside it is started from a directory that holds planted libraries of
// both names, with that directory on the library search path (as an empty
// entry, or by name). Whatever is wrong with the installation (a library
// missing, a file in its place that is no library, KEL_DSP naming a
// directory without System/), the planted libraries never run, and the
// tool fails with its usual report and a note that names the file tried.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "elf_writer.h"
#include "test_support.h"

using testing_support::report;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

namespace fs = std::filesystem;

const std::string kNoInstallation =
    "Internal Compiler Error: Failed to Initialize VexoCommon. Please report this fault."
    "via vexocommon_install_path\n";

class LibrarySearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    elfgen::ElfBuilder b(elfgen::kMachineTalve);
    b.add_progbits(".text", std::vector<std::uint8_t>(12, 0x11), 48,
                   SHF_ALLOC | SHF_EXECINSTR | elfgen::unit_flags(48));
    b.add_symtab(b.add_strtab());
    ASSERT_TRUE(b.write(input));
    fs::create_directory(planted);
    fs::copy_file(PLANTED_COMMON_LIBRARY, planted + "/libVexoCommon.so");
    fs::copy_file(PLANTED_ELF_LIBRARY, planted + "/libelf.so");
  }

  // A copy of the tool with a copy of System/ beside it, under `root`.
  static std::string make_installation(const std::string& root) {
    fs::create_directories(root);
    const std::string tool = root + "/lodmake";
    fs::copy_file(LODMAKE_BIN, tool);
    chmod(tool.c_str(), 0755);
    fs::copy(SYSTEM_DIR, root + "/System");
    return tool;
  }

  // The files in the planted directory other than the two libraries: a
  // marker there means a planted library ran.
  std::set<std::string> left_in_planted() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(planted)) {
      const std::string name = entry.path().filename().string();
      if (name != "libVexoCommon.so" && name != "libelf.so") names.insert(name);
    }
    return names;
  }

  TempDir dir;
  std::string input = dir.file("in.elf");
  std::string planted = dir.file("planted");
};

// A file in a library's place that is no library.
void write_non_library(const std::string& path) {
  fs::remove(path);
  ASSERT_TRUE(testing_support::write_file(path, {'n', 'o'}));
}

TEST_F(LibrarySearchTest, PlantedLibrariesNeverRun) {
  // What each case does to the installation under `root` (its System/ in
  // `system`), the KEL_DSP it runs with, and what the tool must print.
  struct Case {
    std::string what;
    std::function<void(const std::string& system)> damage;
    std::function<std::optional<std::string>(const std::string& root)> kel_dsp;
    int status;
    std::function<std::string(const std::string& system)> err;
  };
  const auto unset = [](const std::string&) { return std::optional<std::string>(); };
  const auto no_common = [](const std::string& found) {
    return kNoInstallation +
           "lodmake: note: no usable common tools library libVexoCommon.so was found (beside the "
           "program: " +
           found +
           "; KEL_DSP is not set); keep the installation's System directory beside the "
           "program, or set KEL_DSP to the directory that holds System\n";
  };
  const auto no_elf = [this](const std::string& tried, const std::string& advice) {
    return report("lm0006", "Error", "Could not open file: " + input) + "lodmake: note: " + input +
           " was not read: the ELF access library was not found (" + tried + "); " + advice + "\n";
  };
  const std::string beside = "System/ is looked for beside the program";
  const std::string missing = ": cannot open shared object file: No such file or directory";
  const std::vector<Case> cases = {
      {"an intact installation", [](const std::string&) {}, unset, 0,
       [](const std::string&) { return std::string(); }},
      {"no libVexoCommon.so",
       [](const std::string& system) { fs::remove(system + "/libVexoCommon.so"); }, unset, 255,
       [&](const std::string& system) { return no_common(system + " holds no libVexoCommon.so"); }},
      {"a libVexoCommon.so that is no library",
       [](const std::string& system) { write_non_library(system + "/libVexoCommon.so"); }, unset,
       255,
       [&](const std::string& system) {
         const std::string file = system + "/libVexoCommon.so";
         return no_common(file + " could not be loaded: " + file + ": file too short");
       }},
      {"no libelf.so", [](const std::string& system) { fs::remove(system + "/libelf.so"); }, unset,
       1,
       [&](const std::string& system) { return no_elf(system + "/libelf.so" + missing, beside); }},
      {"a libelf.so that is no library",
       [](const std::string& system) { write_non_library(system + "/libelf.so"); }, unset, 1,
       [&](const std::string& system) {
         return no_elf(system + "/libelf.so: file too short", beside);
       }},
      {"KEL_DSP naming a directory that does not exist", [](const std::string&) {},
       [](const std::string& root) { return std::optional<std::string>(root + "/nowhere"); }, 1,
       [&](const std::string& system) {
         const std::string named = fs::path(system).parent_path().string() + "/nowhere";
         return no_elf(named + "/System/libelf.so" + missing,
                       "KEL_DSP is " + named + " and must name the directory that holds System/");
       }},
      {"KEL_DSP naming the directory of the planted libraries", [](const std::string&) {},
       [this](const std::string&) { return std::optional<std::string>(planted); }, 1,
       [&](const std::string&) {
         return no_elf(planted + "/System/libelf.so" + missing,
                       "KEL_DSP is " + planted + " and must name the directory that holds System/");
       }},
  };
  // The planted directory as the current directory (an empty entry of the
  // search path), and named on the search path.
  const std::vector<std::string> search_paths = {"/usr/local/lib:", "/usr/local/lib:" + planted};
  int number = 0;
  for (const Case& c : cases) {
    for (const std::string& search_path : search_paths) {
      SCOPED_TRACE(c.what + ", LD_LIBRARY_PATH=" + search_path);
      const std::string root = dir.file("inst" + std::to_string(number++));
      const std::string tool = make_installation(root);
      const std::string system = root + "/System";
      c.damage(system);
      RunOptions o;
      o.env["KEL_DSP"] = c.kel_dsp(root);
      o.env["LD_LIBRARY_PATH"] = search_path;
      o.cwd = planted;
      const RunResult r = testing_support::run(tool, {"-o", dir.file("out.dyn"), input}, o);
      const std::set<std::string> left = left_in_planted();
      EXPECT_EQ(left, std::set<std::string>{});
      for (const std::string& name : left) fs::remove(planted + "/" + name);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_EQ(r.err, c.err(system));
      fs::remove(dir.file("out.dyn"));
    }
  }
}

}  // namespace
