// Generated inputs of both families, large enough to take the bulk paths of
// the conversion, converted by the built tool: the module must follow what
// the input itself dictates, read here from the ELF bytes without the tool's
// code. Every allocated section's contents byte for byte, one record per
// relocation entry in input order with the entry's offset, the symbol's
// offset in its section and both section ordinals, and then two records per
// export.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "elf_bytes.h"
#include "format/module_reader.h"
#include "test_support.h"

namespace {

using testing_support::load_half;
using testing_support::load_word;
using testing_support::TempDir;

// Runs the generator and then the tool on its output, once for each pairing of family and byte
// order, and compares the written module with the ELF input. A map from section name to module
// ordinal is filled first, since the checks of contents, relocation records and export records all
// look sections up in it. One running record index then passes through the relocation entries and
// on into the exports, so those two loops must keep their order.
struct Generated {
  const char* family;
  bool big_endian;
};

// GoogleTest finds this overload by argument lookup and prints the parameter with it in place of
// the struct's raw bytes.
void PrintTo(const Generated& g, std::ostream* os) {
  *os << g.family << (g.big_endian ? " big-endian" : " little-endian");
}

class GeneratedConversion : public ::testing::TestWithParam<Generated> {};

// The ASSERT checks guard what later lines index or read; the EXPECT checks let the rest of the
// comparison go on.
TEST_P(GeneratedConversion, ModuleFollowsItsInput) {
  constexpr int kExports = 20;
  constexpr std::uint32_t kRelocs = 300;
  TempDir dir;
  const std::string input = dir.file("in.elf"), output = dir.file("out.lod");
  std::vector<std::string> generate = {
      "--family", GetParam().family,       "--sections",      "12",   "--symbols",        "40",
      "--relocs", std::to_string(kRelocs), "--content-bytes", "6000", "--exports-symbols"};
  if (GetParam().big_endian) generate.push_back("--big-endian");
  generate.push_back(input);
  const testing_support::RunResult gen = testing_support::run(ELFGEN_BIN, generate);
  ASSERT_EQ(gen.status, 0) << gen.err;
  std::vector<std::string> args;
  // Asks for "sym0" to "sym19", fewer than the 40 symbols requested from the generator.
  for (int i = 0; i < kExports; ++i) {
    args.push_back("-e");
    args.push_back("sym" + std::to_string(i));
  }
  args.insert(args.end(), {"-o", output, input});
  const testing_support::RunResult r = testing_support::run_lodmake(args);
  ASSERT_EQ(r.status, 0) << r.err;

  const std::vector<std::uint8_t> elf = testing_support::read_file(input);
  const std::vector<std::uint8_t> bytes = testing_support::read_file(output);
  EXPECT_TRUE(module_reader::check_module(bytes).empty());
  const module_reader::ModuleFile module = module_reader::parse_module(bytes);
  const bool big = testing_support::elf_big_endian(elf);
  // Every later load from the input uses this byte order, so it must be the requested one before
  // any field is compared.
  ASSERT_EQ(big, GetParam().big_endian);
  const std::vector<Elf32_Shdr> sections = testing_support::section_headers(elf);
  const std::size_t names = load_half(elf, offsetof(Elf32_Ehdr, e_shstrndx), big);
  auto name_of = [&](const Elf32_Shdr& s) {
    return testing_support::section_string(elf, sections, names, s.sh_name);
  };

  // Module ordinals by name; the emitted sections carry their contents.
  std::map<std::string, std::uint32_t> ordinal;
  // The ordinal serves both as an index into module.sections and as the number expected in the
  // records.
  for (const auto& s : module.sections) ordinal[std::string(s.name)] = s.ordinal;
  std::uint32_t entries = 0;
  for (const Elf32_Shdr& s : sections) {
    // Entries are counted before the filter below, which skips relocation sections.
    if (s.sh_type == SHT_RELA) entries += s.sh_size / sizeof(Elf32_Rela);
    if (s.sh_type != SHT_PROGBITS || !(s.sh_flags & SHF_ALLOC)) continue;
    const std::string name = name_of(s);
    // Checked before the lookup with [], which would insert ordinal 0 for an absent name and
    // compare the wrong section.
    ASSERT_TRUE(ordinal.count(name)) << name;
    const auto& stored = module.sections[ordinal[name]];
    const std::vector<std::uint8_t> contents = module_reader::read_contents(module, stored);
    ASSERT_EQ(contents.size(), s.sh_size) << name;
    EXPECT_EQ(std::memcmp(contents.data(), &elf[s.sh_offset], s.sh_size), 0) << name;
  }
  const std::vector<module_reader::ModuleReloc> relocs = module_reader::read_relocs(module);
  // With 300 entries and 20 exports this is 340 records; the equality also keeps relocs[n] within
  // bounds in both loops.
  ASSERT_EQ(relocs.size(), entries + 2u * kExports);
  // Without this, an input with too few entries, or none, would pass the loop below having checked
  // little.
  ASSERT_EQ(entries, kRelocs);

  // Not reset between the loops: it stands at 300 when the exports begin.
  std::size_t n = 0;
  for (const Elf32_Shdr& rs : sections) {
    if (rs.sh_type != SHT_RELA) continue;
    // In a relocation section sh_link gives the symbol table and sh_info the section the entries
    // apply to.
    const Elf32_Shdr& symtab = sections.at(rs.sh_link);
    const Elf32_Shdr& place = sections.at(rs.sh_info);
    for (std::uint32_t e = 0; e < rs.sh_size / sizeof(Elf32_Rela); ++e, ++n) {
      const std::size_t at = rs.sh_offset + std::size_t{e} * sizeof(Elf32_Rela);
      const std::uint32_t sym = ELF32_R_SYM(load_word(elf, at + offsetof(Elf32_Rela, r_info), big));
      const std::size_t st = symtab.sh_offset + std::size_t{sym} * sizeof(Elf32_Sym);
      // The symbol must be defined in a real section: at() throws for a reserved index such as
      // SHN_ABS.
      const Elf32_Shdr& target =
          sections.at(load_half(elf, st + offsetof(Elf32_Sym, st_shndx), big));
      const RelocRecord& rec = relocs[n].record;
      EXPECT_EQ(rec.offset, load_word(elf, at + offsetof(Elf32_Rela, r_offset), big))
          << "record " << n;
      // The symbol's value counts from the section's address: 0x140 in a section at 0x100 gives
      // 0x40. The entry's addend takes no part.
      EXPECT_EQ(rec.value, load_word(elf, st + offsetof(Elf32_Sym, st_value), big) - target.sh_addr)
          << "record " << n;
      EXPECT_EQ(rec.place_section, ordinal[name_of(place)]) << "record " << n;
      EXPECT_EQ(rec.base_section, ordinal[name_of(target)]) << "record " << n;
    }
  }
  // The export records name the export sections.
  for (int i = 0; i < kExports; ++i, n += 2) {
    EXPECT_EQ(relocs[n].record.place_section, ordinal[".expsym"]);
    EXPECT_EQ(relocs[n].record.base_section, ordinal[".expstr"]);
    EXPECT_EQ(relocs[n + 1].record.place_section, ordinal[".expsym"]);
  }
}

INSTANTIATE_TEST_SUITE_P(Families, GeneratedConversion,
                         ::testing::Values(Generated{"talve", false}, Generated{"ostrel", false},
                                           Generated{"talve", true}, Generated{"ostrel", true}),
                         [](const ::testing::TestParamInfo<Generated>& i) {
                           // Test names allow no dash, so the text PrintTo writes can't be used
                           // here.
                           return std::string(i.param.family) +
                                  (i.param.big_endian ? "BigEndian" : "LittleEndian");
                         });

}  // namespace
