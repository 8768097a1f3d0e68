// The ELF writer that builds the tests' inputs: both byte orders read back
// with the system libelf, the layout of contents and the section header
// table, the overrides that make broken files, and the raw record bytes.
#include "elf_writer.h"

#include <elf.h>
#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>

#include <cstddef>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "elf_bytes.h"
#include "elf_image.h"

namespace {

using elfgen::ElfBuilder;
using elfgen::Rela;
using elfgen::Symbol;
using testing_support::ElfImage;
using testing_support::load_half;
using testing_support::load_word;

// ELF32_ST_INFO packs the binding into the high four bits and the type into the low four, so
// kLocalObject is 0x01, kGlobalFunction is 0x12 and kWeakFunction is 0x22. The tests compare
// st_info as this whole byte.
constexpr unsigned char kLocalObject = ELF32_ST_INFO(STB_LOCAL, STT_OBJECT);
constexpr unsigned char kLocalFunction = ELF32_ST_INFO(STB_LOCAL, STT_FUNC);
constexpr unsigned char kGlobalObject = ELF32_ST_INFO(STB_GLOBAL, STT_OBJECT);
constexpr unsigned char kGlobalFunction = ELF32_ST_INFO(STB_GLOBAL, STT_FUNC);
constexpr unsigned char kWeakFunction = ELF32_ST_INFO(STB_WEAK, STT_FUNC);

// Counts up from start and wraps modulo 256, so seq(5, 200) is 200 to 204. Neighbouring bytes
// differ, so contents that are shifted or reordered fail a comparison where a constant fill would
// pass. A length of 0 gives an empty vector.
std::vector<std::uint8_t> seq(std::size_t n, std::uint8_t start) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(start + i);
  return v;
}

// The small module of the round-trip tests.
struct Sample {
  ElfBuilder elf;
  // Section numbers as the builder returned them. They follow the order of the add calls below,
  // not of this declaration: text 1, data 2, bss 3, comment 4, strtab 5, symtab 6, rela 7. Number
  // 0 is the null section.
  std::uint32_t text, data, bss, comment, symtab, strtab, rela;
  explicit Sample(bool big) : elf(elfgen::kMachineTalve, big) {
    // The third argument is the unit width in bits. It reaches sh_flags as bytes in the top four
    // bits: 48 bits become 6, so 0x60000000, and the 12 bytes here are two units. The 32 of .data
    // becomes 4, the 16 of .bss becomes 2, and the 8 of .comment leaves the bits zero.
    text = elf.add_progbits(".text", seq(12, 1), 48, SHF_ALLOC | SHF_EXECINSTR);
    data = elf.add_progbits(".data", seq(8, 100), 32, SHF_WRITE | SHF_ALLOC, 16, 0x40);
    bss = elf.add_nobits(".bss", 4096, 16);
    comment = elf.add_progbits(".comment", seq(5, 200), 8, 0, 1);
    // The string table comes first because add_symtab takes its number for sh_link. Likewise
    // add_rela needs the numbers of the symbol table and of the section it patches.
    strtab = elf.add_strtab();
    symtab = elf.add_symtab(strtab);
    // Locals go in before globals, as ELF requires: sh_info of the table is the index of the first
    // symbol that is not local. With the null symbol at 0, local_a is 1, local_b 2, main 3 and
    // counter 4.
    elf.add_symbol({"local_a", 1, 0, kLocalObject, static_cast<std::uint16_t>(data), std::nullopt});
    elf.add_symbol(
        {"local_b", 2, 0, kLocalFunction, static_cast<std::uint16_t>(text), std::nullopt});
    elf.add_symbol({"main", 0, 6, kGlobalFunction, static_cast<std::uint16_t>(text), std::nullopt});
    elf.add_symbol(
        {"counter", 0x41, 4, kGlobalObject, static_cast<std::uint16_t>(data), std::nullopt});
    // Fields are offset, type, symbol and addend. The first entry is ordinary and names main (3).
    // The second only exercises the packing: its symbol and offset lie outside this module, and
    // its wide values show a lost or swapped byte. Its r_info is 0xABCDE << 8 | 0xE0, which is
    // 0xABCDEE0.
    rela = elf.add_rela(".rela.text", symtab, text, {{1, 12, 3, 0}, {0x123456, 0xE0, 0xABCDE, -7}});
  }
};

// The parameter is true for big-endian output. Each test runs once per byte order with the same
// expected values, since libelf converts the fields to host order when it reads them.
class WriterByteOrder : public ::testing::TestWithParam<bool> {};

TEST_P(WriterByteOrder, HeaderAndSectionsReadBack) {
  const bool big = GetParam();
  Sample s(big);
  ElfImage img(s.elf.build());
  // The ASSERT forms end the test here, before a null handle or header is dereferenced further
  // down. elf_errmsg(-1) gives the text of libelf's most recent error.
  ASSERT_NE(img.elf(), nullptr) << elf_errmsg(-1);
  ASSERT_EQ(elf_kind(img.elf()), ELF_K_ELF);
  Elf32_Ehdr* eh = img.ehdr();
  ASSERT_NE(eh, nullptr) << elf_errmsg(-1);
  EXPECT_EQ(eh->e_ident[EI_CLASS], ELFCLASS32);
  EXPECT_EQ(eh->e_ident[EI_DATA], big ? ELFDATA2MSB : ELFDATA2LSB);
  EXPECT_EQ(eh->e_type, ET_DYN);
  EXPECT_EQ(eh->e_machine, elfgen::kMachineTalve);
  EXPECT_EQ(eh->e_version, EV_CURRENT);
  EXPECT_EQ(eh->e_ehsize, sizeof(Elf32_Ehdr));
  EXPECT_EQ(eh->e_shentsize, sizeof(Elf32_Shdr));
  // The seven sections of Sample plus the null section.
  EXPECT_EQ(eh->e_shnum, 8);
  // One string table serves both symbol names and section names, so the header points at the same
  // section that .symtab links to.
  EXPECT_EQ(eh->e_shstrndx, s.strtab);
  EXPECT_EQ(eh->e_shoff % 4, 0u);

  const std::vector<std::string> names = {".text",   ".data",   ".bss",      ".comment",
                                          ".strtab", ".symtab", ".rela.text"};
  // Names start at section 1, hence i + 1. This also pins the numbering that the add calls of
  // Sample returned.
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(img.name(i + 1), names[i]);

  struct Expect {
    std::uint32_t number, type, flags, size, addr, align;
    std::vector<std::uint8_t> bytes;
  };
  // Sample gives no alignment for .text and .bss, so their rows check the default of 4. No row may
  // have alignment 0, because the loop takes sh_offset modulo this value.
  const Expect sections[] = {
      // The top nibble of sh_flags holds the unit width in bytes.
      {s.text, SHT_PROGBITS, 0x60000000u | SHF_ALLOC | SHF_EXECINSTR, 12, 0, 4, seq(12, 1)},
      {s.data, SHT_PROGBITS, 0x40000000u | SHF_WRITE | SHF_ALLOC, 8, 0x40, 16, seq(8, 100)},
      {s.bss, SHT_NOBITS, 0x20000000u | SHF_WRITE | SHF_ALLOC, 4096, 0, 4, {}},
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
    EXPECT_GE(sh->sh_offset, sizeof(Elf32_Ehdr));
    // A SHT_NOBITS section has a size but no bytes in the file, so .bss is left out of the content
    // comparison.
    if (e.type == SHT_PROGBITS) {
      Elf_Data* d = img.data(e.number);
      ASSERT_NE(d, nullptr);
      // The size must match before memcmp runs, or the comparison could read past the end of the
      // shorter buffer.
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
  EXPECT_EQ(st->sh_entsize, sizeof(Elf32_Sym));
  EXPECT_EQ(st->sh_info, 3u);  // null, local_a, local_b
  // Four added symbols plus the null symbol that the writer puts at index 0.
  EXPECT_EQ(st->sh_size, 5 * sizeof(Elf32_Sym));

  Elf_Data* syms = img.data(s.symtab);
  ASSERT_NE(syms, nullptr);
  struct ExpectSym {
    const char* name;
    std::uint32_t value, size;
    unsigned char info;
    std::uint16_t shndx;
  };
  // In table order, starting with the null symbol, whose name offset 0 must resolve to the empty
  // string.
  const ExpectSym expected[] = {
      {"", 0, 0, 0, 0},
      {"local_a", 1, 0, kLocalObject, static_cast<std::uint16_t>(s.data)},
      {"local_b", 2, 0, kLocalFunction, static_cast<std::uint16_t>(s.text)},
      {"main", 0, 6, kGlobalFunction, static_cast<std::uint16_t>(s.text)},
      {"counter", 0x41, 4, kGlobalObject, static_cast<std::uint16_t>(s.data)},
  };
  for (int i = 0; i < 5; ++i) {
    GElf_Sym sym;
    ASSERT_NE(gelf_getsym(syms, i, &sym), nullptr);
    // st_name is only an offset, so the name is looked up in .strtab. This checks the offset and
    // the string table contents together.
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
  EXPECT_EQ(rs->sh_entsize, sizeof(Elf32_Rela));
  EXPECT_EQ(rs->sh_link, s.symtab);
  EXPECT_EQ(rs->sh_info, s.text);
  Elf_Data* rd = img.data(s.rela);
  ASSERT_NE(rd, nullptr);
  ASSERT_EQ(rd->d_size, 2 * sizeof(Elf32_Rela));
  GElf_Rela r;
  ASSERT_NE(gelf_getrela(rd, 0, &r), nullptr);
  EXPECT_EQ(r.r_offset, 1u);
  // gelf_getrela widens the 32-bit record and repacks r_info in the 64-bit layout, with the symbol
  // in the upper half. The GELF_R macros therefore fit here, and the ELF32_R ones would give wrong
  // numbers.
  EXPECT_EQ(GELF_R_SYM(r.r_info), 3u);
  EXPECT_EQ(GELF_R_TYPE(r.r_info), 12u);
  EXPECT_EQ(r.r_addend, 0);
  ASSERT_NE(gelf_getrela(rd, 1, &r), nullptr);
  EXPECT_EQ(r.r_offset, 0x123456u);
  EXPECT_EQ(GELF_R_SYM(r.r_info), 0xABCDEu);
  EXPECT_EQ(GELF_R_TYPE(r.r_info), 0xE0u);
  // A negative addend shows that the sign survives both the byte order and the widening to 64
  // bits.
  EXPECT_EQ(r.r_addend, -7);
}

// The byte-level reader of the test support, on which the conversion tests
// rely to read their inputs without libelf, sees what libelf sees.
TEST_P(WriterByteOrder, RawSectionHeadersAgreeWithLibelf) {
  const bool big = GetParam();
  Sample s(big);
  const std::vector<std::uint8_t> bytes = s.elf.build();
  ElfImage img(bytes);
  ASSERT_NE(img.ehdr(), nullptr);
  const std::vector<Elf32_Shdr> headers = testing_support::section_headers(bytes);
  // The counts must agree first, because the loop uses one index for both header lists.
  ASSERT_EQ(headers.size(), img.section_count());
  for (std::size_t i = 1; i < headers.size(); ++i) {
    SCOPED_TRACE(img.name(i));
    const Elf32_Shdr& raw = headers[i];
    const Elf32_Shdr& lib = *img.shdr(i);
    EXPECT_EQ(raw.sh_name, lib.sh_name);
    EXPECT_EQ(raw.sh_type, lib.sh_type);
    EXPECT_EQ(raw.sh_flags, lib.sh_flags);
    EXPECT_EQ(raw.sh_addr, lib.sh_addr);
    EXPECT_EQ(raw.sh_offset, lib.sh_offset);
    EXPECT_EQ(raw.sh_size, lib.sh_size);
    EXPECT_EQ(raw.sh_link, lib.sh_link);
    EXPECT_EQ(raw.sh_info, lib.sh_info);
    EXPECT_EQ(raw.sh_addralign, lib.sh_addralign);
    EXPECT_EQ(raw.sh_entsize, lib.sh_entsize);
    // Here the raw reader resolves the name through its own headers and string lookup, so the name
    // path is compared with libelf as well as the fields.
    EXPECT_EQ(testing_support::section_string(bytes, headers, s.strtab, raw.sh_name), img.name(i));
  }
  // The section header table is the last thing in the file, so dropping one byte cuts its final
  // entry short. The reader must refuse that instead of reading beyond the span.
  EXPECT_THROW(testing_support::section_headers(std::span(bytes).first(bytes.size() - 1)),
               std::out_of_range);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, WriterByteOrder, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           // The suffix names the byte order in the test's name, as in
                           // HeaderAndSectionsReadBack/Big.
                           return i.param ? std::string("Big") : std::string("Little");
                         });

// Traces the layout by hand. The ELF header ends at 52, so a takes 52 to 54. b is rounded up from
// 55 to 64 and takes 64 to 68, c follows directly at 69, and d is rounded up from 70 to 72 and
// ends at 74. The table needs alignment 4 and so starts at 76.
TEST(ElfWriterLayout, ContentsAlignedAndTableAtEnd) {
  ElfBuilder elf(elfgen::kMachineOstrel);
  const std::uint32_t a = elf.add_progbits("a", seq(3, 0), 8, SHF_ALLOC, 1);
  const std::uint32_t b = elf.add_progbits("b", seq(5, 0), 8, SHF_ALLOC, 64);
  const std::uint32_t c = elf.add_progbits("c", seq(1, 0), 8, SHF_ALLOC, 0);  // 0 counts as 1
  const std::uint32_t d = elf.add_progbits("d", seq(2, 0), 8, SHF_ALLOC, 8);
  const std::vector<std::uint8_t> bytes = elf.build();
  const std::uint32_t shoff = load_word(bytes, offsetof(Elf32_Ehdr, e_shoff));
  // Reads sh_offset of section n straight from the file bytes, going through e_shoff, so the
  // layout is checked without libelf.
  auto offset = [&](std::uint32_t n) {
    return load_word(bytes, shoff + sizeof(Elf32_Shdr) * n + offsetof(Elf32_Shdr, sh_offset));
  };
  EXPECT_EQ(offset(a), 52u);
  EXPECT_EQ(offset(b), 64u);
  EXPECT_EQ(offset(c), 69u);
  EXPECT_EQ(offset(d), 72u);
  EXPECT_EQ(shoff, 76u);
  // Four sections and the null section, with nothing after the table.
  EXPECT_EQ(bytes.size(), shoff + 5 * sizeof(Elf32_Shdr));
  EXPECT_EQ(load_half(bytes, offsetof(Elf32_Ehdr, e_shstrndx)), SHN_UNDEF);  // no string table
}

// The two files differ only in a .bss of 1 MiB, so the one permitted growth is its section header.
// Neither builder has a string table, so the extra name costs no bytes either.
TEST(ElfWriterLayout, NobitsTakesNoFileSpace) {
  ElfBuilder small(elfgen::kMachineOstrel);
  small.add_progbits(".data", seq(16, 0));
  ElfBuilder with_bss(elfgen::kMachineOstrel);
  with_bss.add_progbits(".data", seq(16, 0));
  with_bss.add_nobits(".bss", 1u << 20);
  EXPECT_EQ(with_bss.build().size(), small.build().size() + sizeof(Elf32_Shdr));
}

// Padding the contents to this alignment would need a file of about 2 GiB. The writer keeps the
// requested value in sh_addralign but does not apply it in full to the file offset.
TEST(ElfWriterLayout, HugeAlignmentDoesNotBloatTheFile) {
  ElfBuilder elf(elfgen::kMachineOstrel);
  const std::uint32_t n = elf.add_progbits(".data", seq(4, 0), 8, SHF_ALLOC, 0x80000000u);
  const std::vector<std::uint8_t> bytes = elf.build();
  EXPECT_LT(bytes.size(), 8192u);
  const std::uint32_t shoff = load_word(bytes, offsetof(Elf32_Ehdr, e_shoff));
  EXPECT_EQ(load_word(bytes, shoff + sizeof(Elf32_Shdr) * n + offsetof(Elf32_Shdr, sh_addralign)),
            0x80000000u);  // sh_addralign kept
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
    // The section holds 8 bytes but claims 0x10000. Since overrides do not feed into the layout,
    // the file does not grow to match.
    elf.section(data).sh_size = 0x10000u;
    elf.section(data).sh_name = 9999;
    elf.section(rela).sh_entsize = 8;
    elf.section(rela).sh_link = 77;
    elf.section(rela).sh_info = 78;
    elf.section(symtab).sh_info = 5;
    elf.header().e_type = ET_EXEC;
    // From here on e_shoff no longer leads to the table, and e_shnum and e_shentsize no longer
    // describe it. The checks below therefore find the table by counting back from the end of the
    // file.
    elf.header().e_shoff = 0x1234;
    elf.header().e_shnum = 3;
    elf.header().e_shentsize = 24;
    elf.header().e_shstrndx = 9;

    const std::vector<std::uint8_t> bytes = elf.build();
    EXPECT_EQ(load_half(bytes, offsetof(Elf32_Ehdr, e_type), big), ET_EXEC);
    EXPECT_EQ(load_word(bytes, offsetof(Elf32_Ehdr, e_shoff), big), 0x1234u);
    EXPECT_EQ(load_half(bytes, offsetof(Elf32_Ehdr, e_shentsize), big), 24);
    EXPECT_EQ(load_half(bytes, offsetof(Elf32_Ehdr, e_shnum), big), 3);
    EXPECT_EQ(load_half(bytes, offsetof(Elf32_Ehdr, e_shstrndx), big), 9);
    // The table itself still sits at the end of the file.
    const std::size_t shoff = bytes.size() - 5 * sizeof(Elf32_Shdr);
    // Loads one 32-bit field of section n, at its real place and in the byte order of this pass.
    // The five headers are the null section and the four added above.
    auto field = [&](std::uint32_t n, std::size_t offset) {
      return load_word(bytes, shoff + sizeof(Elf32_Shdr) * n + offset, big);
    };
    struct Case {
      std::uint32_t section;
      std::size_t field;
      std::uint32_t value;
    };
    // clang-format off
    const Case cases[] = {
        {data,   offsetof(Elf32_Shdr, sh_name),    9999},
        {data,   offsetof(Elf32_Shdr, sh_offset),  0x7fff0000u},
        {data,   offsetof(Elf32_Shdr, sh_size),    0x10000u},
        {rela,   offsetof(Elf32_Shdr, sh_link),    77},
        {rela,   offsetof(Elf32_Shdr, sh_info),    78},
        {rela,   offsetof(Elf32_Shdr, sh_entsize), 8},
        {symtab, offsetof(Elf32_Shdr, sh_info),    5},
        {symtab, offsetof(Elf32_Shdr, sh_link),    strtab},  // not overridden
        {data,   offsetof(Elf32_Shdr, sh_type),    SHT_PROGBITS},  // not overridden
    };
    // clang-format on
    for (const Case& c : cases)
      EXPECT_EQ(field(c.section, c.field), c.value)
          << "big " << big << " section " << c.section << " field at " << c.field;
  }
}

TEST(ElfWriterOverrides, SymbolNameOffsetAndRawSections) {
  ElfBuilder elf(elfgen::kMachineOstrel);
  const std::uint32_t strtab = elf.add_strtab();
  const std::uint32_t symtab = elf.add_symtab(strtab);
  elf.add_symbol({"kept", 0, 0, kGlobalFunction, 1, std::nullopt});
  // The last member replaces the st_name the writer would have chosen. 0x7777 lies far beyond this
  // small string table, so the test compares the raw offset and does not look the name up.
  elf.add_symbol({"moved", 0, 0, kGlobalFunction, 1, 0x7777u});
  // A Section filled in by hand allows types that have no add function of their own, here a note.
  // It is numbered like the others, its name still enters the string table, and its size of 3
  // comes from data.
  elfgen::Section odd;
  odd.name = ".note";
  odd.type = SHT_NOTE;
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
  EXPECT_EQ(img.shdr(note)->sh_type, SHT_NOTE);
  EXPECT_EQ(img.name(note), ".note");
  EXPECT_EQ(img.shdr(note)->sh_size, 3u);
}

TEST(ElfWriterRawBytes, HostOrderRecords) {
  const std::vector<std::uint8_t> r =
      elfgen::rela_bytes({{0x10, 5, 3, -2}, {0x20, 18, 0x123456, 9}});
  ASSERT_EQ(r.size(), 2 * sizeof(Elf32_Rela));
  // The records are in host order, so they can be copied straight into the ELF structures with no
  // conversion. Copying also avoids reading the structures from a byte buffer that may not be
  // aligned for them.
  Elf32_Rela rel[2];
  std::memcpy(rel, r.data(), sizeof rel);
  EXPECT_EQ(rel[0].r_offset, 0x10u);
  // The symbol index sits above the 8-bit type, so this is 0x305. The second record uses a full
  // 24-bit symbol index and gives 0x12345612.
  EXPECT_EQ(rel[0].r_info, ELF32_R_INFO(3u, 5u));
  EXPECT_EQ(rel[0].r_addend, -2);
  EXPECT_EQ(rel[1].r_info, ELF32_R_INFO(0x123456u, 18u));
  EXPECT_EQ(rel[1].r_addend, 9);

  // The three symbols cover the sources of a name offset: from the list alone, from both the list
  // and the symbol, and from the symbol alone.
  const std::vector<Symbol> syms = {{"a", 0x100, 4, kGlobalObject, 2, std::nullopt},
                                    {"b", 0x200, 8, kWeakFunction, SHN_ABS, 0x55u},
                                    {"c", 0x300, 0, kGlobalFunction, 3, 0x66u}};
  const std::vector<std::uint8_t> s = elfgen::symbol_bytes(syms, {7, 11});
  ASSERT_EQ(s.size(), 3 * sizeof(Elf32_Sym));
  Elf32_Sym sym[3];
  std::memcpy(sym, s.data(), sizeof sym);
  EXPECT_EQ(sym[0].st_name, 7u);     // from the list
  EXPECT_EQ(sym[1].st_name, 11u);    // the list wins over the symbol's own
  EXPECT_EQ(sym[2].st_name, 0x66u);  // past the list: the symbol's own
  EXPECT_EQ(sym[1].st_value, 0x200u);
  EXPECT_EQ(sym[1].st_size, 8u);
  EXPECT_EQ(sym[1].st_info, kWeakFunction);
  EXPECT_EQ(sym[1].st_other, 0);
  EXPECT_EQ(sym[1].st_shndx, SHN_ABS);
}

}  // namespace
