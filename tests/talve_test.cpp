// The TALVE back-end, driven with in-memory sections.
#include "talve/talve.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/relocations/backend_common.h"
#include "ostrel/ostrel.h"
#include "registry/family_registry.h"
#include "reloc_fixture.h"
#include "talve/talve_tables.h"

using namespace lodmake;
using reloc_fixture::capture_run;
using reloc_fixture::note_line;
using reloc_fixture::RelocTest;
using reloc_fixture::report;

namespace {

// Drives the TALVE operations on small images put together in memory: a test adds code sections, a
// symbol table and relocations, converts them under capture_run, and compares the records and the
// printed reports with exact expectations. The fixture hands talve_ops to make_module before each
// test, and a test that replaces the image must do so again. A fatal report shows as
// outcome.ended, so one test can go through several failures. Section sizes are given in bytes,
// but offsets, symbol values and reaches count address units: 12 bytes of a 48-bit section are 2
// units.
class TalveTest : public RelocTest {
 protected:
  void SetUp() override {
    RelocTest::SetUp();
    make_module(talve_ops);
  }
};

// The relocation map as the families' documentation groups it: per ELF
// type, the (relocated width, target width) pairs in search order.
struct MapGroup {
  std::uint32_t type;
  std::vector<std::vector<int>> pairs;  // {section bits, target bits, kind}
};

// A relocation of type 13 in a 32-bit section that refers to a 16-bit one gives kind 12, for
// instance. The order of the rows within a type matters too: without a target section, the first
// row with the right section width decides.
const std::vector<MapGroup> kMapGroups = {
    {11, {{48, 48, 1}, {16, 48, 2}, {48, 16, 3}, {16, 16, 4}}},
    {12, {{48, 48, 5}, {16, 48, 6}, {48, 16, 7}, {16, 16, 8}, {48, 32, 9}, {16, 32, 10}}},
    {13, {{32, 48, 11}, {32, 16, 12}, {32, 32, 13}, {16, 48, 15}, {16, 16, 16}, {16, 32, 17}}},
    {14, {{48, 48, 19}, {16, 48, 20}, {48, 16, 21}, {16, 16, 22}}},
    {15, {{48, 48, 23}, {16, 48, 24}, {48, 16, 25}, {16, 16, 26}}},
    {16, {{48, 48, 27}, {48, 16, 28}, {48, 32, 29}, {16, 48, 31}, {16, 16, 32}, {16, 32, 33}}},
    {17, {{48, 48, 35}, {48, 16, 36}, {48, 32, 37}, {16, 48, 39}, {16, 16, 40}, {16, 32, 41}}},
    {18, {{16, 48, 43}, {16, 16, 44}, {16, 32, 45}}},
    {19, {{16, 48, 47}, {16, 16, 48}, {16, 32, 49}}},
    {20, {{16, 48, 51}, {16, 16, 52}, {16, 32, 53}}},
    {25, {{16, 48, 55}, {16, 16, 56}, {16, 32, 57}}},
};

// Converts one relocation for each row of kMapGroups and checks the whole record, so a row that is
// missing from the back-end's map or gives another kind fails under its own trace.
TEST_F(TalveTest, EveryMapRowGivesItsKindThroughConversion) {
  // Silence the relative-kind warning: this test looks at the records only.
  error_set_severity(run_, "lm0052", Suppressed);
  for (const MapGroup& group : kMapGroups) {
    for (const auto& pair : group.pairs) {
      SCOPED_TRACE("type " + std::to_string(group.type) + " (" + std::to_string(pair[0]) + ", " +
                   std::to_string(pair[1]) + ")");
      // A fresh image and, further down, a fresh module let each row start with its own section
      // numbers and with its record at index 0.
      image_ = InputImage{};
      // The target is sized in units, 16 of them at whatever width, which keeps distances small
      // for the relative kinds. With a 48-bit place of 2 units, the forward reach is 2 - 2 + 3 =
      // 3, well inside the narrowest range of -32 to 31.
      const std::uint32_t unit_bytes_t = static_cast<std::uint32_t>(pair[1]) / 8;
      InputSection& target = code(".target", pair[1], 16 * unit_bytes_t, 100);
      InputSection& place = code(".place", pair[0], 12);
      InputSection& syms = symtab({symbol(103, static_cast<std::uint16_t>(target.index))});
      // An entry is offset, type, symbol index and addend. Symbol 1 is the first one passed to
      // symtab, since index 0 stands for no symbol. The odd addend 77 would show up in the value
      // if it were used.
      InputSection& rs = relas(syms, place, {{2, group.type, 1, 77}});
      make_module(talve_ops);
      std::uint32_t consumed = 0;
      const auto outcome = capture_run([&] { consumed = convert_once(rs); });
      ASSERT_FALSE(outcome.ended) << outcome.err;
      EXPECT_EQ(consumed, 1u);
      const RelocRecord r = record(0);
      EXPECT_EQ(r.kind, pair[2]);
      EXPECT_EQ(r.offset, 2u);
      EXPECT_EQ(r.value, 3u);  // st_value less the section address; r_addend unused
      EXPECT_EQ(r.place_section, place.out_index);
      EXPECT_EQ(r.base_section, target.out_index);
    }
  }
}

// These numbers are the gaps in the kinds of kMapGroups, and 58, which follows its last kind. They
// must be absent both from the map's rows and from the table of kinds, where a lookup gives null.
TEST_F(TalveTest, UnproducedKindsNeverComeOutOfTheMap) {
  for (const MapRow& row : talve_lists::map) {
    for (int never : {14, 18, 30, 34, 38, 42, 46, 50, 54, 58}) EXPECT_NE(row.kind, never);
  }
  for (int never : {14, 18, 30, 34, 38, 42, 46, 50, 54, 58}) {
    EXPECT_EQ(talve_tables.kind(static_cast<std::uint32_t>(never)), nullptr) << never;
  }
}

// Type 0 maps to kind 0 only in a section without a unit width; in any
// other it is not mapped.
TEST_F(TalveTest, TypeZeroMapsOnlyWithoutUnitWidth) {
  InputSection& none = code(".none", 0, 8);
  InputSection& s48 = code(".s48", 48, 12);
  // The null last argument means that there is no target section, so the section's own width, here
  // 0, decides.
  EXPECT_EQ(talve_ops.classify_relocation(run_, 0, none, nullptr), 0u);
  const auto outcome = capture_run([&] { talve_ops.classify_relocation(run_, 0, s48, nullptr); });
  EXPECT_TRUE(outcome.ended);
  EXPECT_NE(outcome.err.find("lm0039"), std::string::npos) << outcome.err;
}

// With no target section the second width of a row cannot be compared. Type 13 in a 32-bit section
// has the rows 11, 12 and 13, and the first one wins; type 16 in a 48-bit section gives 27 from
// 27, 28 and 29 in the same way.
TEST_F(TalveTest, WithoutTargetTheFirstRowOfTypeAndWidthWins) {
  InputSection& s32 = code(".s32", 32, 16);
  InputSection& s48 = code(".s48", 48, 12);
  EXPECT_EQ(talve_ops.classify_relocation(run_, 13, s32, nullptr), 11u);
  EXPECT_EQ(talve_ops.classify_relocation(run_, 16, s48, nullptr), 27u);
  EXPECT_EQ(talve_ops.kind_bias(run_, 23), 0u);
}

// Symbol index 0 means that the relocation has no symbol. This is no error: the record gets value
// 0 and base section 0, and the kind comes from the first row of type 11 for a 48-bit section.
TEST_F(TalveTest, TypeElevenWithoutSymbolIsSilentKindOne) {
  InputSection& place = code(".code", 48, 96);
  InputSection& syms = symtab({});
  InputSection& rs = relas(syms, place, {{30, 11, 0, 0}});
  const auto outcome = capture_run([&] { convert_once(rs); });
  EXPECT_FALSE(outcome.ended);
  EXPECT_EQ(outcome.err, "");
  const RelocRecord r = record(0);
  EXPECT_EQ(r.kind, 1);
  EXPECT_EQ(r.offset, 30u);
  EXPECT_EQ(r.value, 0u);
  EXPECT_EQ(r.base_section, 0);
  EXPECT_EQ(record_bytes(0)[8], 0);
}

// Type 12 is known, but no row of the map has a 40-bit section, so the failure is lm0039 and not
// the report for an unrecognised type. The message names the section referred to, or "(none)" when
// there is no symbol.
TEST_F(TalveTest, TypeTwelveInFortyBitSectionIsNotMapped) {
  InputSection& data = code(".data", 48, 48);
  InputSection& odd = code(".odd", 40, 50);
  InputSection& syms = symtab({symbol(0, static_cast<std::uint16_t>(data.index))});
  InputSection& with_symbol = relas(syms, odd, {{0, 12, 1, 0}});
  InputSection& without_symbol = relas(syms, odd, {{0, 12, 0, 0}});

  auto outcome = capture_run([&] { convert_once(with_symbol); });
  EXPECT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, report("lm0039", "Error",
                                "Relocation 12 not mapped in section .odd, referencing .data"));

  outcome = capture_run([&] { convert_once(without_symbol); });
  EXPECT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.err, report("lm0039", "Error",
                                "Relocation 12 not mapped in section .odd, referencing (none)"));
}

TEST_F(TalveTest, UnnamedSectionPrintsAsNull) {
  InputSection& place = code(nullptr, 48, 48);
  InputSection& syms = symtab({});
  // Type 30 is in no row at all, which gives lm0007. The message prints it as four hexadecimal
  // digits, 001e.
  InputSection& rs = relas(syms, place, {{0, 30, 0, 0}});
  const auto outcome = capture_run([&] { convert_once(rs); });
  EXPECT_EQ(outcome.err,
            report("lm0007", "Error", "Unrecognized relocation type 001e in section (null)"));
}

// Pins down which check comes first when a relocation has more than one fault, as a reordering
// would change the report that users see.
TEST_F(TalveTest, SymbolFailuresComeInOrder) {
  InputSection& place = code(".code", 48, 48);
  elfgen::Symbol abs_sym = symbol(5, SHN_ABS);
  elfgen::Symbol common_sym = symbol(5, SHN_COMMON);
  elfgen::Symbol undefined = symbol(5, 0);
  elfgen::Symbol far = symbol(5, 99);
  InputSection& syms = symtab({abs_sym, common_sym, undefined, far});
  struct Case {
    std::uint32_t type;
    std::uint32_t symbol;
    const char* report;
  };
  // The table has four symbols after the reserved entry, so index 4 is the last valid one and 5 is
  // just past the end. Type 30 is unrecognised, yet its two cases report the symbol: both the
  // index and the absolute section are checked before the type.
  const Case cases[] = {
      {11, 5, "lodmake: lm0035: Error: Bad symbol index\n"},
      {30, 9, "lodmake: lm0035: Error: Bad symbol index\n"},  // before the type is looked at
      {30, 1, "lodmake: lm0017: Error: Absolute symbols are not supported\n"},
      {11, 2, "lodmake: lm0018: Error: Common symbols are not supported\n"},
      {11, 3, "lodmake: lm0045: Error: Section N not found\n"},
      {11, 4, "lodmake: lm0045: Error: Section N not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    InputSection& rs = relas(syms, place, {{0, c.type, c.symbol, 0}});
    const auto outcome = capture_run([&] { convert_once(rs); });
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, c.report);
  }
}

// In a file with more sections than the reserved range leaves room for, a
// reserved st_shndx still names no section, whichever section has that
// number.
TEST_F(TalveTest, ReservedSectionNumbersNameNoSectionInALargeFile) {
  InputSection& place = code(".code", 48, 48);
  InputSection& syms =
      symtab({symbol(5, SHN_LORESERVE), symbol(5, SHN_HIRESERVE), symbol(5, SHN_ABS)});
  // Filling the table up to 70000 entries puts a real section behind the reserved numbers 65280
  // (SHN_LORESERVE) and 65535 (SHN_HIRESERVE). A plain bounds check would accept them, so the test
  // fails unless the reserved range itself is refused.
  image_.by_number.resize(70000, &place);
  const std::pair<std::uint32_t, const char*> cases[] = {
      {1, "lodmake: lm0045: Error: Section N not found\n"},
      {2, "lodmake: lm0045: Error: Section N not found\n"},
      {3, "lodmake: lm0017: Error: Absolute symbols are not supported\n"},
  };
  for (const auto& [index, expected] : cases) {
    SCOPED_TRACE(expected);
    InputSection& rs = relas(syms, place, {{0, 11, index, 0}});
    const auto outcome = capture_run([&] { convert_once(rs); });
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.err, expected);
  }
}

// Lowering lm0017 changes the word in the report to "Warning" but not the outcome: the run still
// ends with status 1, since there is no section to base a record on. An out-of-range distance
// differs, as its lowered report lets conversion go on.
TEST_F(TalveTest, FatalSymbolReportsEndTheRunWhateverTheSeverity) {
  error_set_severity(run_, "lm0017", Warning);
  InputSection& place = code(".code", 48, 48);
  InputSection& syms = symtab({symbol(5, SHN_ABS)});
  InputSection& rs = relas(syms, place, {{0, 11, 1, 0}});
  const auto outcome = capture_run([&] { convert_once(rs); });
  EXPECT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, report("lm0017", "Warning", "Absolute symbols are not supported"));
}

// The worked reach example: type 14 (kind 19, relative, -32 to 31).
class TalveReachTest : public TalveTest {
 protected:
  // Only the size of the place section varies. The relocation sits at unit 10 and the symbol is at
  // 205 - 200 = 5 in its section. The forward reach is the units of the place section - 10 + 5,
  // and the backward reach is 10 + 8 - 5 = 13, as the 48 bytes of the target make 8 units.
  reloc_fixture::Outcome run_type14(std::uint32_t place_bytes) {
    InputSection& place = code(".text", 48, place_bytes);
    InputSection& target = code(".data", 48, 48, 200);
    InputSection& syms = symtab({symbol(205, static_cast<std::uint16_t>(target.index))});
    InputSection& rs = relas(syms, place, {{10, 14, 1, 0}});
    return capture_run([&] { convert_once(rs); });
  }
};

// The 96 bytes of the place section are 16 units, so the forward reach is 16 - 10 + 5 = 11. The
// relative warning appears even though both reaches fit, because it concerns the kind of the
// relocation and not its distance.
TEST_F(TalveReachTest, ReachesWithinSignedRangeOnlyWarnRelative) {
  const auto outcome = run_type14(96);  // forward 11, backward 13
  EXPECT_FALSE(outcome.ended);
  EXPECT_EQ(outcome.err,
            report("lm0052", "Warning",
                   "Relative relocation in file: [0000000a in section 1 (.text)] -> "
                   "[00000005 in section 2 (.data)]") +
                note_line("an unnamed symbol, relocation type R_TALVE_REL6_W48 (14): a relative "
                          "type (the loader stores the distance to the symbol); range -32 to 31"));
  EXPECT_EQ(record(0).kind, 19);
  EXPECT_EQ(record(0).value, 5u);
}

// The 300 bytes are 50 units, and 50 - 10 + 5 = 45 exceeds 31. The relative warning must come
// first, followed by the range error that ends the run.
TEST_F(TalveReachTest, ForwardReachBeyondRangeEndsTheRun) {
  const auto outcome = run_type14(300);  // 50 units: forward 45
  EXPECT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.status, 1);
  // Offsets are printed in hexadecimal, so 0000000a is unit 10. The section numbers here are those
  // of the ELF file; the note gives module numbers as well, which start at 0 and so are one lower
  // in this image.
  const std::string bracket = "[0000000a in section 1 (.text)] -> [00000005 in section 2 (.data)]";
  // The reaches count address units of the 48-bit sections.
  EXPECT_EQ(outcome.err,
            report("lm0052", "Warning", "Relative relocation in file: " + bracket) +
                note_line("an unnamed symbol, relocation type R_TALVE_REL6_W48 (14): a relative "
                          "type (the loader stores the distance to the symbol); range -32 to 31") +
                report("lm0054", "Error", "Relocation out of range: " + bracket) +
                note_line("an unnamed symbol, relocation type R_TALVE_REL6_W48 (14): the distance "
                          "to the symbol, in address units, must lie within -32 to 31; it is 45 "
                          "with module section 1 (.data, ELF section 2) placed right after module "
                          "section 0 (.text, ELF section 1)"));
}

// Once lm0054 is a warning, the record is written as if the distance had fitted: its value is
// still 5, neither cut nor adjusted, and the module's count includes it.
TEST_F(TalveReachTest, LoweredOutOfRangeLetsTheRecordBeWritten) {
  error_set_severity(run_, "lm0054", Warning);
  const auto outcome = run_type14(300);
  EXPECT_FALSE(outcome.ended);
  EXPECT_NE(outcome.err.find("lodmake: lm0054: Warning: Relocation out of range: "),
            std::string::npos);
  EXPECT_EQ(records_written(), 1u);
  EXPECT_EQ(module_.reloc_count, 1u);
  const RelocRecord r = record(0);
  EXPECT_EQ(r.kind, 19);
  EXPECT_EQ(r.offset, 10u);
  EXPECT_EQ(r.value, 5u);
  EXPECT_EQ(r.place_section, 0);
  EXPECT_EQ(r.base_section, 1);
}

// Without a symbol the target half of the message falls back to offset 0 in section 0, named
// "(none)". The place has no such gap and prints its real offset and section.
TEST_F(TalveTest, RelativeWithoutSymbolShowsNoTarget) {
  InputSection& place = code(".text", 48, 96);
  InputSection& syms = symtab({});
  InputSection& rs = relas(syms, place, {{7, 15, 0, 0}});
  const auto outcome = capture_run([&] { convert_once(rs); });
  EXPECT_FALSE(outcome.ended);
  EXPECT_EQ(outcome.err, report("lm0052", "Warning",
                                "Relative relocation in file: [00000007 in section 1 (.text)] -> "
                                "[00000000 in section 0 ((none))]") +
                             note_line("no symbol, relocation type R_TALVE_REL24_W48 (15): a "
                                       "relative type (the loader stores the distance to the "
                                       "symbol); range -8388608 to 8388607"));
  EXPECT_EQ(record(0).kind, 23);
}

TEST_F(TalveTest, UnsignedRangeCountsNegativeForwardReachAsLarge) {
  // Type 17 (unsigned 0..65535): the place lies beyond the end of its
  // 2-unit section, so the forward reach 2 - 10 + 0 is negative.
  InputSection& place = code(".text", 48, 12);
  InputSection& target = code(".data", 48, 6);
  InputSection& syms = symtab({symbol(0, static_cast<std::uint16_t>(target.index))});
  // The reach of -8 taken as an unsigned number is far above 65535, which puts it out of range,
  // while the note prints it with its sign. Type 17 is not relative, so no lm0052 warning comes
  // before the error.
  InputSection& rs = relas(syms, place, {{10, 17, 1, 0}});
  const auto outcome = capture_run([&] { convert_once(rs); });
  EXPECT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.err, report("lm0054", "Error",
                                "Relocation out of range: [0000000a in section 1 (.text)] -> "
                                "[00000000 in section 2 (.data)]") +
                             note_line("an unnamed symbol, relocation type R_TALVE_ABS16_W48 "
                                       "(17): the distance to the symbol, in address units, "
                                       "must lie within 0 to 65535; it is -8 with module section "
                                       "1 (.data, ELF section 2) placed right after module "
                                       "section 0 (.text, ELF section 1)"));
}

// Two names of 400 characters cannot both fit into one message. The first conversion checks that
// they share the room evenly, the second that a name is cut only when the other leaves too little
// space.
TEST_F(TalveTest, LongNamesAreCutToFitTheMessage) {
  const std::string long_place(400, 'p');
  const std::string long_target(400, 't');
  InputSection& place = code(long_place.c_str(), 48, 96);
  InputSection& target = code(long_target.c_str(), 48, 48);
  InputSection& short_named = code(".d", 48, 48);
  InputSection& syms = symtab({symbol(5, static_cast<std::uint16_t>(target.index)),
                               symbol(5, static_cast<std::uint16_t>(short_named.index))});
  InputSection& both_long = relas(syms, place, {{10, 14, 1, 0}});
  InputSection& one_long = relas(syms, place, {{10, 14, 2, 0}});

  auto outcome = capture_run([&] { convert_once(both_long); });
  EXPECT_FALSE(outcome.ended);
  const std::string prefix = "lodmake: lm0052: Warning: Relative relocation in file: ";
  ASSERT_EQ(outcome.err.compare(0, prefix.size(), prefix), 0) << outcome.err;
  const std::string line = outcome.err.substr(0, outcome.err.find('\n') + 1);
  EXPECT_EQ(outcome.err.substr(line.size()),
            note_line("an unnamed symbol, relocation type R_TALVE_REL6_W48 (14): a relative type "
                      "(the loader stores the distance to the symbol); range -32 to 31"));
  // The subtraction of 1 drops the newline that line still carries. What remains is the two
  // bracketed parts, 56 characters without the names. Two cut names of 208 characters and three
  // dots bring that to 478; uncut, the text would have 856.
  const std::string text = line.substr(prefix.size(), line.size() - prefix.size() - 1);
  EXPECT_LT(text.size(), 512u);
  // Each name gets half of the room and ends with the cut mark.
  EXPECT_NE(text.find("(" + std::string(208, 'p') + "...)"), std::string::npos) << text;
  EXPECT_NE(text.find("(" + std::string(208, 't') + "...)"), std::string::npos) << text;

  // A short target name leaves the rest of the room to the long one, which
  // then fits whole.
  outcome = capture_run([&] { convert_once(one_long); });
  // Here the text takes 56 + 400 + 2 = 458 characters, so nothing is cut. The target is section 3
  // because both long-named sections were added before it.
  EXPECT_EQ(outcome.err,
            prefix + "[0000000a in section 1 (" + long_place +
                ")] -> [00000005 in section 3 (.d)]\n" +
                note_line("an unnamed symbol, relocation type R_TALVE_REL6_W48 (14): a relative "
                          "type (the loader stores the distance to the symbol); range -32 to 31"));
}

// An export entry takes two address units of .expsym, the name's position and then the symbol's
// value. Ordinal 3 therefore puts its name record at offset 2 * 3 = 6 and its value records at 7.
TEST_F(TalveTest, ExportRecordsFollowTheSymbolWidth) {
  InputSection& code48 = code(".code", 48, 48);
  InputSection& data16 = code(".data16", 16, 16);
  InputSection& data32 = code(".data32", 32, 16);
  InputSection& odd = code(".odd", 40, 10);
  InputSection& expstr =
      add_section(".expstr", SHT_PROGBITS, 32, 100, std::vector<std::uint8_t>(100));
  // Forty bytes hold four entries of 10 bytes, so ordinal 3 is the last one that fits.
  InputSection& expsym =
      add_section(".expsym", SHT_PROGBITS, 32, 40, std::vector<std::uint8_t>(40));

  ExportRecord rec{};
  rec.ordinal = 3;
  rec.name_position = 12;
  rec.symbol_value = 0x1234;
  talve_ops.emit_export_name_reloc(run_, expstr, expsym, rec, module_);
  struct Case {
    InputSection* section;
    int kind;
  };
  // The kinds are the rows of type 13 for a 32-bit section, which is the width of .expsym. The
  // width of the section that holds the symbol picks among them: 48 gives 11, 16 gives 12 and 32
  // gives 13.
  for (const Case& c : {Case{&code48, 11}, Case{&data16, 12}, Case{&data32, 13}}) {
    rec.symbol_section = c.section;
    talve_ops.emit_export_value_reloc(run_, *c.section, expsym, rec, module_);
  }
  ASSERT_EQ(records_written(), 4u);
  EXPECT_EQ(module_.reloc_count, 4u);
  RelocRecord name = record(0);
  EXPECT_EQ(name.offset, 6u);
  EXPECT_EQ(name.value, 12u);
  EXPECT_EQ(name.kind, 13);
  EXPECT_EQ(name.place_section, expsym.out_index);
  EXPECT_EQ(name.base_section, expstr.out_index);
  const int kinds[] = {11, 12, 13};
  const InputSection* targets[] = {&code48, &data16, &data32};
  for (std::uint32_t i = 0; i < 3; ++i) {
    const RelocRecord value = record(1 + i);
    EXPECT_EQ(value.offset, 7u);
    EXPECT_EQ(value.value, 0x1234u);  // st_value unchanged
    EXPECT_EQ(value.kind, kinds[i]);
    EXPECT_EQ(value.place_section, expsym.out_index);
    EXPECT_EQ(value.base_section, targets[i]->out_index);
  }

  // No row of type 13 has a 40-bit target, so an export from such a section ends the run. The
  // record still points to .data32 at this moment; the report names the section passed as an
  // argument.
  const auto outcome =
      capture_run([&] { talve_ops.emit_export_value_reloc(run_, odd, expsym, rec, module_); });
  EXPECT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.err, report("lm0039", "Error",
                                "Relocation 13 not mapped in section .expsym, referencing .odd"));
}

TEST(TalveExportLayout, ConstantSlotsAndNameEncoding) {
  EXPECT_EQ(talve_ops.export_entry_size(), 10u);
  EXPECT_EQ(talve_ops.export_alignment(), 4u);
  EXPECT_EQ(talve_ops.export_names_unit_width(), 32);
  EXPECT_EQ(talve_ops.export_table_unit_width(), 32);
  // A character takes 5 bytes and the terminator counts as one: "ab" needs 3 * 5 = 15 and the
  // empty name 5.
  EXPECT_EQ(talve_ops.export_name_size("ab"), 15u);
  EXPECT_EQ(talve_ops.export_name_size(""), 5u);

  std::uint8_t out[20];
  // The filling makes a byte that was not written stand out, both inside the name and just past
  // its end.
  std::memset(out, 0xEE, sizeof out);
  talve_ops.store_export_name(out, "ab");
  // A character is a 32-bit number with its high byte first, followed by a fifth byte of zero. The
  // last five bytes are the terminator.
  const std::uint8_t expected[] = {0, 0, 0, 97, 0, 0, 0, 0, 98, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(out, expected, sizeof expected), 0);
  EXPECT_EQ(out[15], 0xEE);  // nothing written past the name

  const char high[] = {static_cast<char>(233), 0};
  std::memset(out, 0xEE, sizeof out);
  talve_ops.store_export_name(out, high);
  // The character is widened with its sign: 233 is -23 in a signed char, so the upper three bytes
  // become 255 instead of 0. The fifth byte stays 0 even then.
  const std::uint8_t expected_high[] = {255, 255, 255, 233, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(out, expected_high, sizeof expected_high), 0);
  EXPECT_EQ(out[10], 0xEE);
}

// Compares addresses, not contents: callers get a reference to the one operations object of the
// family, so another object with equal entries would not pass.
TEST(TargetSelection, MachineChoosesTheFamily) {
  EXPECT_EQ(&family_operations(133), &talve_ops);
  EXPECT_EQ(&family_operations(106), &ostrel_ops);
  // A machine of no family runs the export steps with the Ostrel
  // operations until plan_module refuses it.
  EXPECT_EQ(&family_operations(40), &ostrel_ops);
  EXPECT_EQ(&family_operations(0), &ostrel_ops);
}

}  // namespace
