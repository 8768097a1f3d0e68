// The elfgen command: the preset sample modules (and their conversion by
// lodmake without a report), inputs sized by the command line, and its
// usage errors. What it writes is read back with the system libelf.
#include <elf.h>
#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "elf_image.h"
#include "elf_writer.h"
#include "test_support.h"

namespace {

using testing_support::ElfImage;
using testing_support::read_file;
using testing_support::RunResult;
using testing_support::TempDir;

// Runs the built elfgen program as a child process. The tests see only its exit status, its error
// output and the file it writes.
RunResult run_elfgen(const std::vector<std::string>& args) {
  return testing_support::run(ELFGEN_BIN, args);
}

struct PresetCase {
  const char* preset;
  std::uint16_t machine;
  // The exact sh_flags expected of .text, with the unit width in the top four bits: 6 bytes for
  // Talve, none set for Ostrel.
  std::uint32_t text_flags;
  // Relocation types the sample may use. A type outside this set fails the test, but a listed type
  // need not appear.
  std::set<std::uint32_t> clean_types;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter. Without it
// the struct would be printed as raw bytes.
void PrintTo(const PresetCase& c, std::ostream* os) {
  *os << c.preset;
}

class ElfgenPreset : public ::testing::TestWithParam<PresetCase> {};

TEST_P(ElfgenPreset, WritesTheSampleModule) {
  const PresetCase& pc = GetParam();
  TempDir dir;
  const std::string out = dir.file("sample.elf");
  const RunResult r = run_elfgen({"--preset", pc.preset, out});
  ASSERT_EQ(r.status, 0) << r.err;
  ElfImage img(read_file(out));
  ASSERT_NE(img.ehdr(), nullptr);
  EXPECT_EQ(img.ehdr()->e_type, ET_DYN);
  EXPECT_EQ(img.ehdr()->e_machine, pc.machine);
  // A copy, because operator[] below needs a map that is not const. The loop that follows first
  // proves each name is present, since operator[] would otherwise insert a missing one as section
  // 0.
  auto numbers = img.numbers();
  for (const char* n : {".text", ".data", ".bss", ".comment", ".symtab", ".strtab", ".rela.text"})
    ASSERT_TRUE(numbers.count(n)) << n;
  EXPECT_EQ(img.shdr(numbers[".text"])->sh_flags, pc.text_flags);
  EXPECT_EQ(img.shdr(numbers[".bss"])->sh_type, SHT_NOBITS);
  // .comment must not be loaded, so its SHF_ALLOC bit has to be clear.
  EXPECT_EQ(img.shdr(numbers[".comment"])->sh_flags & SHF_ALLOC, 0u);
  if (pc.machine == elfgen::kMachineTalve) {
    // Talve code comes in units of 6 bytes, so a size that is not a multiple would end in a
    // partial unit.
    EXPECT_EQ(img.shdr(numbers[".text"])->sh_size % 6, 0u);
  }

  // The symbol table is the first section that links to another, so that
  // lodmake takes its names from the string table.
  for (std::size_t i = 1; i < numbers[".symtab"]; ++i) EXPECT_EQ(img.shdr(i)->sh_link, 0u);

  std::set<std::string> globals;
  Elf_Data* syms = img.data(numbers[".symtab"]);
  ASSERT_NE(syms, nullptr);
  // Counts the null symbol too. The loop therefore starts at 1, and a valid symbol index is
  // anything from 1 to count - 1.
  const std::size_t count = syms->d_size / sizeof(Elf32_Sym);
  for (std::size_t i = 1; i < count; ++i) {
    GElf_Sym sym;
    ASSERT_NE(gelf_getsym(syms, static_cast<int>(i), &sym), nullptr);
    if (GELF_ST_BIND(sym.st_info) == STB_GLOBAL)
      globals.insert(elf_strptr(img.elf(), numbers[".strtab"], sym.st_name));
  }
  // Comparing the whole set means a missing global and an unexpected one both fail. Locals are
  // skipped above.
  EXPECT_EQ(globals, (std::set<std::string>{"main", "init", "counter", "table"}));

  Elf_Data* rd = img.data(numbers[".rela.text"]);
  ASSERT_NE(rd, nullptr);
  ASSERT_GE(rd->d_size / sizeof(Elf32_Rela), 3u);
  for (std::size_t i = 0; i < rd->d_size / sizeof(Elf32_Rela); ++i) {
    GElf_Rela rel;
    ASSERT_NE(gelf_getrela(rd, static_cast<int>(i), &rel), nullptr);
    EXPECT_TRUE(pc.clean_types.count(GELF_R_TYPE(rel.r_info))) << GELF_R_TYPE(rel.r_info);
    // Index 0 is the null symbol and stands for no symbol at all, so each entry must name a real
    // one inside the table.
    EXPECT_GT(GELF_R_SYM(rel.r_info), 0u);
    EXPECT_LT(GELF_R_SYM(rel.r_info), count);
  }
}

// The presets convert without a single report, exports included.
TEST_P(ElfgenPreset, ConvertsWithoutReports) {
  TempDir dir;
  const std::string in = dir.file("sample.elf");
  ASSERT_EQ(run_elfgen({"--preset", GetParam().preset, in}).status, 0);
  const RunResult r =
      testing_support::run_lodmake({"-e", "main", "-e", "counter", "-o", dir.file("m.dyn"), in});
  EXPECT_EQ(r.status, 0);
  // A warning leaves the status at 0, so the empty error output is what proves that nothing was
  // reported.
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::filesystem::exists(dir.file("m.dyn")));
}

INSTANTIATE_TEST_SUITE_P(Presets, ElfgenPreset,
                         ::testing::Values(PresetCase{"talve-sample",
                                                      elfgen::kMachineTalve,
                                                      0x60000000u | SHF_ALLOC | SHF_EXECINSTR,
                                                      {11, 12, 13}},
                                           PresetCase{"ostrel-sample",
                                                      elfgen::kMachineOstrel,
                                                      SHF_ALLOC | SHF_EXECINSTR,
                                                      {5, 6, 18}}),
                         [](const ::testing::TestParamInfo<PresetCase>& i) {
                           // Test names may hold only letters, digits and underscores, so the
                           // preset name with its hyphen cannot be used here.
                           return std::string(i.param.machine == elfgen::kMachineTalve ? "Talve"
                                                                                       : "Ostrel");
                         });

// One command line for a generated input. exports adds --exports-symbols, which makes the symbols
// global instead of local, and big adds --big-endian.
struct SizedCase {
  const char* family;
  bool exports;
  bool big;
};

void PrintTo(const SizedCase& c, std::ostream* os) {
  *os << c.family << (c.exports ? " --exports-symbols" : "") << (c.big ? " --big-endian" : "");
}

class ElfgenSized : public ::testing::TestWithParam<SizedCase> {};

TEST_P(ElfgenSized, ShapeFollowsTheOptions) {
  const SizedCase& sc = GetParam();
  const bool talve = std::string(sc.family) == "talve";
  TempDir dir;
  const std::string out = dir.file("sized.elf");
  // The output path stays last. The optional switches are inserted at end() - 1, just in front of
  // it.
  std::vector<std::string> args = {"--family",        sc.family, "--sections", "5",
                                   "--symbols",       "12",      "--relocs",   "41",
                                   "--content-bytes", "1000",    out};
  if (sc.exports) args.insert(args.end() - 1, "--exports-symbols");
  if (sc.big) args.insert(args.end() - 1, "--big-endian");
  const RunResult r = run_elfgen(args);
  ASSERT_EQ(r.status, 0) << r.err;

  ElfImage img(read_file(out));
  ASSERT_NE(img.ehdr(), nullptr);
  EXPECT_EQ(img.ehdr()->e_machine, talve ? elfgen::kMachineTalve : elfgen::kMachineOstrel);
  EXPECT_EQ(img.ehdr()->e_ident[EI_DATA], sc.big ? ELFDATA2MSB : ELFDATA2LSB);

  // Units in bytes of each program section, by section number.
  std::map<std::size_t, std::uint32_t> unit_bytes, units;
  // Totals gathered over the whole file, because the options give overall counts and not counts
  // per section.
  std::size_t symtab = 0, strtab = 0, relocs = 0, rela_sections = 0;
  for (std::size_t i = 1; i < img.section_count(); ++i) {
    Elf32_Shdr* sh = img.shdr(i);
    if (sh->sh_type == SHT_PROGBITS) {
      ASSERT_NE(sh->sh_flags & SHF_ALLOC, 0u);
      // The top four bits of sh_flags give the unit width in bytes, and 0 there means a width of
      // 1.
      const std::uint32_t nibble = sh->sh_flags >> 28;
      const std::uint32_t width = nibble == 0 ? 1 : nibble;
      const std::uint32_t expected_width = !talve ? 1u : (sh->sh_flags & SHF_EXECINSTR) ? 6u : 4u;
      EXPECT_EQ(width, expected_width);
      EXPECT_EQ(sh->sh_size % width, 0u);
      // 1000 content bytes over 5 sections is 200 each. A section may fall short because it holds
      // whole units: with 6-byte units 33 of them make 198 bytes, and the bound allows down to
      // 194.
      EXPECT_GE(sh->sh_size, 1000u / 5 - width);
      unit_bytes[i] = width;
      units[i] = sh->sh_size / width;
    } else if (sh->sh_type == SHT_SYMTAB) {
      symtab = i;
      // The string table is found through sh_link and not by name, so the link itself is tested by
      // the name lookups below.
      strtab = sh->sh_link;
    }
  }
  ASSERT_EQ(unit_bytes.size(), 5u);
  ASSERT_NE(symtab, 0u);

  Elf_Data* syms = img.data(symtab);
  ASSERT_NE(syms, nullptr);
  ASSERT_EQ(syms->d_size, 13 * sizeof(Elf32_Sym));
  for (int i = 1; i <= 12; ++i) {
    GElf_Sym sym;
    ASSERT_NE(gelf_getsym(syms, i, &sym), nullptr);
    // Names count from sym0 while the table's index 0 is the null symbol, so entry 1 is sym0 and
    // entry 12 is sym11.
    EXPECT_EQ(std::string(elf_strptr(img.elf(), strtab, sym.st_name)),
              "sym" + std::to_string(i - 1));
    EXPECT_EQ(GELF_ST_BIND(sym.st_info), sc.exports ? STB_GLOBAL : STB_LOCAL);
    // Function or object is decided by the section the symbol lies in, so a mix-up between code
    // and data sections would show here.
    const bool code = (img.shdr(sym.st_shndx)->sh_flags & SHF_EXECINSTR) != 0;
    EXPECT_EQ(GELF_ST_TYPE(sym.st_info), code ? STT_FUNC : STT_OBJECT);
    ASSERT_TRUE(units.count(sym.st_shndx));
    // Symbol values count units and not bytes. In a section of 198 bytes with 6-byte units the
    // value must be below 33.
    EXPECT_LT(sym.st_value, units[sym.st_shndx]);
  }

  std::set<std::size_t> relocated;
  for (std::size_t i = 1; i < img.section_count(); ++i) {
    Elf32_Shdr* sh = img.shdr(i);
    if (sh->sh_type != SHT_RELA) continue;
    ++rela_sections;
    EXPECT_EQ(sh->sh_link, symtab);
    EXPECT_EQ(sh->sh_entsize, sizeof(Elf32_Rela));
    ASSERT_TRUE(units.count(sh->sh_info));
    // Collects the patched sections. Five relocation sections and five distinct targets together
    // mean that each program section has exactly one.
    relocated.insert(sh->sh_info);
    EXPECT_EQ(img.name(i), ".rela" + img.name(sh->sh_info));
    Elf_Data* rd = img.data(i);
    ASSERT_NE(rd, nullptr);
    const bool code = (img.shdr(sh->sh_info)->sh_flags & SHF_EXECINSTR) != 0;
    // The expected type depends on the family and, for Talve, on whether the patched section holds
    // code (12) or data (13).
    const std::uint32_t want = !talve ? 18 : code ? 12 : 13;
    // e restarts with each section while relocs keeps running, so that it ends as the total for
    // the file.
    for (std::size_t e = 0; e < rd->d_size / sizeof(Elf32_Rela); ++e, ++relocs) {
      GElf_Rela rel;
      ASSERT_NE(gelf_getrela(rd, static_cast<int>(e), &rel), nullptr);
      EXPECT_EQ(GELF_R_TYPE(rel.r_info), want);
      EXPECT_GE(GELF_R_SYM(rel.r_info), 1u);
      EXPECT_LE(GELF_R_SYM(rel.r_info), 12u);
      // Like symbol values, relocation offsets are counted in units of the patched section.
      EXPECT_LT(rel.r_offset, units[sh->sh_info]);
    }
  }
  // 41 does not divide evenly by 5, so a generator that gave each section 8 and dropped the
  // remainder would stop at 40.
  EXPECT_EQ(relocs, 41u);
  EXPECT_EQ(rela_sections, 5u);
  EXPECT_EQ(relocated.size(), 5u);
}

// Four of the eight combinations, chosen so that each family runs with global and local symbols
// and in both byte orders.
INSTANTIATE_TEST_SUITE_P(Families, ElfgenSized,
                         ::testing::Values(SizedCase{"talve", true, false},
                                           SizedCase{"talve", false, true},
                                           SizedCase{"ostrel", true, true},
                                           SizedCase{"ostrel", false, false}),
                         [](const ::testing::TestParamInfo<SizedCase>& i) {
                           return std::string(i.param.family) +
                                  (i.param.exports ? "Global" : "Local") +
                                  (i.param.big ? "Big" : "Little");
                         });

TEST(ElfgenCommandLine, UsageErrorsAndInformation) {
  TempDir dir;
  const std::string out = dir.file("x.elf");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Status 0 is for information, 2 for a command line that is refused and 1 for a valid one whose
  // output cannot be written, here because its directory does not exist. A preset excludes the
  // sizing options, numbers must be whole and not negative, and symbols need at least one section
  // to lie in.
  const Case cases[] = {
      {{"--help"}, 0},
      {{"--list-presets"}, 0},
      {{}, 2},
      {{"--preset", "talve-sample"}, 2},
      {{"--preset", "nope", out}, 2},
      {{"--family", "unknown", out}, 2},
      {{"--preset", "talve-sample", "--family", "talve", out}, 2},
      {{"--preset", "talve-sample", "--relocs", "5", out}, 2},
      {{"--family", "talve", "--relocs", "12x", out}, 2},
      {{"--family", "talve", "--relocs", "-1", out}, 2},
      {{"--family", "talve", "--sections", "0", "--symbols", "3", out}, 2},
      {{"--family", "talve", "--sections"}, 2},
      {{"--family", "talve", "--bogus", out}, 2},
      {{"--family", "ostrel", out, out}, 2},
      {{"--family", "ostrel", dir.file("missing/x.elf")}, 1},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    const RunResult r = run_elfgen(c.args);
    EXPECT_EQ(r.status, c.status) << shown;
    // A usage error is one line that points to --help, not the whole text.
    if (c.status == 2) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << "\n" << r.err;
      EXPECT_NE(r.err.find("elfgen --help"), std::string::npos) << shown << "\n" << r.err;
    }
  }
  // None of the refused commands may leave an output file behind. This has to come before the next
  // run, which does create it.
  EXPECT_FALSE(std::filesystem::exists(out));

  // Zero sections are accepted once nothing depends on them, unlike the case above that asks for 3
  // symbols. The result still has its symbol and string tables but no relocation section.
  const RunResult zero =
      run_elfgen({"--family", "ostrel", "--sections", "0", "--symbols", "0", "--relocs", "0", out});
  ASSERT_EQ(zero.status, 0) << zero.err;
  ElfImage img(read_file(out));
  ASSERT_NE(img.ehdr(), nullptr);
  EXPECT_EQ(img.section_count(), 3u);  // null, .symtab, .strtab
}

}  // namespace
