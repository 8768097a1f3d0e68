// Whole conversions through the built tool: relocation records and the
// export table read back with the module reader, option effects on the
// module, and what a failing write leaves behind.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "elf_writer.h"
#include "format/module_reader.h"
#include "section_flags.h"
#include "test_support.h"

using elfgen::ElfBuilder;
using elfgen::Rela;
using elfgen::Symbol;
using module_reader::ModuleFile;
using testing_support::directory_entries;
using testing_support::kCodeFlags;
using testing_support::kDataFlags;
using testing_support::read_file;
using testing_support::report;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

// ELF32_ST_INFO puts the binding in the upper four bits and the type in the lower four: STB_GLOBAL
// (1) with STT_FUNC (2) gives 0x12, and with STT_OBJECT (1) gives 0x11.
constexpr std::uint8_t kGlobalFunction = ELF32_ST_INFO(STB_GLOBAL, STT_FUNC);
constexpr std::uint8_t kGlobalObject = ELF32_ST_INFO(STB_GLOBAL, STT_OBJECT);

// The value comes before the section index. Both are integers, so swapped arguments would still
// compile. The section index is the ELF one, where 0 means undefined. Fields not set here keep the
// defaults of Symbol.
Symbol symbol(const std::string& name, std::uint32_t value, std::uint16_t shndx,
              std::uint8_t info = kGlobalFunction) {
  Symbol s;
  s.name = name;
  s.value = value;
  s.shndx = shndx;
  s.info = info;
  return s;
}

// One relocation record as the tests spell it, in the order offset, value, kind, base, place. The
// two sections are module ordinals, which count from 0 where the ELF numbers of these inputs count
// from 1: {8, 5, 11, 0, 1} patches offset 8 of ELF section 2 with 5 relative to ELF section 1.
struct Record {
  std::uint32_t offset, value;
  std::uint8_t kind, base, place;
  bool operator==(const Record&) const = default;
};

// GoogleTest prints a failed comparison through this operator. The casts to int matter: a
// std::uint8_t would otherwise be streamed as a character, and kind 11 would come out as a control
// code.
std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{" << r.offset << ", " << r.value << ", kind " << int(r.kind) << ", base "
            << int(r.base) << ", place " << int(r.place) << "}";
}

// Runs the tool on a generated input and reads the module back. GoogleTest builds a new fixture
// for each test, so each starts in an empty directory. Within a test, convert() must succeed
// before module() or records() is called, since these read the file it leaves at the input's path
// plus ".dyn"; a later convert() writes over the same input.
class ConversionTest : public ::testing::Test {
 protected:
  RunResult convert(const ElfBuilder& b, std::vector<std::string> options = {}) {
    // EXPECT rather than ASSERT, as a fatal assertion needs a function that returns void. If the
    // write fails, the tool still runs and the test is marked as failed.
    EXPECT_TRUE(b.write(input));
    options.push_back(input);
    return testing_support::run_lodmake(options);
  }
  // The module written for the input, checked against the format's rules.
  ModuleFile module() {
    // Held in the fixture so that the bytes outlive this call together with the returned
    // ModuleFile. The next call of module() or records() replaces them.
    bytes = read_file(input + ".dyn");
    ModuleFile m = module_reader::parse_module(bytes);
    EXPECT_EQ(module_reader::check_module(m), std::vector<std::string>{});
    return m;
  }
  // Goes through module(), so whoever reads the records also gets the format check. The records
  // keep the reader's order, and the tests compare whole vectors: a missing, extra or moved record
  // fails them.
  std::vector<Record> records() {
    std::vector<Record> out;
    const ModuleFile m = module();
    for (const auto& r : module_reader::read_relocs(m)) {
      out.push_back({r.record.offset, r.record.value, r.record.kind, r.record.base_section,
                     r.record.place_section});
    }
    return out;
  }
  // Returns the stored bytes of the first section of that name, embedded NULs included, so
  // expected strings need an explicit length. A missing section fails the test and gives an empty
  // string.
  std::string contents(const ModuleFile& m, const std::string& name) {
    for (const auto& s : m.sections) {
      if (s.name == name) {
        const std::vector<std::uint8_t> stored = module_reader::read_contents(m, s);
        return std::string(stored.begin(), stored.end());
      }
    }
    ADD_FAILURE() << "no section " << name;
    return "";
  }

  TempDir dir;
  // Members are initialised in the order of declaration, so dir has to stay above this one.
  std::string input = dir.file("in.elf");
  Bytes bytes;
};

// TALVE: a 32-bit data section relocated against a 48-bit code section.
ElfBuilder talve_input(const std::vector<Rela>& relocs) {
  // Relocations name symbols by index: entry 0 of an ELF symbol table is reserved, so "start" is 1
  // and "S" is 2. The .text address of 0x100 lets a test tell a value relative to the section (5
  // for "start") from the full one (0x105). Callers may add symbols to the returned builder, which
  // then follow from index 3.
  ElfBuilder b(elfgen::kMachineTalve);
  b.add_progbits(".text", Bytes(96, 0), 48, kCodeFlags | elfgen::unit_flags(48), 4, 0x100);  // 1
  b.add_progbits(".data", Bytes(128, 0), 32, kDataFlags | elfgen::unit_flags(32));           // 2
  const std::uint32_t strtab = b.add_strtab();                                               // 3
  const std::uint32_t symtab = b.add_symtab(strtab);                                         // 4
  b.add_symbol(symbol("start", 0x105, 1));
  b.add_symbol(symbol("S", 4096, 1));
  if (!relocs.empty()) b.add_rela(".rela.data", symtab, 2, relocs);
  return b;
}

}  // namespace

// Nine entries give three records. In each group of four, 224 names S, 225 carries the constant 8,
// and 226 or 227 adds or subtracts. The closing type 13 names no symbol: it takes the result and
// supplies the offset to patch.
TEST_F(ConversionTest, TalveDirectAndExpressionRecords) {
  const std::vector<Rela> relocs = {
      {8, 13, 1, 0},                                                   // direct: kind 11
      {0, 224, 2, 0}, {0, 225, 0, 8}, {0, 226, 0, 0}, {64, 13, 0, 0},  // S + 8
      {0, 224, 2, 0}, {0, 225, 0, 8}, {0, 227, 0, 0}, {68, 13, 0, 0},  // S - 8
  };
  RunResult r = convert(talve_input(relocs));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The direct entry gives 0x105 - 0x100 = 5. The expressions give 4096 + 8 = 4104 and 4096 - 8 =
  // 4088, with the section address left in.
  EXPECT_EQ(records(), (std::vector<Record>{
                           {8, 5, 11, 0, 1},  // value: st_value less the section address
                           {64, 4104, 11, 0, 1},
                           {68, 4088, 11, 0, 1},
                       }));
}

TEST_F(ConversionTest, TalveUnmappedTypeEndsTheRun) {
  RunResult r = convert(talve_input({{12, 12, 0, 0}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0039", "Error",
                          "Relocation 12 not mapped in section .data, referencing (none)"));
  // The directory was new for this test, so a file here could only come from the failing run.
  EXPECT_FALSE(testing_support::file_exists(input + ".dyn"));
}

// Type 5 has a bias of 2, so the entry at 258 becomes a record at 256, while type 18 keeps its
// offset of 300. The distance to v is 512 - 258 + 64 = 318 bytes with .data right after .text,
// well within 65535, so nothing is reported.
TEST_F(ConversionTest, OstrelBiasAndReach) {
  ElfBuilder b(elfgen::kMachineOstrel);
  b.add_progbits(".text", Bytes(512, 0), 8, kCodeFlags);  // 1
  b.add_progbits(".data", Bytes(256, 0), 8, kDataFlags);  // 2
  const std::uint32_t symtab = b.add_symtab(b.add_strtab());
  b.add_symbol(symbol("v", 64, 2, kGlobalObject));
  b.add_rela(".rela.text", symtab, 1, {{258, 5, 1, 0}, {300, 18, 0, 0}});
  RunResult r = convert(b);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(records(), (std::vector<Record>{{256, 64, 2, 1, 0}, {300, 0, 9, 0, 0}}));
}

TEST_F(ConversionTest, OstrelSeverityOptionsChangeTheOutcome) {
  // Type 1 (relative, unsigned) towards an earlier section.
  ElfBuilder b(elfgen::kMachineOstrel);
  b.add_progbits(".data", Bytes(64, 0), 8, kDataFlags);  // 1
  b.add_progbits(".text", Bytes(64, 0), 8, kCodeFlags);  // 2
  const std::uint32_t symtab = b.add_symtab(b.add_strtab());
  b.add_symbol(symbol("d", 4, 1, kGlobalObject));
  b.add_rela(".rela.text", symtab, 2, {{10, 1, 1, 0}});
  // The offsets are printed as eight hexadecimal digits and the sections by ELF number, whereas
  // the notes below give the module ordinal as well.
  const std::string bracket = "[0000000a in section 2 (.text)] -> [00000004 in section 1 (.data)]";
  // Each printed report is followed by its note: the symbol by name, the
  // type by the name of the family's list, the range; a warning's note
  // begins with the input's name.
  const std::string subject = "symbol d, relocation type R_OSTREL_REL6X2 (1): ";
  const std::string relative =
      "lodmake: note: " + input + ": " + subject +
      "a relative type (the loader stores the distance to the symbol); range 0 to 126\n";
  const std::string earlier = "lodmake: note: " + subject +
                              "its range 0 to 126 is unsigned, but the symbol lies in module "
                              "section 0 (.data, ELF section 1), before the place in module "
                              "section 1 (.text, ELF section 2)\n";

  // The warning lets the run continue to the error, which ends it, so both reports appear, in this
  // order.
  RunResult r = convert(b);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            report("lm0052", "Warning", "Relative relocation in file: " + bracket) + relative +
                report("lm0053", "Error", "Unsigned relocation to earlier section: " + bracket) +
                earlier);

  // With lm0053 suppressed the run goes past the point where it stopped before, so lm0055 is
  // suppressed too: the exact comparison of the error output allows no further report.
  r = convert(b, {"-S", "lm0053", "-S", "lm0055"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            report("lm0052", "Warning", "Relative relocation in file: " + bracket) + relative);
  EXPECT_EQ(records(), (std::vector<Record>{{10, 4, 13, 0, 1}}));

  // Raised to an error, the first report ends the run. That is why lm0053 is absent although
  // nothing suppresses it.
  r = convert(b, {"-E", "lm0052"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0052", "Error", "Relative relocation in file: " + bracket) + relative);

  // A remark that is not printed takes its note with it.
  r = convert(b, {"-R", "lm0052", "-S", "lm0053", "-S", "lm0055"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST_F(ConversionTest, OstrelTruncationAndReachUnderSeverityOptions) {
  ElfBuilder b(elfgen::kMachineOstrel);
  b.add_progbits(".text", Bytes(16, 0), 8, kCodeFlags);     // 1
  b.add_progbits(".data", Bytes(70004, 0), 8, kDataFlags);  // 2
  const std::uint32_t symtab = b.add_symtab(b.add_strtab());
  b.add_symbol(symbol("far", 70000, 2, kGlobalObject));
  // Type 2 truncates; type 5 (bias 2) reaches 16 - 2 + 70000, beyond 65535.
  b.add_rela(".rela.text", symtab, 1, {{4, 2, 0, 0}, {2, 5, 1, 0}});
  const std::string truncated =
      "Truncated relocation in file: [00000004 in section 1 (.text)] -> [00000000 in section 0 "
      "((none))]";
  // 0x11170 is 70000, the symbol's offset in .data.
  const std::string far =
      "Relocation out of range: [00000002 in section 1 (.text)] -> [00011170 in "
      "section 2 (.data)]";

  // The notes: an entry without a symbol, and the reach against the range
  // (16 - 2 + 70000 forward, 2 - 70000 + 70004 backward, in bytes).
  const std::string truncated_note =
      "lodmake: note: " + input +
      ": no symbol, relocation type R_OSTREL_ABS6X4 (2): the patched field holds only part of a "
      "value; range 0 to 252\n";
  const std::string far_note =
      "lodmake: note: symbol far, relocation type R_OSTREL_ABS16_BIAS2_A (5): the distance to the "
      "symbol, in bytes, must lie within 0 to 65535; it is 70014 with module section 1 (.data, "
      "ELF section 2) placed right after module section 0 (.text, ELF section 1)\n";

  RunResult r = convert(b);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0055", "Warning", truncated) + truncated_note +
                       report("lm0054", "Error", far) + far_note);

  // The truncated entry is first in the list, so as an error it stops the run before the range of
  // the second is reported.
  r = convert(b, {"-E", "lm0055"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0055", "Error", truncated) + truncated_note);

  // The number alone, without "lm", selects the same report.
  r = convert(b, {"-W", "0054"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, report("lm0055", "Warning", truncated) + truncated_note +
                       report("lm0054", "Warning", far) + far_note);
  // Lowering the report does not change what is written: the value stays 70000 in full, and the
  // bias takes the second offset from 2 to 0.
  EXPECT_EQ(records(), (std::vector<Record>{{4, 0, 1, 0, 0}, {0, 70000, 2, 1, 0}}));
}

// Exports follow the order of the requests, not of the symbol table, where "main" is first. The
// second request for "f" adds neither a line nor an entry.
TEST_F(ConversionTest, OstrelExports) {
  ElfBuilder b(elfgen::kMachineOstrel);
  b.add_progbits(".text", Bytes(16, 0), 8, kCodeFlags, 4, 0x1000);  // 1
  b.add_symtab(b.add_strtab());
  b.add_symbol(symbol("main", 0x1008, 1));
  b.add_symbol(symbol("f", 0x1004, 1));
  RunResult r = convert(b, {"-e", "f", "-e", "main", "-e", "f"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Exporting: f\nExporting: main\n");

  const ModuleFile m = module();
  ASSERT_EQ(m.sections.size(), 3u);
  // The length of 7 is needed because the text holds NULs; without it the string would end after
  // "f".
  EXPECT_EQ(contents(m, ".expstr"), std::string("f\0main\0", 7));
  EXPECT_EQ(contents(m, ".expsym"), std::string(16, '\0'));
  EXPECT_EQ(m.sections[2].entry.alignment, 4u);
  // Each export takes two 4-byte words in .expsym, the name's offset in .expstr and then the
  // symbol's address. The words are stored as zeros and the records carry the values. "f" and its
  // NUL take 2 bytes, so "main" starts at 2.
  EXPECT_EQ(records(), (std::vector<Record>{
                           {0, 0, 9, 1, 2},
                           {4, 0x1004, 9, 0, 2},
                           {8, 2, 9, 1, 2},
                           {12, 0x1008, 9, 0, 2},
                       }));
}

TEST_F(ConversionTest, TalveExports) {
  ElfBuilder b = talve_input({});
  // The last option names a section that the input lacks and the tool adds, so overrides must
  // reach those too.
  RunResult r = convert(b, {"-e", "start", "-e", "S", "-a", ".expsym=16"});
  ASSERT_EQ(r.status, 0) << r.err;
  const ModuleFile m = module();
  ASSERT_EQ(m.sections.size(), 4u);
  EXPECT_EQ(m.sections[2].entry.size, 5u * 8);  // "start" and "S", 5 bytes a character
  // Two exports of two words each, 5 bytes a word: 2 * 2 * 5 = 20.
  EXPECT_EQ(m.sections[3].entry.size, 20u);
  EXPECT_EQ(m.sections[3].entry.alignment, 16u);
  EXPECT_EQ(m.sections[3].entry.unit_width, 5u);
  // The character is the fourth byte of its five, so 's' is at index 3 and 't' at index 8.
  EXPECT_EQ(contents(m, ".expstr").substr(0, 10), std::string("\0\0\0s\0\0\0\0t\0", 10));
  // Offsets count 5-byte units here, hence steps of 1 where OSTREL has 4. "start" and its NUL are
  // 6 characters, so the name "S" is at 6. Addresses keep the full symbol value, 0x105 rather than
  // the 5 of a direct relocation.
  EXPECT_EQ(records(), (std::vector<Record>{
                           {0, 0, 13, 2, 3},
                           {1, 0x105, 11, 0, 3},
                           {2, 6, 13, 2, 3},
                           {3, 4096, 11, 0, 3},
                       }));
}

TEST_F(ConversionTest, RefusedExports) {
  struct Case {
    std::string name;
    std::uint8_t info;
    std::uint16_t shndx;
    std::string err;
    std::string out;
  };
  // Each row has one defect, so the expected report cannot come from another check: "weak" and
  // "local" have a valid type, "untyped" and "sect" a valid binding, and "undef" is wrong only in
  // its section.
  const std::vector<Case> cases = {
      {"weak", ELF32_ST_INFO(STB_WEAK, STT_FUNC), 1,
       report("lm0013", "Error", "weak: not a global symbol"), ""},
      {"local", ELF32_ST_INFO(STB_LOCAL, STT_FUNC), 1,
       report("lm0013", "Error", "local: not a global symbol"), ""},
      {"untyped", ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), 1,
       report("lm0016", "Error", "untyped: symbol is wrong type"), ""},
      {"sect", ELF32_ST_INFO(STB_GLOBAL, STT_SECTION), 1,
       report("lm0016", "Error", "sect: symbol is wrong type"), ""},
      {"undef", kGlobalFunction, SHN_UNDEF, report("lm0045", "Error", "Section N not found"), ""},
      {"absent", kGlobalFunction, 1, report("lm0014", "Error", "absent: not a valid symbol"), ""},
  };
  for (const Case& c : cases) {
    ElfBuilder b = talve_input({});
    // The builder is made anew for each case, so no symbol carries over. "absent" is the row whose
    // symbol is left out.
    if (c.name != "absent") b.add_symbol(symbol(c.name, 0x100, c.shndx, c.info));
    RunResult r = convert(b, {"-e", c.name});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(testing_support::file_exists(input + ".dyn"));
  }
}

TEST_F(ConversionTest, LoweredExportFailuresAreCountedThenRefused) {
  // As a warning, lm0014 no longer stops at "nope": the valid export is still announced and "nix"
  // is reported too. Only after the whole list does lm0015 end the run.
  RunResult r =
      convert(talve_input({}), {"-W", "lm0014", "-e", "nope", "-e", "start", "-e", "nix"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Exporting: start\n");
  EXPECT_EQ(r.err, report("lm0014", "Warning", "nope: not a valid symbol") +
                       report("lm0014", "Warning", "nix: not a valid symbol") +
                       report("lm0015", "Error", input + ": invalid symbol exports"));
}

TEST_F(ConversionTest, DuplicateSymbolNamesResolveToTheLowerIndex) {
  ElfBuilder b = talve_input({});
  b.add_symbol(symbol("start", 0x999, 1));
  ASSERT_EQ(convert(b, {"-e", "start"}).status, 0);
  // Record 0 holds the name's offset and record 1 the address, so this shows which "start" was
  // chosen: index 1 with 0x105, not index 3 with 0x999.
  EXPECT_EQ(records()[1].value, 0x105u);
}

TEST_F(ConversionTest, AlignmentOverrides) {
  ElfBuilder b = talve_input({});
  // 64 and 0x40 are the same alignment, so the repetition is no conflict, and an override for a
  // section that does not exist passes without a report.
  RunResult r = convert(b, {"-a", ".data=64", "-a", ".data=0x40", "-a", ".none=8"});
  ASSERT_EQ(r.status, 0) << r.err;
  const ModuleFile m = module();
  EXPECT_EQ(m.sections[1].entry.alignment, 64u);
  // The alignment also governs where the contents lie in the file, not just the number in the
  // section's entry.
  EXPECT_EQ(m.sections[1].entry.content_offset % 64, 0u);

  r = convert(b, {"-a", ".text=2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0041", "Error", "Section .text has more strict alignment") +
                       "lodmake: note: the override gives .text alignment 2, but the input gives "
                       "it 4; an override may raise a section's alignment, not lower it\n");
}

TEST_F(ConversionTest, SectionOrdinalsBeyondAByteAreRefused) {
  // Section .sN has ELF number N + 1 and module ordinal N, so symbol "high" in ELF section 290
  // lies in .s289. The record's section fields are one byte wide, which sets the limit of 255.
  // Having 300 sections is no error in itself.
  ElfBuilder b(elfgen::kMachineOstrel);
  for (int i = 0; i < 300; ++i) b.add_progbits(".s" + std::to_string(i), Bytes(4, 0), 8, SHF_ALLOC);
  const std::uint32_t symtab = b.add_symtab(b.add_strtab());
  b.add_symbol(symbol("low", 0, 1, kGlobalObject));
  b.add_symbol(symbol("high", 0, 290, kGlobalObject));
  // Records between sections up to ordinal 255 are fine...
  b.add_rela(".rela.s0", symtab, 1, {{0, 18, 1, 0}});
  ASSERT_EQ(convert(b).status, 0);
  // ... but one that names ordinal 289 cannot be written.
  b.add_rela(".rela.s1", symtab, 2, {{0, 18, 2, 0}});
  // The same builder now holds both relocation sections, so the refusal comes from the added entry
  // alone, which names symbol 2, "high".
  RunResult r = convert(b);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0057", "Error",
                          "Section .s289 has ordinal 289, beyond the 255 that relocation records "
                          "can name"));
}

// What a failed write leaves behind: nothing new, and an existing output
// unchanged.
class SafeOutputTest : public ConversionTest {
 protected:
  // Writes the input directly instead of through convert(), as these tests choose the output path
  // and limits of each run themselves.
  void SetUp() override { ASSERT_TRUE(talve_input({}).write(input)); }
};

TEST_F(SafeOutputTest, FullDiskKeepsTheOldOutput) {
  const std::string out = dir.file("out.dyn");
  // Recognisable contents, longer than the limit below, so that a truncated or partly overwritten
  // output would differ from them.
  const Bytes old(1000, 'x');
  ASSERT_TRUE(testing_support::write_file(out, old));
  RunOptions limited;
  limited.file_size_limit = 100;  // the module is larger

  RunResult r = testing_support::run_lodmake({"-o", out, input}, limited);
  EXPECT_EQ(r.status, 1);
  // Only the beginning is compared, which leaves the byte counts in the message open.
  EXPECT_NE(r.err.find("lodmake: lm0002: Error: Write failed: Only wrote "), std::string::npos);
  EXPECT_EQ(read_file(out), old);
  EXPECT_EQ(directory_entries(dir.path()), (std::vector<std::string>{"in.elf", "out.dyn"}));

  // With the report lowered the run goes on, but the short file never
  // becomes the output.
  r = testing_support::run_lodmake({"-W", "lm0002", "-o", out, input}, limited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(out), old);
  EXPECT_EQ(directory_entries(dir.path()), (std::vector<std::string>{"in.elf", "out.dyn"}));
}

// Two refusals share one report and differ in the note: an output path that is itself a directory,
// and a new file in a directory without write permission. For root only the first applies.
TEST_F(SafeOutputTest, UnwritableTargets) {
  const std::string locked = dir.file("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
  for (const std::string& out : {dir.path(), locked + "/out.dyn"}) {
    RunResult r = testing_support::run_lodmake({"-o", out, input});
    if (out != dir.path() && geteuid() == 0) {
      // root writes into read-only directories; nothing to refuse there.
      EXPECT_EQ(r.status, 0);
      continue;
    }
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(r.err, report("lm0004", "Error", "Could not write to " + out) + "lodmake: note: " +
                         (out == dir.path()
                              ? "Is a directory: " + out +
                                    " is a directory; the output must name "
                                    "a file"
                              : "Permission denied: this user may not create files in directory " +
                                    locked) +
                         "\n");
  }
  // Lists the top level only, so the file that root creates inside "locked" does not show here.
  EXPECT_EQ(directory_entries(dir.path()), (std::vector<std::string>{"in.elf", "locked"}));
}

TEST_F(SafeOutputTest, DevicesAreWrittenStraightThrough) {
  RunResult r = testing_support::run_lodmake({"-o", "/dev/null", input});
  EXPECT_EQ(r.status, 0) << r.err;
  // Neither a module under the default name nor a temporary file may appear beside the input.
  EXPECT_EQ(directory_entries(dir.path()), (std::vector<std::string>{"in.elf"}));
}
