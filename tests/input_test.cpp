// Reading the input through the built tool: installation discovery, the
// binding of the ELF access library, and the refusals of the input loader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "elf_writer.h"
#include "module_format.h"
#include "test_support.h"

using elfgen::ElfBuilder;
using testing_support::read_file;
using testing_support::report;
using testing_support::run_lodmake;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

// A TALVE input with a code section, a data section and a symbol table.
ElfBuilder sample_input(bool big_endian = false) {
  ElfBuilder b(elfgen::kMachineTalve, big_endian);
  b.add_progbits(".text", std::vector<std::uint8_t>(12, 0x11), 48, 0x6 | elfgen::unit_flags(48));
  b.add_progbits(".data", {1, 2, 3, 4, 5, 6, 7, 8}, 16, 0x2 | elfgen::unit_flags(16), 8);
  const std::uint32_t strtab = b.add_strtab();
  b.add_symtab(strtab);
  elfgen::Symbol main_symbol;
  main_symbol.name = "main";
  main_symbol.shndx = 1;
  b.add_symbol(main_symbol);
  return b;
}

class InputTest : public ::testing::Test {
 protected:
  std::string write(const ElfBuilder& b, const std::string& name = "in.elf") {
    const std::string path = dir.file(name);
    EXPECT_TRUE(b.write(path));
    return path;
  }
  TempDir dir;
};

std::vector<std::string> section_names(const std::vector<std::uint8_t>& module) {
  std::vector<std::string> names;
  const ModuleHeader h = load_module_header(module.data());
  for (std::uint32_t i = 0; i < h.section_count; ++i) {
    const SectionEntry e = load_section_entry(module.data() + h.section_table_offset + 28 * i);
    names.emplace_back(e.name_offset ? reinterpret_cast<const char*>(module.data() + e.name_offset)
                                     : "");
  }
  return names;
}

}  // namespace

TEST_F(InputTest, MissingFileIsReportedByTheReader) {
  RunResult r = run_lodmake({dir.file("absent.elf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0009", "Error",
                          "ELF input error: " + dir.file("absent.elf") + ": cannot read file"));
}

TEST_F(InputTest, RefusedFiles) {
  ElfBuilder exec = sample_input();
  exec.header().e_type = 2;
  const std::string exec_path = write(exec, "exec.elf");
  const std::string archive_path = dir.file("lib.a");
  ASSERT_TRUE(testing_support::write_file(archive_path, {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'}));

  for (const std::string& path : {exec_path, archive_path}) {
    RunResult r = run_lodmake({path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report("lm0050", "Error", "Not a DYNAMIC ELF file: " + path));
    EXPECT_FALSE(testing_support::file_exists(path + ".dyn"));
  }
}

TEST_F(InputTest, SectionTypes) {
  struct Case {
    std::uint32_t type;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {9, false},          {12, false},         {13, false},         {19, false},
      {0x6fffffff, false}, {0x70000004, false}, {0x7fffffff, false}, {5, true},
      {6, true},           {11, true},          {14, true},          {18, true},
      {0x70000000, true},  {0x70000003, true},
  };
  for (const Case& c : cases) {
    ElfBuilder b = sample_input();
    elfgen::Section extra;
    extra.name = ".extra";
    extra.type = c.type;
    extra.data = {0, 0, 0, 0};
    b.add_section(extra);
    const std::string path = write(b);
    RunResult r = run_lodmake({path});
    if (c.accepted) {
      EXPECT_EQ(r.status, 0) << std::hex << c.type << r.err;
    } else {
      EXPECT_EQ(r.status, 1) << std::hex << c.type;
      EXPECT_EQ(r.err, report("lm0046", "Error", "Unexpected section type")) << c.type;
    }
  }
}

TEST_F(InputTest, EntrySizes) {
  ElfBuilder wide_symbols = sample_input();
  wide_symbols.section(4).sh_entsize = 24;
  RunResult r = run_lodmake({write(wide_symbols)});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0034", "Error", "Symbol table entries are the wrong size"));

  ElfBuilder short_rela = sample_input();
  const std::uint32_t rela = short_rela.add_rela(".rela.text", 4, 1, {{0, 12, 1, 0}});
  short_rela.section(rela).sh_entsize = 8;
  r = run_lodmake({write(short_rela)});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0020", "Error", "Relocation Entry is the wrong size"));
}

TEST_F(InputTest, SectionsBeforeTheFirstLinkAreNamedInTheSecondPass) {
  // .text and .data come before the symbol table, whose sh_link names the
  // string table.
  const std::string path = write(sample_input());
  RunResult r = run_lodmake({path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(section_names(read_file(path + ".dyn")), (std::vector<std::string>{".text", ".data"}));
}

TEST_F(InputTest, NoLinkMeansNoNames) {
  ElfBuilder b(elfgen::kMachineOstrel);
  b.add_progbits(".data", {1, 2, 3, 4});
  b.add_strtab();
  const std::string path = write(b);
  RunResult r = run_lodmake({path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(section_names(read_file(path + ".dyn")), (std::vector<std::string>{""}));
}

TEST_F(InputTest, BigEndianReadsLikeLittleEndian) {
  const std::string little = write(sample_input(false), "little.elf");
  const std::string big = write(sample_input(true), "big.elf");
  ASSERT_EQ(run_lodmake({little}).status, 0);
  ASSERT_EQ(run_lodmake({big}).status, 0);
  const auto a = read_file(little + ".dyn");
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, read_file(big + ".dyn"));
}

TEST_F(InputTest, DataShorterThanTheSectionIsRefused) {
  ElfBuilder b = sample_input();
  // The header claims more bytes than the file holds for the section.
  b.section(2).sh_size = 4096;
  const std::string path = write(b);
  RunResult r = run_lodmake({path});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("lm0"), std::string::npos);
  EXPECT_FALSE(testing_support::file_exists(path + ".dyn"));
}

// Installation discovery, seen from outside: where the tool finds its
// run-time libraries.
class InstallTest : public InputTest {
 protected:
  RunResult convert(const RunOptions& options) {
    return testing_support::run(LODMAKE_BIN, {input}, options);
  }
  void SetUp() override { input = write(sample_input()); }
  std::string input;
};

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
  // System/ falls back to the plain name, which finds no usable library.
  for (const std::string& install : {std::string(BUILD_DIR) + "/noattr", dir.path()}) {
    RunOptions o;
    o.env["KEL_DSP"] = install;
    o.env["LD_LIBRARY_PATH"] = std::nullopt;
    RunResult r = convert(o);
    EXPECT_EQ(r.status, 1) << install;
    EXPECT_EQ(r.err, report("lm0006", "Error", "Could not open file: " + input)) << install;
  }
}

TEST_F(InstallTest, PlainNameFallbackFindsALibraryOnTheSearchPath) {
  RunOptions o;
  o.env["KEL_DSP"] = dir.path();  // no System/ here
  o.env["LD_LIBRARY_PATH"] = std::string(SYSTEM_DIR);
  RunResult r = convert(o);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(InstallTest, ThroughASymlinkInAnotherDirectory) {
  const std::string link = dir.file("lodmake");
  ASSERT_EQ(symlink(LODMAKE_BIN, link.c_str()), 0);
  RunOptions o;
  o.env["KEL_DSP"] = std::nullopt;
  RunResult r = testing_support::run(link, {input}, o);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(InstallTest, NoInstallationAtAll) {
  // A copy of the tool with no System/ beside it and no KEL_DSP.
  const std::string copy = dir.file("lodmake-copy");
  std::filesystem::copy_file(LODMAKE_BIN, copy);
  chmod(copy.c_str(), 0755);
  RunOptions o;
  o.env["KEL_DSP"] = std::nullopt;
  RunResult r = testing_support::run(copy, {input}, o);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err,
            "Internal Compiler Error: Failed to Initialize VexoCommon. Please report this fault."
            "via vexocommon_install_path\n");
}
