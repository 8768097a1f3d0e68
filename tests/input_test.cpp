// Reading the input through the built tool: which files are refused, which
// section types are accepted, entry sizes, section names and byte order.
#include <elf.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elf_writer.h"
#include "module_format.h"
#include "test_support.h"

using elfgen::ElfBuilder;
using testing_support::read_file;
using testing_support::report;
using testing_support::run_lodmake;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

// A TALVE input with a code section, a data section and a symbol table.
ElfBuilder sample_input(bool big_endian = false) {
  ElfBuilder b(elfgen::kMachineTalve, big_endian);
  b.add_progbits(".text", std::vector<std::uint8_t>(12, 0x11), 48,
                 SHF_ALLOC | SHF_EXECINSTR | elfgen::unit_flags(48));
  b.add_progbits(".data", {1, 2, 3, 4, 5, 6, 7, 8}, 16, SHF_ALLOC | elfgen::unit_flags(16), 8);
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
  exec.header().e_type = ET_EXEC;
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
  // clang-format off
  const std::vector<Case> cases = {
      {SHT_REL,          false},
      {12,               false},  // numbers that no type has
      {13,               false},
      {SHT_RELR,         false},
      {SHT_HIOS,         false},
      {SHT_LOPROC + 4,   false},
      {SHT_HIPROC,       false},
      {SHT_HASH,         true},
      {SHT_DYNAMIC,      true},
      {SHT_DYNSYM,       true},
      {SHT_INIT_ARRAY,   true},
      {SHT_SYMTAB_SHNDX, true},
      {SHT_LOPROC,       true},
      {SHT_LOPROC + 3,   true},
  };
  // clang-format on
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
  // .data comes before the symbol table that names the string table, so it
  // has no name yet when its contents are read.
  EXPECT_EQ(r.err, report("lm0012", "Error", "Failed to read section [2] from file " + path));
  EXPECT_FALSE(testing_support::file_exists(path + ".dyn"));
}
