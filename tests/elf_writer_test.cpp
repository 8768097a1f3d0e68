// The ELF writer (read back with the system libelf), the elfgen tool, and
// the two run-time libraries of System/ as the tool binds them: by dlopen.
#include "elf_writer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using elfgen::ElfBuilder;
using elfgen::Rela;
using elfgen::Symbol;

// A file image opened with the system libelf.
class ElfImage {
 public:
  explicit ElfImage(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    elf_version(EV_CURRENT);
    elf_ = elf_memory(reinterpret_cast<char*>(bytes_.data()), bytes_.size());
  }
  ~ElfImage() {
    if (elf_ != nullptr) elf_end(elf_);
  }
  ElfImage(const ElfImage&) = delete;
  ElfImage& operator=(const ElfImage&) = delete;

  Elf* elf() const { return elf_; }
  Elf32_Ehdr* ehdr() const { return elf32_getehdr(elf_); }
  Elf_Scn* scn(std::size_t number) const { return elf_getscn(elf_, number); }
  Elf32_Shdr* shdr(std::size_t number) const { return elf32_getshdr(scn(number)); }
  std::string name(std::size_t number) const {
    const char* text = elf_strptr(elf_, ehdr()->e_shstrndx, shdr(number)->sh_name);
    return text == nullptr ? "<none>" : text;
  }
  Elf_Data* data(std::size_t number) const { return elf_getdata(scn(number), nullptr); }
  std::size_t section_count() const {
    std::size_t count = 0;
    return elf_getshdrnum(elf_, &count) == 0 ? count : 0;
  }
  // Every section by name.
  std::map<std::string, std::size_t> numbers() const {
    std::map<std::string, std::size_t> out;
    for (std::size_t i = 1; i < section_count(); ++i) out[name(i)] = i;
    return out;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  Elf* elf_ = nullptr;
};

std::uint32_t raw_u32(const std::vector<std::uint8_t>& b, std::size_t at, bool big) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t byte = b.at(at + i);
    v |= big ? byte << (8 * (3 - i)) : byte << (8 * i);
  }
  return v;
}
std::uint16_t raw_u16(const std::vector<std::uint8_t>& b, std::size_t at, bool big) {
  return static_cast<std::uint16_t>(big ? (b.at(at) << 8) | b.at(at + 1)
                                        : b.at(at) | (b.at(at + 1) << 8));
}

std::vector<std::uint8_t> seq(std::size_t n, std::uint8_t start) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(start + i);
  return v;
}

// The small module of the round-trip tests.
struct Sample {
  ElfBuilder elf;
  std::uint32_t text, data, bss, comment, symtab, strtab, rela;
  explicit Sample(bool big) : elf(elfgen::kMachineTalve, big) {
    text = elf.add_progbits(".text", seq(12, 1), 48, 0x6);
    data = elf.add_progbits(".data", seq(8, 100), 32, 0x3, 16, 0x40);
    bss = elf.add_nobits(".bss", 4096, 16);
    comment = elf.add_progbits(".comment", seq(5, 200), 8, 0, 1);
    strtab = elf.add_strtab();
    symtab = elf.add_symtab(strtab);
    elf.add_symbol({"local_a", 1, 0, 0x01, static_cast<std::uint16_t>(data), std::nullopt});
    elf.add_symbol({"local_b", 2, 0, 0x02, static_cast<std::uint16_t>(text), std::nullopt});
    elf.add_symbol({"main", 0, 6, 0x12, static_cast<std::uint16_t>(text), std::nullopt});
    elf.add_symbol({"counter", 0x41, 4, 0x11, static_cast<std::uint16_t>(data), std::nullopt});
    rela = elf.add_rela(".rela.text", symtab, text, {{1, 12, 3, 0}, {0x123456, 0xE0, 0xABCDE, -7}});
  }
};

class WriterByteOrder : public ::testing::TestWithParam<bool> {};

TEST_P(WriterByteOrder, HeaderAndSectionsReadBack) {
  const bool big = GetParam();
  Sample s(big);
  ElfImage img(s.elf.build());
  ASSERT_NE(img.elf(), nullptr) << elf_errmsg(-1);
  ASSERT_EQ(elf_kind(img.elf()), ELF_K_ELF);
  Elf32_Ehdr* eh = img.ehdr();
  ASSERT_NE(eh, nullptr) << elf_errmsg(-1);
  EXPECT_EQ(eh->e_ident[EI_CLASS], ELFCLASS32);
  EXPECT_EQ(eh->e_ident[EI_DATA], big ? ELFDATA2MSB : ELFDATA2LSB);
  EXPECT_EQ(eh->e_type, 3);
  EXPECT_EQ(eh->e_machine, 133);
  EXPECT_EQ(eh->e_version, 1u);
  EXPECT_EQ(eh->e_ehsize, 52);
  EXPECT_EQ(eh->e_shentsize, 40);
  EXPECT_EQ(eh->e_shnum, 8);
  EXPECT_EQ(eh->e_shstrndx, s.strtab);
  EXPECT_EQ(eh->e_shoff % 4, 0u);

  const std::vector<std::string> names = {".text",   ".data",   ".bss",      ".comment",
                                          ".strtab", ".symtab", ".rela.text"};
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(img.name(i + 1), names[i]);

  struct Expect {
    std::uint32_t number, type, flags, size, addr, align;
    std::vector<std::uint8_t> bytes;
  };
  const Expect sections[] = {
      {s.text, SHT_PROGBITS, 0x60000006u, 12, 0, 4, seq(12, 1)},
      {s.data, SHT_PROGBITS, 0x40000003u, 8, 0x40, 16, seq(8, 100)},
      {s.bss, SHT_NOBITS, 0x20000003u, 4096, 0, 4, {}},
      {s.comment, SHT_PROGBITS, 0u, 5, 0, 1, seq(5, 200)},
  };
  for (const Expect& e : sections) {
    SCOPED_TRACE(img.name(e.number));
    Elf32_Shdr* sh = img.shdr(e.number);
    ASSERT_NE(sh, nullptr);
    EXPECT_EQ(sh->sh_type, e.type);
    EXPECT_EQ(sh->sh_flags, e.flags);
    EXPECT_EQ(sh->sh_size, e.size);
    EXPECT_EQ(sh->sh_addr, e.addr);
    EXPECT_EQ(sh->sh_addralign, e.align);
    EXPECT_EQ(sh->sh_offset % e.align, 0u);
    EXPECT_GE(sh->sh_offset, 52u);
    if (e.type == SHT_PROGBITS) {
      Elf_Data* d = img.data(e.number);
      ASSERT_NE(d, nullptr);
      ASSERT_EQ(d->d_size, e.bytes.size());
      EXPECT_EQ(std::memcmp(d->d_buf, e.bytes.data(), e.bytes.size()), 0);
    }
  }
}

TEST_P(WriterByteOrder, SymbolsAndRelocationsReadBack) {
  const bool big = GetParam();
  Sample s(big);
  ElfImage img(s.elf.build());
  ASSERT_NE(img.ehdr(), nullptr);

  Elf32_Shdr* st = img.shdr(s.symtab);
  EXPECT_EQ(st->sh_type, SHT_SYMTAB);
  EXPECT_EQ(st->sh_link, s.strtab);
  EXPECT_EQ(st->sh_entsize, 16u);
  EXPECT_EQ(st->sh_info, 3u);  // null, local_a, local_b
  EXPECT_EQ(st->sh_size, 5u * 16);

  Elf_Data* syms = img.data(s.symtab);
  ASSERT_NE(syms, nullptr);
  struct ExpectSym {
    const char* name;
    std::uint32_t value, size;
    unsigned char info;
    std::uint16_t shndx;
  };
  const ExpectSym expected[] = {
      {"", 0, 0, 0, 0},
      {"local_a", 1, 0, 0x01, static_cast<std::uint16_t>(s.data)},
      {"local_b", 2, 0, 0x02, static_cast<std::uint16_t>(s.text)},
      {"main", 0, 6, 0x12, static_cast<std::uint16_t>(s.text)},
      {"counter", 0x41, 4, 0x11, static_cast<std::uint16_t>(s.data)},
  };
  for (int i = 0; i < 5; ++i) {
    GElf_Sym sym;
    ASSERT_NE(gelf_getsym(syms, i, &sym), nullptr);
    const char* nm = elf_strptr(img.elf(), s.strtab, sym.st_name);
    ASSERT_NE(nm, nullptr);
    EXPECT_STREQ(nm, expected[i].name);
    EXPECT_EQ(sym.st_value, expected[i].value);
    EXPECT_EQ(sym.st_size, expected[i].size);
    EXPECT_EQ(sym.st_info, expected[i].info);
    EXPECT_EQ(sym.st_shndx, expected[i].shndx);
  }

  Elf32_Shdr* rs = img.shdr(s.rela);
  EXPECT_EQ(rs->sh_type, SHT_RELA);
  EXPECT_EQ(rs->sh_entsize, 12u);
  EXPECT_EQ(rs->sh_link, s.symtab);
  EXPECT_EQ(rs->sh_info, s.text);
  Elf_Data* rd = img.data(s.rela);
  ASSERT_NE(rd, nullptr);
  ASSERT_EQ(rd->d_size, 24u);
  GElf_Rela r;
  ASSERT_NE(gelf_getrela(rd, 0, &r), nullptr);
  EXPECT_EQ(r.r_offset, 1u);
  EXPECT_EQ(GELF_R_SYM(r.r_info), 3u);
  EXPECT_EQ(GELF_R_TYPE(r.r_info), 12u);
  EXPECT_EQ(r.r_addend, 0);
  ASSERT_NE(gelf_getrela(rd, 1, &r), nullptr);
  EXPECT_EQ(r.r_offset, 0x123456u);
  EXPECT_EQ(GELF_R_SYM(r.r_info), 0xABCDEu);
  EXPECT_EQ(GELF_R_TYPE(r.r_info), 0xE0u);
  EXPECT_EQ(r.r_addend, -7);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, WriterByteOrder, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("Big") : std::string("Little");
                         });

TEST(ElfWriterLayout, ContentsAlignedAndTableAtEnd) {
  ElfBuilder elf(elfgen::kMachineOstrel);
  const std::uint32_t a = elf.add_progbits("a", seq(3, 0), 8, 2, 1);
  const std::uint32_t b = elf.add_progbits("b", seq(5, 0), 8, 2, 64);
  const std::uint32_t c = elf.add_progbits("c", seq(1, 0), 8, 2, 0);  // 0 counts as 1
  const std::uint32_t d = elf.add_progbits("d", seq(2, 0), 8, 2, 8);
  const std::vector<std::uint8_t> bytes = elf.build();
  const std::uint32_t shoff = raw_u32(bytes, 32, false);
  auto offset = [&](std::uint32_t n) { return raw_u32(bytes, shoff + 40 * n + 16, false); };
  EXPECT_EQ(offset(a), 52u);
  EXPECT_EQ(offset(b), 64u);
  EXPECT_EQ(offset(c), 69u);
  EXPECT_EQ(offset(d), 72u);
  EXPECT_EQ(shoff, 76u);
  EXPECT_EQ(bytes.size(), shoff + 5u * 40);
  EXPECT_EQ(raw_u16(bytes, 50, false), 0);  // no string table
}

TEST(ElfWriterLayout, NobitsTakesNoFileSpace) {
  ElfBuilder small(elfgen::kMachineOstrel);
  small.add_progbits(".data", seq(16, 0));
  ElfBuilder with_bss(elfgen::kMachineOstrel);
  with_bss.add_progbits(".data", seq(16, 0));
  with_bss.add_nobits(".bss", 1u << 20);
  EXPECT_EQ(with_bss.build().size(), small.build().size() + 40);
}

TEST(ElfWriterLayout, HugeAlignmentDoesNotBloatTheFile) {
  ElfBuilder elf(elfgen::kMachineOstrel);
  const std::uint32_t n = elf.add_progbits(".data", seq(4, 0), 8, 2, 0x80000000u);
  const std::vector<std::uint8_t> bytes = elf.build();
  EXPECT_LT(bytes.size(), 8192u);
  const std::uint32_t shoff = raw_u32(bytes, 32, false);
  EXPECT_EQ(raw_u32(bytes, shoff + 40 * n + 32, false), 0x80000000u);  // sh_addralign kept
}

// Every override lands in its field unchanged, after the layout.
TEST(ElfWriterOverrides, FieldsTakeTheOverriddenValues) {
  for (bool big : {false, true}) {
    ElfBuilder elf(elfgen::kMachineTalve, big);
    const std::uint32_t data = elf.add_progbits(".data", seq(8, 0));
    const std::uint32_t strtab = elf.add_strtab();
    const std::uint32_t symtab = elf.add_symtab(strtab);
    const std::uint32_t rela = elf.add_rela(".rela.data", symtab, data, {{0, 18, 0, 0}});
    elf.section(data).sh_offset = 0x7fff0000u;  // past the end of the file
    elf.section(data).sh_size = 0x10000u;
    elf.section(data).sh_name = 9999;
    elf.section(rela).sh_entsize = 8;
    elf.section(rela).sh_link = 77;
    elf.section(rela).sh_info = 78;
    elf.section(symtab).sh_info = 5;
    elf.header().e_type = 2;
    elf.header().e_shoff = 0x1234;
    elf.header().e_shnum = 3;
    elf.header().e_shentsize = 24;
    elf.header().e_shstrndx = 9;

    const std::vector<std::uint8_t> bytes = elf.build();
    EXPECT_EQ(raw_u16(bytes, 16, big), 2);
    EXPECT_EQ(raw_u32(bytes, 32, big), 0x1234u);
    EXPECT_EQ(raw_u16(bytes, 46, big), 24);
    EXPECT_EQ(raw_u16(bytes, 48, big), 3);
    EXPECT_EQ(raw_u16(bytes, 50, big), 9);
    // The table itself still sits at the end of the file.
    const std::size_t shoff = bytes.size() - 5 * 40;
    auto field = [&](std::uint32_t n, int word) {
      return raw_u32(bytes, shoff + 40 * n + 4 * word, big);
    };
    struct Case {
      std::uint32_t section;
      int word;
      std::uint32_t value;
    };
    const Case cases[] = {
        {data, 0, 9999}, {data, 4, 0x7fff0000u}, {data, 5, 0x10000u}, {rela, 6, 77}, {rela, 7, 78},
        {rela, 9, 8},    {symtab, 7, 5},         {symtab, 6, strtab}, {data, 1, 1},
    };
    for (const Case& c : cases)
      EXPECT_EQ(field(c.section, c.word), c.value)
          << "big " << big << " section " << c.section << " word " << c.word;
  }
}

TEST(ElfWriterOverrides, SymbolNameOffsetAndRawSections) {
  ElfBuilder elf(elfgen::kMachineOstrel);
  const std::uint32_t strtab = elf.add_strtab();
  const std::uint32_t symtab = elf.add_symtab(strtab);
  elf.add_symbol({"kept", 0, 0, 0x12, 1, std::nullopt});
  elf.add_symbol({"moved", 0, 0, 0x12, 1, 0x7777u});
  elfgen::Section odd;
  odd.name = ".note";
  odd.type = 7;
  odd.addralign = 1;
  odd.data = {9, 8, 7};
  const std::uint32_t note = elf.add_section(odd);
  ElfImage img(elf.build());
  ASSERT_NE(img.ehdr(), nullptr);
  Elf_Data* syms = img.data(symtab);
  ASSERT_NE(syms, nullptr);
  GElf_Sym sym;
  ASSERT_NE(gelf_getsym(syms, 1, &sym), nullptr);
  EXPECT_STREQ(elf_strptr(img.elf(), strtab, sym.st_name), "kept");
  ASSERT_NE(gelf_getsym(syms, 2, &sym), nullptr);
  EXPECT_EQ(sym.st_name, 0x7777u);
  EXPECT_EQ(img.shdr(note)->sh_type, 7u);
  EXPECT_EQ(img.name(note), ".note");
  EXPECT_EQ(img.shdr(note)->sh_size, 3u);
}

TEST(ElfWriterRawBytes, HostOrderRecords) {
  const std::vector<std::uint8_t> r =
      elfgen::rela_bytes({{0x10, 5, 3, -2}, {0x20, 18, 0x123456, 9}});
  ASSERT_EQ(r.size(), 24u);
  Elf32_Rela rel[2];
  std::memcpy(rel, r.data(), sizeof rel);
  EXPECT_EQ(rel[0].r_offset, 0x10u);
  EXPECT_EQ(rel[0].r_info, (3u << 8) | 5u);
  EXPECT_EQ(rel[0].r_addend, -2);
  EXPECT_EQ(rel[1].r_info, (0x123456u << 8) | 18u);
  EXPECT_EQ(rel[1].r_addend, 9);

  const std::vector<Symbol> syms = {{"a", 0x100, 4, 0x11, 2, std::nullopt},
                                    {"b", 0x200, 8, 0x22, 0xfff1, 0x55u},
                                    {"c", 0x300, 0, 0x12, 3, 0x66u}};
  const std::vector<std::uint8_t> s = elfgen::symbol_bytes(syms, {7, 11});
  ASSERT_EQ(s.size(), 48u);
  Elf32_Sym sym[3];
  std::memcpy(sym, s.data(), sizeof sym);
  EXPECT_EQ(sym[0].st_name, 7u);     // from the list
  EXPECT_EQ(sym[1].st_name, 11u);    // the list wins over the symbol's own
  EXPECT_EQ(sym[2].st_name, 0x66u);  // past the list: the symbol's own
  EXPECT_EQ(sym[1].st_value, 0x200u);
  EXPECT_EQ(sym[1].st_size, 8u);
  EXPECT_EQ(sym[1].st_info, 0x22);
  EXPECT_EQ(sym[1].st_other, 0);
  EXPECT_EQ(sym[1].st_shndx, 0xfff1);
}

// ---------------------------------------------------------------------------
// elfgen

struct CommandResult {
  int status = -1;
  std::string err;
};

CommandResult run_command(const std::vector<std::string>& args) {
  std::string cmd;
  for (const std::string& a : args) cmd += "'" + a + "' ";
  cmd += "2>&1 >/dev/null";
  CommandResult result;
  std::FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return result;
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) result.err.append(buf, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<std::uint8_t> slurp(const std::string& path) {
  std::vector<std::uint8_t> out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/elfwriter-XXXXXX";
    const char* made = mkdtemp(tmpl);
    path_ = made == nullptr ? std::string() : made;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct PresetCase {
  const char* preset;
  std::uint16_t machine;
  std::uint32_t text_flags;
  std::set<std::uint32_t> clean_types;
};

class ElfgenPreset : public ::testing::TestWithParam<PresetCase> {};

TEST_P(ElfgenPreset, WritesTheSampleModule) {
  const PresetCase& pc = GetParam();
  ScratchDir dir;
  const std::string out = dir.file("sample.elf");
  const CommandResult r = run_command({ELFGEN_BIN, "--preset", pc.preset, out});
  ASSERT_EQ(r.status, 0) << r.err;
  ElfImage img(slurp(out));
  ASSERT_NE(img.ehdr(), nullptr);
  EXPECT_EQ(img.ehdr()->e_type, 3);
  EXPECT_EQ(img.ehdr()->e_machine, pc.machine);
  auto numbers = img.numbers();
  for (const char* n : {".text", ".data", ".bss", ".comment", ".symtab", ".strtab", ".rela.text"})
    ASSERT_TRUE(numbers.count(n)) << n;
  EXPECT_EQ(img.shdr(numbers[".text"])->sh_flags, pc.text_flags);
  EXPECT_EQ(img.shdr(numbers[".bss"])->sh_type, SHT_NOBITS);
  EXPECT_EQ(img.shdr(numbers[".comment"])->sh_flags & SHF_ALLOC, 0u);
  if (pc.machine == elfgen::kMachineTalve) {
    EXPECT_EQ(img.shdr(numbers[".text"])->sh_size % 6, 0u);
  }

  // The symbol table is the first section that links to another, so that
  // lodmake takes its names from the string table.
  for (std::size_t i = 1; i < numbers[".symtab"]; ++i) EXPECT_EQ(img.shdr(i)->sh_link, 0u);

  std::set<std::string> globals;
  Elf_Data* syms = img.data(numbers[".symtab"]);
  ASSERT_NE(syms, nullptr);
  const std::size_t count = syms->d_size / 16;
  for (std::size_t i = 1; i < count; ++i) {
    GElf_Sym sym;
    ASSERT_NE(gelf_getsym(syms, static_cast<int>(i), &sym), nullptr);
    if (GELF_ST_BIND(sym.st_info) == STB_GLOBAL)
      globals.insert(elf_strptr(img.elf(), numbers[".strtab"], sym.st_name));
  }
  EXPECT_EQ(globals, (std::set<std::string>{"main", "init", "counter", "table"}));

  Elf_Data* rd = img.data(numbers[".rela.text"]);
  ASSERT_NE(rd, nullptr);
  ASSERT_GE(rd->d_size / 12, 3u);
  for (std::size_t i = 0; i < rd->d_size / 12; ++i) {
    GElf_Rela rel;
    ASSERT_NE(gelf_getrela(rd, static_cast<int>(i), &rel), nullptr);
    EXPECT_TRUE(pc.clean_types.count(GELF_R_TYPE(rel.r_info))) << GELF_R_TYPE(rel.r_info);
    EXPECT_GT(GELF_R_SYM(rel.r_info), 0u);
    EXPECT_LT(GELF_R_SYM(rel.r_info), count);
  }
}

// The presets convert without a single report, exports included.
TEST_P(ElfgenPreset, ConvertsWithoutReports) {
  if (!std::filesystem::exists(LODMAKE_BIN)) GTEST_SKIP() << "lodmake not built";
  ScratchDir dir;
  const std::string in = dir.file("sample.elf");
  ASSERT_EQ(run_command({ELFGEN_BIN, "--preset", GetParam().preset, in}).status, 0);
  const CommandResult r =
      run_command({LODMAKE_BIN, "-e", "main", "-e", "counter", "-o", dir.file("m.dyn"), in});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::filesystem::exists(dir.file("m.dyn")));
}

INSTANTIATE_TEST_SUITE_P(
    Presets, ElfgenPreset,
    ::testing::Values(PresetCase{"talve-sample", 133, 0x60000006u, {11, 12, 13}},
                      PresetCase{"ostrel-sample", 106, 0x6u, {5, 6, 18}}),
    [](const ::testing::TestParamInfo<PresetCase>& i) {
      return std::string(i.param.machine == 133 ? "Talve" : "Ostrel");
    });

struct SizedCase {
  const char* family;
  bool exports;
  bool big;
};

class ElfgenSized : public ::testing::TestWithParam<SizedCase> {};

TEST_P(ElfgenSized, ShapeFollowsTheOptions) {
  const SizedCase& sc = GetParam();
  const bool talve = std::string(sc.family) == "talve";
  ScratchDir dir;
  const std::string out = dir.file("sized.elf");
  std::vector<std::string> args = {ELFGEN_BIN, "--family",        sc.family, "--sections",
                                   "5",        "--symbols",       "12",      "--relocs",
                                   "41",       "--content-bytes", "1000",    out};
  if (sc.exports) args.insert(args.end() - 1, "--exports-symbols");
  if (sc.big) args.insert(args.end() - 1, "--big-endian");
  const CommandResult r = run_command(args);
  ASSERT_EQ(r.status, 0) << r.err;

  ElfImage img(slurp(out));
  ASSERT_NE(img.ehdr(), nullptr);
  EXPECT_EQ(img.ehdr()->e_machine, talve ? 133 : 106);
  EXPECT_EQ(img.ehdr()->e_ident[EI_DATA], sc.big ? ELFDATA2MSB : ELFDATA2LSB);

  // Units in bytes of each program section, by section number.
  std::map<std::size_t, std::uint32_t> unit_bytes, units;
  std::size_t symtab = 0, strtab = 0, relocs = 0, rela_sections = 0;
  for (std::size_t i = 1; i < img.section_count(); ++i) {
    Elf32_Shdr* sh = img.shdr(i);
    if (sh->sh_type == SHT_PROGBITS) {
      ASSERT_NE(sh->sh_flags & SHF_ALLOC, 0u);
      const std::uint32_t nibble = sh->sh_flags >> 28;
      const std::uint32_t width = nibble == 0 ? 1 : nibble;
      const std::uint32_t expected_width = !talve ? 1u : (sh->sh_flags & SHF_EXECINSTR) ? 6u : 4u;
      EXPECT_EQ(width, expected_width);
      EXPECT_EQ(sh->sh_size % width, 0u);
      EXPECT_GE(sh->sh_size, 1000u / 5 - width);
      unit_bytes[i] = width;
      units[i] = sh->sh_size / width;
    } else if (sh->sh_type == SHT_SYMTAB) {
      symtab = i;
      strtab = sh->sh_link;
    }
  }
  ASSERT_EQ(unit_bytes.size(), 5u);
  ASSERT_NE(symtab, 0u);

  Elf_Data* syms = img.data(symtab);
  ASSERT_NE(syms, nullptr);
  ASSERT_EQ(syms->d_size, 13u * 16);
  for (int i = 1; i <= 12; ++i) {
    GElf_Sym sym;
    ASSERT_NE(gelf_getsym(syms, i, &sym), nullptr);
    EXPECT_EQ(std::string(elf_strptr(img.elf(), strtab, sym.st_name)),
              "sym" + std::to_string(i - 1));
    EXPECT_EQ(GELF_ST_BIND(sym.st_info), sc.exports ? STB_GLOBAL : STB_LOCAL);
    const bool code = (img.shdr(sym.st_shndx)->sh_flags & SHF_EXECINSTR) != 0;
    EXPECT_EQ(GELF_ST_TYPE(sym.st_info), code ? STT_FUNC : STT_OBJECT);
    ASSERT_TRUE(units.count(sym.st_shndx));
    EXPECT_LT(sym.st_value, units[sym.st_shndx]);
  }

  std::set<std::size_t> relocated;
  for (std::size_t i = 1; i < img.section_count(); ++i) {
    Elf32_Shdr* sh = img.shdr(i);
    if (sh->sh_type != SHT_RELA) continue;
    ++rela_sections;
    EXPECT_EQ(sh->sh_link, symtab);
    EXPECT_EQ(sh->sh_entsize, 12u);
    ASSERT_TRUE(units.count(sh->sh_info));
    relocated.insert(sh->sh_info);
    EXPECT_EQ(img.name(i), ".rela" + img.name(sh->sh_info));
    Elf_Data* rd = img.data(i);
    ASSERT_NE(rd, nullptr);
    const bool code = (img.shdr(sh->sh_info)->sh_flags & SHF_EXECINSTR) != 0;
    const std::uint32_t want = !talve ? 18 : code ? 12 : 13;
    for (std::size_t e = 0; e < rd->d_size / 12; ++e, ++relocs) {
      GElf_Rela rel;
      ASSERT_NE(gelf_getrela(rd, static_cast<int>(e), &rel), nullptr);
      EXPECT_EQ(GELF_R_TYPE(rel.r_info), want);
      EXPECT_GE(GELF_R_SYM(rel.r_info), 1u);
      EXPECT_LE(GELF_R_SYM(rel.r_info), 12u);
      EXPECT_LT(rel.r_offset, units[sh->sh_info]);
    }
  }
  EXPECT_EQ(relocs, 41u);
  EXPECT_EQ(rela_sections, 5u);
  EXPECT_EQ(relocated.size(), 5u);
}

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
  ScratchDir dir;
  const std::string out = dir.file("x.elf");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"--help"}, 0},
      {{"--list-presets"}, 0},
      {{}, 2},
      {{"--preset", "talve-sample"}, 2},
      {{"--preset", "nope", out}, 2},
      {{"--family", "arm", out}, 2},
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
    std::vector<std::string> args = {ELFGEN_BIN};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(run_command(args).status, c.status) << shown;
  }
  EXPECT_FALSE(std::filesystem::exists(out));

  const CommandResult zero = run_command({ELFGEN_BIN, "--family", "ostrel", "--sections", "0",
                                          "--symbols", "0", "--relocs", "0", out});
  ASSERT_EQ(zero.status, 0) << zero.err;
  ElfImage img(slurp(out));
  ASSERT_NE(img.ehdr(), nullptr);
  EXPECT_EQ(img.section_count(), 3u);  // null, .symtab, .strtab
}

// ---------------------------------------------------------------------------
// The run-time libraries, bound as the tool binds them.

struct Library {
  void* handle = nullptr;
  explicit Library(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle != nullptr) dlclose(handle);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  template <typename F>
  F symbol(const char* name) const {
    return reinterpret_cast<F>(dlsym(handle, name));
  }
};

const char* const kStandardEntries[] = {
    "elf_version",   "elf_begin",   "elf_end",      "elf_kind",   "elf32_getehdr",
    "elf32_getshdr", "elf_getdata", "elf_nextscn",  "elf_strptr", "elf_errmsg",
    "elf_errno",     "elf_next",    "elf_getarhdr", "elf_getscn"};

TEST(SystemElfLibrary, StandardEntriesResolveThroughIt) {
  Library lib(std::string(SYSTEM_DIR) + "/libelf.so");
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  for (const char* name : kStandardEntries) EXPECT_NE(dlsym(lib.handle, name), nullptr) << name;
  for (const char* name : {"elf_open", "elf_close", "elf_getscnintattr"})
    EXPECT_NE(dlsym(lib.handle, name), nullptr) << name;
}

TEST(SystemElfLibrary, UnitWidthFromTheFlagNibble) {
  ElfBuilder elf(elfgen::kMachineTalve);
  struct Case {
    std::uint32_t flags;
    int bits;
  };
  const Case cases[] = {{0x2, 8},          {0x10000002u, 8},  {0x20000002u, 16},
                        {0x40000003u, 32}, {0x60000006u, 48}, {0xF0000000u, 120}};
  for (const Case& c : cases) {
    elfgen::Section s;
    s.name = "s";
    s.flags = c.flags;
    s.data = {1, 2, 3, 4};
    elf.add_section(s);
  }
  ScratchDir dir;
  const std::string path = dir.file("units.elf");
  ASSERT_TRUE(elf.write(path));

  Library lib(std::string(SYSTEM_DIR) + "/libelf.so");
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  auto version = lib.symbol<unsigned (*)(unsigned)>("elf_version");
  auto open_fn = lib.symbol<int (*)(const char*, int, int)>("elf_open");
  auto close_fn = lib.symbol<int (*)(int)>("elf_close");
  auto begin = lib.symbol<Elf* (*)(int, Elf_Cmd, Elf*)>("elf_begin");
  auto end = lib.symbol<int (*)(Elf*)>("elf_end");
  auto nextscn = lib.symbol<Elf_Scn* (*)(Elf*, Elf_Scn*)>("elf_nextscn");
  auto attr = lib.symbol<int (*)(Elf*, Elf_Scn*, int)>("elf_getscnintattr");
  ASSERT_TRUE(version && open_fn && close_fn && begin && end && nextscn && attr);

  ASSERT_NE(version(EV_CURRENT), 0u);
  EXPECT_EQ(open_fn((path + ".missing").c_str(), 0x8000, 0777), -1);
  const int fd = open_fn(path.c_str(), 0x8000, 0777);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  Elf* handle = begin(fd, ELF_C_READ, nullptr);
  ASSERT_NE(handle, nullptr);
  std::vector<int> widths;
  for (Elf_Scn* scn = nextscn(handle, nullptr); scn != nullptr; scn = nextscn(handle, scn)) {
    widths.push_back(attr(handle, scn, 19));
    EXPECT_EQ(attr(handle, scn, 18), -1);
    EXPECT_EQ(attr(handle, scn, 20), -1);
  }
  ASSERT_EQ(widths.size(), std::size(cases));
  for (std::size_t i = 0; i < widths.size(); ++i) EXPECT_EQ(widths[i], cases[i].bits) << i;
  EXPECT_EQ(attr(handle, nullptr, 19), -1);
  end(handle);
  EXPECT_EQ(close_fn(fd), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // really closed
}

TEST(SystemElfLibrary, NoAttrLibraryLacksOnlyTheAttributeQuery) {
  Library lib(std::string(BUILD_DIR) + "/noattr/System/libelf.so");
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  EXPECT_EQ(dlsym(lib.handle, "elf_getscnintattr"), nullptr);
  EXPECT_NE(dlsym(lib.handle, "elf_open"), nullptr);
  EXPECT_NE(dlsym(lib.handle, "elf_close"), nullptr);
  for (const char* name : kStandardEntries) EXPECT_NE(dlsym(lib.handle, name), nullptr) << name;
}

class CommonLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    init_ = lib_.symbol<int (*)(int, const char*)>("VexoCommonInitialize");
    check_ = lib_.symbol<int (*)(int, int)>("ArchDefVersionCheck");
    path_ = lib_.symbol<int (*)(char*, unsigned*)>("VexoGetInstallPath");
    uninit_ = lib_.symbol<void (*)()>("VexoCommonUninitialize");
    ASSERT_TRUE(init_ && check_ && path_ && uninit_);
    uninit_();
  }
  void TearDown() override {
    if (uninit_ != nullptr) uninit_();
  }
  // The install path with a buffer of `size`, or "<fail>".
  std::string install_path(unsigned size) {
    std::vector<char> buf(size + 8, 'X');
    unsigned n = size;
    if (path_(buf.data(), &n) == 0) return "<fail>";
    const std::size_t length = strnlen(buf.data(), size);
    return length < size ? std::string(buf.data(), length) : "<unterminated>";
  }

  Library lib_{std::string(SYSTEM_DIR) + "/libVexoCommon.so"};
  int (*init_)(int, const char*) = nullptr;
  int (*check_)(int, int) = nullptr;
  int (*path_)(char*, unsigned*) = nullptr;
  void (*uninit_)() = nullptr;
};

TEST_F(CommonLibrary, InstallPathIsTheParentOfTheSystemDirectory) {
  EXPECT_EQ(install_path(512), "<fail>");  // not initialised
  EXPECT_EQ(check_(3, 2), 1);
  struct Case {
    const char* system_dir;
    const char* parent;
  };
  const Case cases[] = {
      {"/opt/kel/System", "/opt/kel"},
      {"/opt/kel/System/", "/opt/kel"},
      {"/opt//kel//System", "/opt//kel"},
      {"/System", "/"},
      {"System", "."},
      {"build/System", "build"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(init_(0, c.system_dir), 1) << c.system_dir;
    EXPECT_EQ(install_path(512), c.parent) << c.system_dir;
  }
  uninit_();
  EXPECT_EQ(install_path(512), "<fail>");
}

TEST_F(CommonLibrary, BoundedByTheGivenSize) {
  ASSERT_EQ(init_(0, "/opt/kel/System"), 1);
  EXPECT_EQ(install_path(8), "<fail>");  // "/opt/kel" needs 9 with its NUL
  EXPECT_EQ(install_path(9), "/opt/kel");
  EXPECT_EQ(install_path(0), "<fail>");

  const std::string longest = "/" + std::string(4000, 'd') + "/System";
  ASSERT_EQ(init_(0, longest.c_str()), 1);
  EXPECT_EQ(install_path(4002), "/" + std::string(4000, 'd'));
  const std::string too_long = "/" + std::string(5000, 'd') + "/System";
  EXPECT_EQ(init_(0, too_long.c_str()), 0);
}

}  // namespace
