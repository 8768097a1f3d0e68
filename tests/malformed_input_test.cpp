// Broken inputs through the built tool: every one must end with its own
// report line and status 1, leave no output file behind, leave an existing
// output untouched, and never end by a signal. A few odd but legal inputs
// are converted, to show where the line between the two runs.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "elf_bytes.h"
#include "elf_writer.h"
#include "format/module_format.h"
#include "test_support.h"

using elfgen::ElfBuilder;
using testing_support::directory_entries;
using testing_support::read_file;
using testing_support::report;
using testing_support::run_lodmake;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kShdrSize = sizeof(Elf32_Shdr);
constexpr std::uint32_t kOstrelWord = 18;     // a plain 32-bit word: no range, no report
constexpr std::uint32_t kTalveCodeWord = 12;  // a 32-bit address in code: no range
constexpr std::uint32_t kPushSymbol = 224;
constexpr std::uint32_t kPushConstant = 225;
constexpr std::uint8_t kGlobalObject = ELF32_ST_INFO(STB_GLOBAL, STT_OBJECT);

// Section numbers of the sample input.
struct Sample {
  std::uint32_t pad = 0;  // only with a table-first layout
  std::uint32_t text = 0, data = 0, bss = 0, strtab = 0, symtab = 0, rela = 0;
  std::uint32_t main_symbol = 0, counter_symbol = 0;
};

// An input of either family (Ostrel unless `machine` says otherwise):
// .text, .data, .bss, the string and symbol tables and one relocation of
// .text against "counter" in .data. With `table_first`, a non-allocated
// ".pad" section comes first, sized to hold a copy of the section header
// table (see table_first_layout).
ElfBuilder sample(Sample* numbers = nullptr, bool table_first = false,
                  std::uint16_t machine = elfgen::kMachineOstrel) {
  const bool talve = machine == elfgen::kMachineTalve;
  // TALVE code has 48-bit units and data 32-bit units; values and offsets
  // count units.
  const int code_bits = talve ? 48 : 8;
  const int data_bits = talve ? 32 : 8;
  Sample n;
  ElfBuilder b(machine);
  if (table_first) n.pad = b.add_progbits(".pad", {}, 8, 0, 4);
  Bytes text(talve ? 16 * 6 : 16);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>(0x10 + i);
  n.text = b.add_progbits(".text", text, code_bits, SHF_ALLOC | SHF_EXECINSTR);
  n.data = b.add_progbits(".data", {1, 2, 3, 4, 5, 6, 7, 8}, data_bits, SHF_WRITE | SHF_ALLOC);
  n.bss = b.add_nobits(".bss", 16, data_bits);
  n.strtab = b.add_strtab();
  n.symtab = b.add_symtab(n.strtab);
  elfgen::Symbol main_symbol;
  main_symbol.name = "main";
  main_symbol.shndx = static_cast<std::uint16_t>(n.text);
  n.main_symbol = b.add_symbol(main_symbol);
  elfgen::Symbol counter;
  counter.name = "counter";
  counter.info = kGlobalObject;
  counter.value = talve ? 1 : 4;
  counter.shndx = static_cast<std::uint16_t>(n.data);
  n.counter_symbol = b.add_symbol(counter);
  n.rela = b.add_rela(".rela.text", n.symtab, n.text,
                      {{4, talve ? kTalveCodeWord : kOstrelWord, n.counter_symbol, 0}});
  if (table_first) b.section(n.pad).data.assign((n.rela + 1) * kShdrSize, 0);
  if (numbers != nullptr) *numbers = n;
  return b;
}

// The file of a table-first sample: the section header table is copied into
// ".pad" and e_shoff points there, so the contents end the file and can be
// cut without cutting the table.
Bytes table_first_layout() {
  Sample n;
  ElfBuilder b = sample(&n, true);
  b.header().e_shoff = sizeof(Elf32_Ehdr);
  Bytes bytes = b.build();
  const std::size_t table = bytes.size() - (n.rela + 1) * kShdrSize;
  std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(table), bytes.end(),
            bytes.begin() + sizeof(Elf32_Ehdr));
  bytes.resize(table);  // the original table is no longer needed
  return bytes;
}

Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Applies `change` to the sample of the family of `machine` and builds it.
Bytes changed(const std::function<void(ElfBuilder&, const Sample&)>& change,
              std::uint16_t machine = elfgen::kMachineOstrel) {
  Sample n;
  ElfBuilder b = sample(&n, false, machine);
  change(b, n);
  return b.build();
}

// More than 255 emitted sections; the relocation is against a symbol in the
// section whose ordinal is `target_ordinal`.
Bytes many_sections(std::uint32_t target_ordinal) {
  ElfBuilder b(elfgen::kMachineOstrel);
  const std::uint32_t text = b.add_progbits(".text", Bytes(8, 0), 8, SHF_ALLOC | SHF_EXECINSTR);
  std::uint32_t target = 0;
  for (std::uint32_t ordinal = 1; ordinal <= 260; ++ordinal) {
    const std::uint32_t number =
        b.add_progbits(".d" + std::to_string(ordinal), {0, 0, 0, 0}, 8, SHF_WRITE | SHF_ALLOC);
    if (ordinal == target_ordinal) target = number;
  }
  const std::uint32_t strtab = b.add_strtab();
  const std::uint32_t symtab = b.add_symtab(strtab);
  elfgen::Symbol s;
  s.name = "far";
  s.info = kGlobalObject;
  s.shndx = static_cast<std::uint16_t>(target);
  const std::uint32_t far = b.add_symbol(s);
  b.add_rela(".rela.text", symtab, text, {{0, kOstrelWord, far, 0}});
  return b.build();
}

constexpr const char* kTableOutside =
    "ELF input error: @: section header table extends past the end of the file";

struct Refusal {
  std::string what;
  std::function<Bytes()> make;
  std::vector<std::string> extra_args;  // before the input
  std::string identifier;
  std::string message;    // "@" stands for the input path
  std::string note = "";  // the note line's text after the report, if any
};

std::string with_path(std::string text, const std::string& path) {
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
    text.replace(at, 1, path);
    at += path.size();
  }
  return text;
}

class MalformedInputTest : public ::testing::Test {
 protected:
  // Converts `bytes` twice: to the default output path, which must not
  // appear, and over an existing file, which must keep its bytes. Both runs
  // must end with exactly `expected_err` and status 1.
  void expect_refused(const Bytes& bytes, const std::vector<std::string>& extra,
                      const std::string& expected_err) {
    TempDir dir;
    const std::string input = dir.file("in.elf");
    ASSERT_TRUE(testing_support::write_file(input, bytes));

    std::vector<std::string> args = extra;
    args.push_back(input);
    RunResult r = run_lodmake(args);
    EXPECT_FALSE(r.signaled) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, with_path(expected_err, input));
    EXPECT_FALSE(testing_support::file_exists(input + ".dyn"));

    const std::string output = dir.file("kept.dyn");
    const Bytes kept = {'k', 'e', 'e', 'p', '\n'};
    ASSERT_TRUE(testing_support::write_file(output, kept));
    args = extra;
    args.insert(args.end(), {"-o", output, input});
    r = run_lodmake(args);
    EXPECT_FALSE(r.signaled) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, with_path(expected_err, input));
    EXPECT_EQ(read_file(output), kept);
    EXPECT_EQ(directory_entries(dir.path()), (std::vector<std::string>{"in.elf", "kept.dyn"}));
  }
};

// The sample itself, and its table-first layout, convert: the refusals
// below come from the damage alone.
TEST_F(MalformedInputTest, UndamagedSamplesConvert) {
  TempDir dir;
  for (const Bytes& bytes : {sample().build(), table_first_layout(),
                             sample(nullptr, false, elfgen::kMachineTalve).build()}) {
    const std::string input = dir.file("in.elf");
    ASSERT_TRUE(testing_support::write_file(input, bytes));
    RunResult r = run_lodmake({input});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Bytes module = read_file(input + ".dyn");
    ASSERT_GE(module.size(), kHeaderSize);
    const ModuleHeader h = load_module_header(module.data());
    EXPECT_EQ(h.section_count, 3u);
    EXPECT_EQ(h.reloc_count, 1u);
  }
}

TEST_F(MalformedInputTest, RefusedWithTheirReport) {
  const Bytes whole = sample().build();
  const Bytes front = table_first_layout();
  Sample n;
  sample(&n);
  Sample f;
  sample(&f, true);
  const std::size_t table = testing_support::load_word(whole, offsetof(Elf32_Ehdr, e_shoff));
  const std::size_t text_at = testing_support::section_headers(front).at(f.text).sh_offset;

  const std::vector<Refusal> cases = {
      // Truncated files.
      {"cut inside the ELF header",
       [&] { return cut(whole, 30); },
       {},
       "lm0050",
       "Not a DYNAMIC ELF file: @",
       "the ELF32 header is cut short: the file has 30 bytes, the header takes 52"},
      {"cut after the ELF header",
       [&] { return cut(whole, sizeof(Elf32_Ehdr)); },
       {},
       "lm0010",
       kTableOutside},
      {"cut inside the section header table",
       [&] { return cut(whole, table + 3 * kShdrSize + 20); },
       {},
       "lm0010",
       kTableOutside},
      // .text comes before the symbol table that names the string table, so
      // it has no name yet when its contents are copied.
      {"cut inside the contents of .text",
       [&] { return cut(front, text_at + 8); },
       {},
       "lm0012",
       "Failed to read section [2] from file @",
       "the ELF access library says: invalid section header"},
      // Headers pointing past the end of the file.
      {"section header table past the end",
       [&] {
         ElfBuilder b = sample();
         b.header().e_shoff = 0x100000;
         return b.build();
       },
       {},
       "lm0010",
       kTableOutside},
      {".data past the end",
       [] {
         return changed(
             [](ElfBuilder& b, const Sample& s) { b.section(s.data).sh_offset = 0x100000; });
       },
       {},
       "lm0012",
       "Failed to read section [2] from file @",
       "the ELF access library says: invalid section header"},
      {".data longer than the file",
       [] {
         return changed([](ElfBuilder& b, const Sample& s) { b.section(s.data).sh_size = 4096; });
       },
       {},
       "lm0012",
       "Failed to read section [2] from file @",
       "the ELF access library says: invalid section header"},
      // Huge sizes: only a NOBITS section may be that big (see below).
      {"huge PROGBITS",
       [] {
         return changed(
             [](ElfBuilder& b, const Sample& s) { b.section(s.data).sh_size = 0xFFFFFFF0; });
       },
       {},
       "lm0012",
       "Failed to read section [2] from file @",
       "the ELF access library says: invalid section header"},
      {"huge SYMTAB",
       [] {
         return changed(
             [](ElfBuilder& b, const Sample& s) { b.section(s.symtab).sh_size = 0xFFFFFFF0; });
       },
       {},
       "lm0012",
       "Failed to read section .symtab from file @",
       "the ELF access library says: invalid section header"},
      {"huge RELA",
       [] {
         return changed(
             [](ElfBuilder& b, const Sample& s) { b.section(s.rela).sh_size = 0xFFFFFFF0; });
       },
       {},
       "lm0012",
       "Failed to read section .rela.text from file @",
       "the ELF access library says: invalid section header"},
      // Header count and size fields.
      {"e_shnum beyond the file",
       [] {
         ElfBuilder b = sample();
         b.header().e_shnum = 200;
         return b.build();
       },
       {},
       "lm0010",
       kTableOutside},
      // Numbers naming what is not there.
      {"relocation symbol index past the table",
       [] {
         return changed([](ElfBuilder& b, const Sample& s) {
           b.add_rela(".rela.data", s.symtab, s.data, {{0, kOstrelWord, 3, 0}});
         });
       },
       {},
       "lm0035",
       "Bad symbol index"},
      {"sh_link of the relocations names no section",
       [] {
         return changed([](ElfBuilder& b, const Sample& s) { b.section(s.rela).sh_link = 99; });
       },
       {},
       "lm0045",
       "Section N not found"},
      {"sh_info of the relocations names no section",
       [] {
         return changed([](ElfBuilder& b, const Sample& s) { b.section(s.rela).sh_info = 99; });
       },
       {},
       "lm0045",
       "Section N not found"},
      {"sh_link of the relocations is 0",
       [] {
         return changed([](ElfBuilder& b, const Sample& s) { b.section(s.rela).sh_link = 0; });
       },
       {},
       "lm0045",
       "Section N not found"},
      {"symbol in a section that does not exist",
       [] {
         Sample s;
         ElfBuilder b = sample(&s);
         elfgen::Symbol lost;
         lost.name = "lost";
         lost.shndx = 77;
         const std::uint32_t symbol = b.add_symbol(lost);
         b.add_rela(".rela.data", s.symtab, s.data, {{0, kOstrelWord, symbol, 0}});
         return b.build();
       },
       {},
       "lm0045",
       "Section N not found"},
      // A symbol table that is not a whole number of entries: the library
      // refuses its contents, so no count is ever taken of it.
      {"symbol table half an entry short",
       [] {
         return changed([](ElfBuilder& b, const Sample& s) {
           b.section(s.symtab).sh_size = 3 * sizeof(Elf32_Sym) - 8;
         });
       },
       {},
       "lm0012",
       "Failed to read section .symtab from file @",
       "the ELF access library says: invalid data"},
      {"symbol table half an entry long",
       [] {
         return changed([](ElfBuilder& b, const Sample& s) {
           b.section(s.symtab).sh_size = 3 * sizeof(Elf32_Sym) + 8;  // the relocations follow
         });
       },
       {"-e", "main"},
       "lm0012",
       "Failed to read section .symtab from file @",
       "the ELF access library says: invalid data"},
      {"export of a symbol whose name is past the string table",
       [] {
         Sample s;
         ElfBuilder b = sample(&s);
         elfgen::Symbol lost;
         lost.name = "lost";
         lost.shndx = static_cast<std::uint16_t>(s.text);
         lost.name_offset = 0x10000;
         b.add_symbol(lost);
         return b.build();
       },
       {"-e", "lost"},
       "lm0014",
       "lost: not a valid symbol"},
      // Entry sizes and section kinds.
      {"symbol table entry size 0",
       [] {
         return changed([](ElfBuilder& b, const Sample& s) { b.section(s.symtab).sh_entsize = 0; });
       },
       {},
       "lm0034",
       "Symbol table entries are the wrong size"},
      {"relocation entry size 0",
       [] {
         return changed([](ElfBuilder& b, const Sample& s) { b.section(s.rela).sh_entsize = 0; });
       },
       {},
       "lm0020",
       "Relocation Entry is the wrong size"},
      {"relocations applying to themselves",
       [] {
         return changed([](ElfBuilder& b, const Sample& s) { b.section(s.rela).sh_info = s.rela; });
       },
       {},
       "lm0029",
       "Relocated section has wrong type"},
      {"relocations applying to a NOBITS section",
       [] {
         return changed([](ElfBuilder& b, const Sample& s) { b.section(s.rela).sh_info = s.bss; });
       },
       {},
       "lm0047",
       "Relocated section has no content"},
      {"relocations whose symbol table is the string table",
       [] {
         return changed(
             [](ElfBuilder& b, const Sample& s) { b.section(s.rela).sh_link = s.strtab; });
       },
       {},
       "lm0028",
       "Symbol table section has wrong type"},
      // Program data has contents whether it is copied or read from the
      // input when the module is written.
      {"relocations whose symbol table is program data (Ostrel)",
       [] {
         return changed([](ElfBuilder& b, const Sample& s) { b.section(s.rela).sh_link = s.data; });
       },
       {},
       "lm0028",
       "Symbol table section has wrong type"},
      {"relocations whose symbol table is program data (TALVE)",
       [] {
         return changed([](ElfBuilder& b, const Sample& s) { b.section(s.rela).sh_link = s.data; },
                        elfgen::kMachineTalve);
       },
       {},
       "lm0028",
       "Symbol table section has wrong type"},
      {"symbol table retyped to program data (Ostrel)",
       [] {
         return changed(
             [](ElfBuilder& b, const Sample& s) { b.section(s.symtab).type = SHT_PROGBITS; });
       },
       {},
       "lm0028",
       "Symbol table section has wrong type"},
      {"symbol table retyped to program data (TALVE)",
       [] {
         return changed(
             [](ElfBuilder& b, const Sample& s) { b.section(s.symtab).type = SHT_PROGBITS; },
             elfgen::kMachineTalve);
       },
       {},
       "lm0028",
       "Symbol table section has wrong type"},
      // An expression still open at the last entry.
      {"expression running off its section",
       [] {
         return changed([](ElfBuilder& b, const Sample& s) {
           b.add_rela(".rela.data", s.symtab, s.data,
                      {{0, kPushSymbol, s.counter_symbol, 0}, {0, kPushConstant, 0, 4}});
         });
       },
       {},
       "lm0031",
       "Relocation miscount"},
      // Alignments: two 2 GiB alignments plan a module beyond 4 GiB.
      {"two sections aligned to 2 GiB",
       [] {
         return changed([](ElfBuilder& b, const Sample& s) {
           b.section(s.text).addralign = 0x80000000;
           b.section(s.data).addralign = 0x80000000;
         });
       },
       {},
       "lm0037",
       "Content length wrong"},
      // Relocation records name sections in one byte.
      {"relocation needing ordinal 256",
       [] { return many_sections(256); },
       {},
       "lm0057",
       "Section .d256 has ordinal 256, beyond the 255 that relocation records can name"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    expect_refused(c.make(), c.extra_args,
                   report(c.identifier, "Error", c.message) +
                       (c.note.empty() ? "" : "lodmake: note: " + c.note + "\n"));
  }
}

// Odd inputs that are nevertheless well-formed enough to convert.
TEST_F(MalformedInputTest, OddButConvertible) {
  TempDir dir;
  const std::string input = dir.file("in.elf");
  auto convert = [&](const Bytes& bytes, std::vector<std::string> extra = {}) {
    EXPECT_TRUE(testing_support::write_file(input, bytes));
    extra.push_back(input);
    RunResult r = run_lodmake(extra);
    EXPECT_FALSE(r.signaled);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return read_file(input + ".dyn");
  };
  auto entry = [](const Bytes& module, std::uint32_t ordinal) {
    const ModuleHeader h = load_module_header(module.data());
    EXPECT_LT(ordinal, h.section_count);
    return load_section_entry(module.data() + h.section_table_offset + kSectionEntrySize * ordinal);
  };

  {
    SCOPED_TRACE("huge NOBITS: an entry of that size without contents");
    const Bytes module = convert(
        changed([](ElfBuilder& b, const Sample& s) { b.section(s.bss).nobits_size = 0xFFFFFFF0; }));
    ASSERT_FALSE(module.empty());
    const SectionEntry bss = entry(module, 2);
    EXPECT_EQ(bss.size, 0xFFFFFFF0u);
    EXPECT_EQ(bss.content_offset, 0u);
    EXPECT_EQ(bss.flags, kSectionFlagNoBits);
  }
  {
    SCOPED_TRACE(
        "compressed data in a big-endian file: stored as the reading library hands it out");
    // The library converts a compressed section's 12-byte header (three
    // words) to host order and leaves the rest as it is.
    const Bytes file_bytes = {0, 0, 0, 1, 0, 0, 0, 0x10, 0, 0, 0, 4, 0xA0, 0xA1, 0xA2, 0xA3};
    ElfBuilder b(elfgen::kMachineOstrel, true);
    b.add_strtab();
    b.add_progbits(".data", file_bytes, 8, SHF_ALLOC | SHF_WRITE | SHF_COMPRESSED);
    Bytes expected = file_bytes;
    for (std::size_t at = 0; at < 12; at += 4) {
      const std::uint32_t word = testing_support::load_word(file_bytes, at, true);
      std::memcpy(expected.data() + at, &word, 4);
    }
    const Bytes module = convert(b.build());
    ASSERT_FALSE(module.empty());
    const SectionEntry data = entry(module, 0);
    ASSERT_EQ(data.size, file_bytes.size());
    ASSERT_LE(data.content_offset + data.size, module.size());
    EXPECT_EQ(Bytes(module.begin() + data.content_offset,
                    module.begin() + data.content_offset + data.size),
              expected);
  }
  {
    SCOPED_TRACE("NOBITS aligned to 2 GiB: no padding for what has no contents");
    const Bytes module = convert(
        changed([](ElfBuilder& b, const Sample& s) { b.section(s.bss).addralign = 0x80000000; }));
    ASSERT_FALSE(module.empty());
    EXPECT_LT(module.size(), 4096u);
    EXPECT_EQ(entry(module, 2).alignment, 0x80000000u);
  }
  {
    SCOPED_TRACE("section name past the string table: the section has no name");
    const Bytes module = convert(
        changed([](ElfBuilder& b, const Sample& s) { b.section(s.data).sh_name = 0x10000; }));
    ASSERT_FALSE(module.empty());
    EXPECT_NE(entry(module, 0).name_offset, 0u);
    EXPECT_EQ(entry(module, 1).name_offset, 0u);
  }
  {
    SCOPED_TRACE("e_shentsize is not looked at: the sections are read as 40-byte headers");
    const Bytes plain = convert(sample().build());
    for (std::uint16_t entsize : {0, 20, 64}) {
      ElfBuilder b = sample();
      b.header().e_shentsize = entsize;
      EXPECT_EQ(convert(b.build()), plain) << entsize;
    }
  }
  {
    SCOPED_TRACE("relocation to ordinal 255, the last that a record can name");
    const Bytes module = convert(many_sections(255));
    ASSERT_FALSE(module.empty());
    EXPECT_EQ(load_module_header(module.data()).reloc_count, 1u);
  }
}

}  // namespace
