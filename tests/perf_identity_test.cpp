// The bulk paths of the conversion (mapped input, shared contents block,
// huge-page advice) must leave the module exactly as the format demands.
// Generated inputs of both families are converted by the built tool and the
// module is checked against what the input itself dictates, read here from
// the ELF bytes without the tool's code: every section's contents byte for
// byte, one record per relocation entry in input order with the entry's
// offset, the symbol's offset in its section and both section ordinals,
// and then two records per export.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "module_reader.h"
#include "test_support.h"

namespace {

using testing_support::TempDir;

std::uint32_t word(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t half(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

struct Shdr {
  std::string name;
  std::uint32_t type, flags, addr, offset, size, link, info;
};

// The section headers of a little-endian ELF32 file, with their names.
std::vector<Shdr> read_sections(const std::vector<std::uint8_t>& elf) {
  const std::uint32_t shoff = word(elf, 32);
  const std::uint16_t shnum = half(elf, 48), shstrndx = half(elf, 50);
  std::vector<Shdr> out;
  for (std::uint16_t i = 0; i < shnum; ++i) {
    const std::size_t h = shoff + std::size_t{i} * 40;
    out.push_back({"", word(elf, h + 4), word(elf, h + 8), word(elf, h + 12), word(elf, h + 16),
                   word(elf, h + 20), word(elf, h + 24), word(elf, h + 28)});
    out.back().name = std::to_string(word(elf, h));  // resolved below
  }
  const std::uint32_t names = out[shstrndx].offset;
  for (Shdr& s : out) s.name = reinterpret_cast<const char*>(&elf[names + std::stoul(s.name)]);
  return out;
}

void check_family(const char* family, int exports) {
  TempDir dir;
  const std::string input = dir.file("in.elf"), output = dir.file("out.lod");
  const testing_support::RunResult gen = testing_support::run(
      ELFGEN_BIN, {"--family", family, "--sections", "12", "--symbols", "40", "--relocs", "300",
                   "--content-bytes", "6000", "--exports-symbols", input});
  ASSERT_EQ(gen.status, 0) << gen.err;
  std::vector<std::string> args;
  for (int i = 0; i < exports; ++i) {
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
  const std::vector<Shdr> sections = read_sections(elf);

  // Module ordinals by name; the emitted sections carry their contents.
  std::map<std::string, std::uint32_t> ordinal;
  for (const auto& s : module.sections) ordinal[s.name] = s.ordinal;
  std::uint32_t entries = 0;
  for (const Shdr& s : sections) {
    if (s.type == 4) entries += s.size / 12;
    if (s.type != 1 || !(s.flags & 0x2)) continue;
    ASSERT_TRUE(ordinal.count(s.name)) << s.name;
    const auto& stored = module.sections[ordinal[s.name]];
    ASSERT_EQ(stored.contents.size(), s.size) << s.name;
    EXPECT_EQ(std::memcmp(stored.contents.data(), &elf[s.offset], s.size), 0) << s.name;
  }
  ASSERT_EQ(module.relocs.size(), entries + 2u * exports);
  ASSERT_EQ(entries, 300u);

  std::size_t n = 0;
  for (const Shdr& rs : sections) {
    if (rs.type != 4) continue;
    const Shdr& symtab = sections[rs.link];
    const Shdr& place = sections[rs.info];
    for (std::uint32_t e = 0; e < rs.size / 12; ++e, ++n) {
      const std::size_t at = rs.offset + std::size_t{e} * 12;
      const std::uint32_t sym = word(elf, at + 4) >> 8;
      const std::size_t st = symtab.offset + std::size_t{sym} * 16;
      const Shdr& target = sections[half(elf, st + 14)];
      const RelocRecord& rec = module.relocs[n].record;
      EXPECT_EQ(rec.offset, word(elf, at)) << "record " << n;
      EXPECT_EQ(rec.value, word(elf, st + 4) - target.addr) << "record " << n;
      EXPECT_EQ(rec.place_section, ordinal[place.name]) << "record " << n;
      EXPECT_EQ(rec.base_section, ordinal[target.name]) << "record " << n;
    }
  }
  // The export records name the export sections.
  for (int i = 0; i < exports; ++i, n += 2) {
    EXPECT_EQ(module.relocs[n].record.place_section, ordinal[".expsym"]);
    EXPECT_EQ(module.relocs[n].record.base_section, ordinal[".expstr"]);
    EXPECT_EQ(module.relocs[n + 1].record.place_section, ordinal[".expsym"]);
  }
}

TEST(PerfIdentity, TalveModuleFollowsItsInput) {
  check_family("talve", 20);
}
TEST(PerfIdentity, OstrelModuleFollowsItsInput) {
  check_family("ostrel", 20);
}

}  // namespace
