// Reading the input through the built tool: which files are refused, which
// section types are accepted, entry sizes, section names and byte order.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "elf_writer.h"
#include "format/module_format.h"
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
                          "ELF input error: " + dir.file("absent.elf") + ": cannot read file") +
                       "lodmake: note: No such file or directory\n");
}

// An input that is no file: the library's text says little, the note says
// what it is.
TEST_F(InputTest, DirectoryOrPipeAsInput) {
  RunResult r = run_lodmake({dir.path()});
  EXPECT_EQ(r.status, 1);
  const std::string line = "lodmake: lm0009: Error: ELF input error: " + dir.path() + ": ";
  EXPECT_EQ(r.err.substr(0, line.size()), line);
  EXPECT_NE(r.err.find("\nlodmake: note: it is a directory, not a file\n"), std::string::npos)
      << r.err;

  // A FIFO with a writer: what the tool opens is a pipe.
  const std::string input = write(sample_input());
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t writer =
      testing_support::start("/bin/sh", {"-c", "cat \"$0\" > \"$1\"", input, fifo});
  ASSERT_GT(writer, 0);
  r = run_lodmake({fifo});
  // The tool may have opened and closed the FIFO before the writer came:
  // a reader of our own lets the writer through.
  const int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  testing_support::finish(writer);
  if (release >= 0) close(release);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\nlodmake: note: it is a pipe, not a regular file: lodmake reads its "
                       "input by position, so save the data to a file and convert that\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(testing_support::file_exists(fifo + ".dyn"));
}

// Inputs that cannot be read by position are refused at once: a FIFO that
// no process writes (the open does not wait for a writer) and character
// devices, which would give zeros or nothing. The tool runs under
// timeout(1), so that a wait shows as status 124.
TEST_F(InputTest, FifoAndDevicesAreRefusedAtOnce) {
  const std::string fifo = dir.file("idle-fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string advice =
      ", not a regular file: lodmake reads its input by position, so save the data to a file and "
      "convert that\n";
  struct Case {
    std::string input;
    // After "ELF input error: INPUT: "; empty: the ELF access library's own
    // words, as for any pipe.
    std::string message;
    std::string what;
  };
  const std::vector<Case> cases = {
      {fifo, "", "a pipe"},
      {"/dev/zero", "not a regular file", "a character device"},
      {"/dev/null", "not a regular file", "a character device"},
  };
  for (const Case& c : cases) {
    const RunResult r = testing_support::run("/usr/bin/timeout", {"20", LODMAKE_BIN, c.input});
    EXPECT_EQ(r.status, 1) << c.input;
    const std::string line = report("lm0009", "Error", "ELF input error: " + c.input + ": ");
    const std::string note = "lodmake: note: it is " + c.what + advice;
    if (c.message.empty()) {
      EXPECT_EQ(r.err.rfind(line.substr(0, line.size() - 1), 0), 0u) << r.err;
      ASSERT_GE(r.err.size(), note.size());
      EXPECT_EQ(r.err.substr(r.err.size() - note.size()), note);
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    } else {
      EXPECT_EQ(r.err, line.substr(0, line.size() - 1) + c.message + "\n" + note);
    }
  }
  EXPECT_FALSE(testing_support::file_exists(fifo + ".dyn"));
}

namespace {

// The identification and the type and machine fields of an ELF header of
// `elf_class`, little-endian, padded to the header's size.
std::vector<std::uint8_t> raw_header(unsigned elf_class, std::uint16_t type,
                                     std::uint16_t machine) {
  std::vector<std::uint8_t> bytes(elf_class == ELFCLASS64 ? sizeof(Elf64_Ehdr)
                                                          : sizeof(Elf32_Ehdr));
  const std::uint8_t ident[] = {
      ELFMAG0,     ELFMAG1,   ELFMAG2, ELFMAG3, static_cast<std::uint8_t>(elf_class),
      ELFDATA2LSB, EV_CURRENT};
  std::copy(std::begin(ident), std::end(ident), bytes.begin());
  bytes[EI_NIDENT] = static_cast<std::uint8_t>(type);
  bytes[EI_NIDENT + 1] = static_cast<std::uint8_t>(type >> 8);
  bytes[EI_NIDENT + 2] = static_cast<std::uint8_t>(machine);
  bytes[EI_NIDENT + 3] = static_cast<std::uint8_t>(machine >> 8);
  return bytes;
}

}  // namespace

// Files that are not linked ELF32 DYNAMIC files: the report, then a note of
// what was found and what to do, unless the report is silenced.
TEST_F(InputTest, RefusedFiles) {
  ElfBuilder exec = sample_input();
  exec.header().e_type = ET_EXEC;
  std::vector<std::uint8_t> sample;
  {
    const std::string path = write(sample_input(), "sample.elf");
    sample = read_file(path);
  }
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> options;
    std::string severity;  // empty: nothing printed
    std::string note;
  };
  const std::string text = "this is not an ELF file\n";
  // clang-format off
  const std::vector<Case> cases = {
      {"exec.elf", {}, {}, "Error",
       "found ELF32, type ET_EXEC (an executable), machine 133 (TALVE): link it as a DYNAMIC file"},
      {"lib.a", {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'}, {}, "Error",
       "found an ar archive of objects: link them into one DYNAMIC ELF32 file first"},
      {"text.txt", {text.begin(), text.end()}, {}, "Error",
       "not an ELF file: it does not begin with the ELF magic bytes 7f 45 4c 46"},
      {"empty.elf", {}, {}, "Error", "the file is empty"},
      {"x86-64.so", raw_header(ELFCLASS64, ET_DYN, 62), {}, "Error",
       "found ELF64, type ET_DYN, machine 62 (AMD x86-64): only ELF32 files are read"},
      {"object.o", raw_header(ELFCLASS32, ET_REL, 106), {}, "Error",
       "found ELF32, type ET_REL (a relocatable object), machine 106 (Ostrel): link it into a "
       "DYNAMIC file first"},
      {"core", raw_header(ELFCLASS32, ET_CORE, 3), {}, "Error",
       "found ELF32, type ET_CORE (a core file), machine 3 (Intel 80386): give a linked ELF32 "
       "file of type DYNAMIC"},
      {"cut.elf", {sample.begin(), sample.begin() + 30}, {}, "Error",
       "the ELF32 header is cut short: the file has 30 bytes, the header takes 52"},
      {"stub.elf", {sample.begin(), sample.begin() + 10}, {}, "Error",
       "the ELF header is cut short: the file has only 10 bytes"},
      // The note goes with its report: a warning prints both (the run still
      // ends), a suppressed report neither.
      {"text.txt", {text.begin(), text.end()}, {"-W", "lm0050"}, "Warning",
       "not an ELF file: it does not begin with the ELF magic bytes 7f 45 4c 46"},
      {"text.txt", {text.begin(), text.end()}, {"-S", "lm0050"}, "", ""},
      {"text.txt", {text.begin(), text.end()}, {"-R", "lm0050"}, "", ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name);
    if (c.name == "exec.elf") {
      ASSERT_TRUE(exec.write(path));
    } else {
      ASSERT_TRUE(testing_support::write_file(path, c.bytes));
    }
    std::vector<std::string> args = c.options;
    args.push_back(path);
    RunResult r = run_lodmake(args);
    EXPECT_EQ(r.status, 1) << c.name;
    const std::string expected =
        c.severity.empty() ? ""
                           : report("lm0050", c.severity, "Not a DYNAMIC ELF file: " + path) +
                                 "lodmake: note: " + c.note + "\n";
    EXPECT_EQ(r.err, expected) << c.name;
    EXPECT_FALSE(testing_support::file_exists(path + ".dyn"));
  }
}

TEST_F(InputTest, SectionTypes) {
  struct Case {
    std::uint32_t type;
    bool accepted;
    std::string shown;  // the type as the note of a refusal shows it
  };
  // clang-format off
  const std::vector<Case> cases = {
      {SHT_REL,          false, "SHT_REL (0x9)"},
      {12,               false, "0xc"},  // numbers that no type has
      {13,               false, "0xd"},
      {SHT_RELR,         false, "0x13"},
      {SHT_GNU_HASH,     false, "SHT_GNU_HASH (0x6ffffff6)"},
      {SHT_HIOS,         false, "SHT_GNU_versym (0x6fffffff)"},
      {SHT_LOPROC + 4,   false, "0x70000004"},
      {SHT_HIPROC,       false, "0x7fffffff"},
      {SHT_HASH,         true,  ""},
      {SHT_DYNAMIC,      true,  ""},
      {SHT_DYNSYM,       true,  ""},
      {SHT_INIT_ARRAY,   true,  ""},
      {SHT_SYMTAB_SHNDX, true,  ""},
      {SHT_LOPROC,       true,  ""},
      {SHT_LOPROC + 3,   true,  ""},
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
      EXPECT_EQ(r.err, report("lm0046", "Error", "Unexpected section type") +
                           "lodmake: note: section 5 .extra has type " + c.shown +
                           ", which a module input does not hold\n")
          << c.type;
    }
  }
}

// A shared object of another machine meets the section check first; the
// note names the machine.
TEST_F(InputTest, SectionTypeOfAnotherMachine) {
  ElfBuilder b(EM_386);
  b.add_progbits(".text", std::vector<std::uint8_t>(8, 0x90), 1, SHF_ALLOC | SHF_EXECINSTR);
  elfgen::Section hash;
  hash.name = ".gnu.hash";
  hash.type = SHT_GNU_HASH;
  hash.data = {0, 0, 0, 0};
  b.add_section(hash);
  b.add_strtab();
  RunResult r = run_lodmake({write(b)});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0046", "Error", "Unexpected section type") +
                       "lodmake: note: section 2 .gnu.hash has type SHT_GNU_HASH (0x6ffffff6); "
                       "the file is for machine 3 (Intel 80386), not Ostrel (106) or TALVE "
                       "(133)\n");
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
  EXPECT_EQ(r.err, report("lm0012", "Error", "Failed to read section [2] from file " + path) +
                       "lodmake: note: the ELF access library says: invalid section header\n");
  EXPECT_FALSE(testing_support::file_exists(path + ".dyn"));
}
