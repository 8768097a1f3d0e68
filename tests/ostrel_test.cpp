// The Ostrel back-end, driven with in-memory sections.
#include "ostrel/ostrel.h"

#include <cstring>
#include <string>
#include <vector>

#include "ostrel/ostrel_tables.h"
#include "reloc_fixture.h"
#include "talve/talve.h"

using namespace lodmake;
using reloc_fixture::capture_run;
using reloc_fixture::note_line;
using reloc_fixture::RelocTest;
using reloc_fixture::report;

namespace {

// Builds small ELF inputs in memory, converts them through the Ostrel operations table, and
// compares the reports and the relocation records that come out. Many tests let one_entry lay out
// a place section, a target section, a symbol table and a relocation section, then run
// convert_once inside capture_run, because an error report ends the run and the test has to
// outlive it. Sections and records pile up in the fixture for the length of one test, so a second
// conversion gets higher section numbers and the next record index. Other tests call ostrel_ops
// directly for the mapping of types to kinds, the bias and the export layout.
class OstrelTest : public RelocTest {
 protected:
  // The module is made from ostrel_ops before each test body runs, so the type and kind numbers in
  // these tests are Ostrel's.
  void SetUp() override {
    RelocTest::SetUp();
    make_module(ostrel_ops);
  }

  // A relocated section numbered before or after the target section, with
  // one entry of `type` referring to a symbol at `symbol_offset` of it.
  InputSection& one_entry(std::uint32_t type, std::uint32_t r_offset, std::uint32_t place_size,
                          std::uint32_t symbol_offset, std::uint32_t target_size,
                          bool target_first = false, bool with_symbol = true) {
    // The order of the two code() calls decides the section numbers: in a fresh image .text is 1
    // and .data is 2, and target_first swaps them. The tests on earlier sections depend on this.
    InputSection* place = nullptr;
    InputSection* target = nullptr;
    if (target_first) {
      target = &code(".data", 8, target_size, 0x100);
      place = &code(".text", 8, place_size);
    } else {
      place = &code(".text", 8, place_size);
      target = &code(".data", 8, target_size, 0x100);
    }
    // The target section has the address 0x100 and the symbol's value is an address as well, so
    // the conversion must take 0x100 off again. A symbol_offset of 64 makes the value 0x140 and
    // has to come out as record value 64.
    InputSection& syms =
        symtab({symbol(0x100 + symbol_offset, static_cast<std::uint16_t>(target->index))});
    // Index 1 is the one symbol made above and index 0 means no symbol. The addend 99 must leave
    // no trace: with a symbol at 64 the record holds 64, not 163.
    return relas(syms, *place, {{r_offset, type, with_symbol ? 1u : 0u, 99}});
  }
};

TEST_F(OstrelTest, TypeFiveSubtractsItsBiasAndStaysQuiet) {
  InputSection& rs = one_entry(5, 258, 512, 64, 256);
  std::uint32_t consumed = 0;
  const auto outcome = capture_run([&] { consumed = convert_once(rs); });
  EXPECT_FALSE(outcome.ended);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(consumed, 1u);
  const RelocRecord r = record(0);
  EXPECT_EQ(r.kind, 2);
  // The entry's offset 258 less the bias of 2 that belongs to kind 2.
  EXPECT_EQ(r.offset, 256u);
  EXPECT_EQ(r.value, 64u);
  // Records count module sections from 0, while the reports also give ELF numbers, which start at
  // 1 here. So .text is 0 and .data is 1.
  EXPECT_EQ(r.place_section, 0);
  EXPECT_EQ(r.base_section, 1);
}

TEST_F(OstrelTest, TypeEighteenNeverReports) {
  // Both passes share one image and one module: the pass with a symbol writes record 0, the pass
  // without writes record 1. The offset 0x7FFFFFF0 lies far beyond the 4 bytes of .text, and still
  // nothing may be reported.
  for (bool with_symbol : {true, false}) {
    // Far outside any range: kind 9 has none.
    InputSection& rs = one_entry(18, 0x7FFFFFF0, 4, 0x10000000, 4, true, with_symbol);
    const auto outcome = capture_run([&] { convert_once(rs); });
    EXPECT_FALSE(outcome.ended);
    EXPECT_EQ(outcome.err, "");
  }
  EXPECT_EQ(record(0).kind, 9);
  EXPECT_EQ(record(1).kind, 9);
  // Without a symbol there is no section to relate to, so the base section and the value both fall
  // back to 0.
  EXPECT_EQ(record(1).base_section, 0);
  EXPECT_EQ(record(1).value, 0u);
}

TEST_F(OstrelTest, TypeTwoIsTruncatedWithOrWithoutSymbol) {
  InputSection& with = one_entry(2, 4, 64, 8, 64);
  auto outcome = capture_run([&] { convert_once(with); });
  EXPECT_FALSE(outcome.ended);
  EXPECT_EQ(outcome.err,
            report("lm0055", "Warning",
                   "Truncated relocation in file: [00000004 in section 1 (.text)] -> "
                   "[00000008 in section 2 (.data)]") +
                note_line("an unnamed symbol, relocation type R_OSTREL_ABS6X4 (2): the patched "
                          "field holds only part of a value; range 0 to 252"));

  // The first call used up sections 1 to 4 (.text, .data, the symbol table and the relocations),
  // so this .text is section 5, as the expected report says.
  InputSection& without = one_entry(2, 4, 64, 8, 64, false, false);
  outcome = capture_run([&] { convert_once(without); });
  EXPECT_FALSE(outcome.ended);
  // A truncated type is reported even when it refers to nothing. The target then prints as offset
  // 0 in section 0 with the name (none).
  EXPECT_EQ(outcome.err, report("lm0055", "Warning",
                                "Truncated relocation in file: [00000004 in section 5 (.text)] -> "
                                "[00000000 in section 0 ((none))]") +
                             note_line("no symbol, relocation type R_OSTREL_ABS6X4 (2): the "
                                       "patched field holds only part of a value; range 0 to 252"));
  EXPECT_EQ(record(0).kind, 1);
  EXPECT_EQ(record(1).kind, 1);
}

TEST_F(OstrelTest, TruncationComesBeforeTheRangeTest) {
  // Type 2 (kind 1, unsigned 0..252): forward reach 64 - 4 + 250 = 310.
  InputSection& rs = one_entry(2, 4, 64, 250, 256);
  const auto outcome = capture_run([&] { convert_once(rs); });
  EXPECT_TRUE(outcome.ended);
  const std::string bracket = "[00000004 in section 1 (.text)] -> [000000fa in section 2 (.data)]";
  // The warning must come first, since the range error ends the run. Just one placement is named:
  // with .data right before .text the distance is 4 - 250 + 256 = 10, which lies within 0 to 252.
  EXPECT_EQ(outcome.err,
            report("lm0055", "Warning", "Truncated relocation in file: " + bracket) +
                note_line("an unnamed symbol, relocation type R_OSTREL_ABS6X4 (2): the patched "
                          "field holds only part of a value; range 0 to 252") +
                report("lm0054", "Error", "Relocation out of range: " + bracket) +
                note_line("an unnamed symbol, relocation type R_OSTREL_ABS6X4 (2): the distance "
                          "to the symbol, in bytes, must lie within 0 to 252; it is 310 with "
                          "module section 1 (.data, ELF section 2) placed right after module "
                          "section 0 (.text, ELF section 1)"));
}

TEST_F(OstrelTest, OutOfRangeBothWaysNamesBothPlacements) {
  // Type 2 (unsigned 0..252) in sections of 1000 bytes: 1000 - 4 + 4 after,
  // 4 - 4 + 1000 before.
  InputSection& rs = one_entry(2, 4, 1000, 4, 1000);
  const auto outcome = capture_run([&] { convert_once(rs); });
  EXPECT_TRUE(outcome.ended);
  const std::string note = note_line(
      "an unnamed symbol, relocation type R_OSTREL_ABS6X4 (2): the distance to the "
      "symbol, in bytes, must lie within 0 to 252; it is 1000 with module section 1 "
      "(.data, ELF section 2) placed right after module section 0 (.text, ELF section "
      "1), and 1000 with module section 1 (.data, ELF section 2) placed right before "
      "module section 0 (.text, ELF section 1)");
  // The truncation warning and the error line come before this note, so the end of the output is
  // compared. The assertion stops the test if the output is shorter than the note, because the
  // subtraction below would then wrap around and substr would throw.
  ASSERT_GE(outcome.err.size(), note.size());
  EXPECT_EQ(outcome.err.substr(outcome.err.size() - note.size()), note);
}

TEST_F(OstrelTest, UnsignedRelativeToEarlierSectionEndsTheRun) {
  // With the target first, .data is ELF section 1 and .text is section 2, so the symbol lies
  // before the place and its distance would be negative, which an unsigned range cannot hold.
  InputSection& rs = one_entry(1, 4, 16, 2, 16, /*target_first=*/true);
  const auto outcome = capture_run([&] { convert_once(rs); });
  EXPECT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.status, 1);
  const std::string bracket = "[00000004 in section 2 (.text)] -> [00000002 in section 1 (.data)]";
  // There is no truncation warning here although type 1 is truncated as well: lm0053 is an error
  // and ends the run before that check is reached. The suppressed case further down shows the
  // warning coming out.
  EXPECT_EQ(outcome.err,
            report("lm0052", "Warning", "Relative relocation in file: " + bracket) +
                note_line("an unnamed symbol, relocation type R_OSTREL_REL6X2 (1): a relative type "
                          "(the loader stores the distance to the symbol); range 0 to 126") +
                report("lm0053", "Error", "Unsigned relocation to earlier section: " + bracket) +
                note_line("an unnamed symbol, relocation type R_OSTREL_REL6X2 (1): its range 0 to "
                          "126 is unsigned, but the symbol lies in module section 0 (.data, ELF "
                          "section 1), before the place in module section 1 (.text, ELF section "
                          "2)"));
}

TEST_F(OstrelTest, UnsignedRelativeWithinItsOwnSectionIsNotEarlier) {
  InputSection& text = code(".text", 8, 64);
  InputSection& syms = symtab({symbol(40, static_cast<std::uint16_t>(text.index))});
  // Place and symbol share section 1, with the symbol at 40 and the place at 4, a distance of 36.
  // The test for an earlier section must therefore compare strictly: equal section numbers do not
  // count as earlier.
  InputSection& rs = relas(syms, text, {{4, 1, 1, 0}});
  const auto outcome = capture_run([&] { convert_once(rs); });
  EXPECT_FALSE(outcome.ended) << outcome.err;
  const std::string bracket = "[00000004 in section 1 (.text)] -> [00000028 in section 1 (.text)]";
  EXPECT_EQ(outcome.err,
            report("lm0052", "Warning", "Relative relocation in file: " + bracket) +
                note_line("an unnamed symbol, relocation type R_OSTREL_REL6X2 (1): a relative type "
                          "(the loader stores the distance to the symbol); range 0 to 126") +
                report("lm0055", "Warning", "Truncated relocation in file: " + bracket) +
                note_line("an unnamed symbol, relocation type R_OSTREL_REL6X2 (1): the patched "
                          "field holds only part of a "
                          "value; range 0 to 126"));
}

TEST_F(OstrelTest, SuppressedEarlierSectionReportGoesOnToTruncation) {
  // Suppressing lm0053 takes away the report and also the end of the run that goes with it, so the
  // same input as in the test before last goes on to the truncation check and gets its record.
  error_set_severity(run_, "lm0053", Suppressed);
  InputSection& rs = one_entry(1, 4, 16, 2, 16, true);
  const auto outcome = capture_run([&] { convert_once(rs); });
  EXPECT_FALSE(outcome.ended) << outcome.err;
  EXPECT_NE(outcome.err.find("lm0052"), std::string::npos);
  EXPECT_NE(outcome.err.find("lm0055"), std::string::npos);
  EXPECT_EQ(outcome.err.find("lm0053"), std::string::npos);
  EXPECT_EQ(record(0).kind, 13);
}

TEST_F(OstrelTest, TypeNineteenReachesInBytesBeforeBias) {
  // Forward 256 - 16 + 32 = 272, backward 16 - 32 + 128 = 112: within 0..2046.
  InputSection& rs = one_entry(19, 16, 256, 32, 128);
  const auto outcome = capture_run([&] { convert_once(rs); });
  // The run goes on after both warnings because 272 and 112 fit the range of type 19, so neither
  // placement of the two sections raises lm0054.
  EXPECT_FALSE(outcome.ended);
  const std::string bracket = "[00000010 in section 1 (.text)] -> [00000020 in section 2 (.data)]";
  const std::string subject = "an unnamed symbol, relocation type R_OSTREL_REL10X2_BIAS2 (19): ";
  EXPECT_EQ(
      outcome.err,
      report("lm0052", "Warning", "Relative relocation in file: " + bracket) +
          note_line(subject + "a relative type (the loader stores the distance to the symbol); "
                              "range 0 to 2046") +
          report("lm0055", "Warning", "Truncated relocation in file: " + bracket) +
          note_line(subject + "the patched field holds only part of a value; range 0 to 2046"));
  const RelocRecord r = record(0);
  EXPECT_EQ(r.kind, 17);
  // The bias of kind 17 is taken from the stored offset, 16 - 2 = 14, while the report above still
  // shows the entry's own offset, 00000010.
  EXPECT_EQ(r.offset, 14u);
  EXPECT_EQ(r.value, 32u);
}

TEST_F(OstrelTest, TypeFortyIsNeverOutOfRange) {
  // The relative-type warning is silenced and other reports are tolerated, so the loop is about
  // lm0054 alone. The offsets are 0, the sign bit and the largest 32-bit value, where distance
  // arithmetic in 32 bits would wrap.
  error_set_severity(run_, "lm0052", Suppressed);
  for (std::uint32_t r_offset : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    InputSection& rs = one_entry(40, r_offset, 8, 0x40000000, 4);
    const auto outcome = capture_run([&] { convert_once(rs); });
    EXPECT_FALSE(outcome.ended) << outcome.err;
    EXPECT_EQ(outcome.err.find("lm0054"), std::string::npos);
  }
  EXPECT_EQ(record(0).kind, 20);
}

TEST_F(OstrelTest, ClassificationAndBias) {
  InputSection& place = code(".text", 8, 16);
  // The null argument stands for a missing symbol. The mapping needs none, and the failing case
  // below prints (none) in its place.
  EXPECT_EQ(ostrel_ops.classify_relocation(run_, 34, place, nullptr), 10u);
  EXPECT_EQ(ostrel_ops.classify_relocation(run_, 0, place, nullptr), 0u);
  EXPECT_EQ(ostrel_ops.classify_relocation(run_, 9, place, nullptr), 15u);
  EXPECT_EQ(ostrel_ops.kind_bias(run_, 2), 2u);
  EXPECT_EQ(ostrel_ops.kind_bias(run_, 3), 2u);
  EXPECT_EQ(ostrel_ops.kind_bias(run_, 17), 2u);
  EXPECT_EQ(ostrel_ops.kind_bias(run_, 13), 0u);
  EXPECT_EQ(ostrel_ops.kind_bias(run_, 0), 0u);

  // Kind 21 is one past kind 20, which type 40 maps to. Asking for its bias is an error that ends
  // the run, not a bias of 0.
  auto outcome = capture_run([&] { ostrel_ops.kind_bias(run_, 21); });
  EXPECT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.err, report("lm0040", "Error", "Relocation 21 has no action"));

  outcome = capture_run([&] { ostrel_ops.classify_relocation(run_, 33, place, nullptr); });
  EXPECT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.err, report("lm0039", "Error",
                                "Relocation 33 not mapped in section .text, referencing (none)"));
}

TEST_F(OstrelTest, SymbolChecksPrecedeTheType) {
  InputSection& place = code(".text", 8, 16);
  InputSection& syms = symtab({symbol(0, SHN_COMMON)});
  // The table holds a null entry and one symbol, so index 2 is the first one out of bounds, and
  // index 1 in the next section reaches the common symbol.
  InputSection& bad_index = relas(syms, place, {{0, 20, 2, 0}});
  InputSection& common = relas(syms, place, {{0, 20, 1, 0}});
  auto outcome = capture_run([&] { convert_once(bad_index); });
  // The whole output is compared, so a bad symbol must be the single thing reported, with nothing
  // said about type 20 before it.
  EXPECT_EQ(outcome.err, report("lm0035", "Error", "Bad symbol index"));
  outcome = capture_run([&] { convert_once(common); });
  EXPECT_EQ(outcome.err, report("lm0018", "Error", "Common symbols are not supported"));
}

TEST_F(OstrelTest, ExportRecordsUseKindNineAtByteOffsets) {
  InputSection& text = code(".text", 8, 64, 0x200);
  InputSection& expstr = add_section(".expstr", SHT_PROGBITS, 8, 32, std::vector<std::uint8_t>(32));
  InputSection& expsym = add_section(".expsym", SHT_PROGBITS, 8, 24, std::vector<std::uint8_t>(24));
  ExportRecord rec{};
  rec.symbol_section = &text;
  rec.ordinal = 2;
  rec.name_position = 17;
  rec.symbol_value = 0x230;
  // Both calls fill slots of the same 8-byte table entry. Ordinal 2 starts at 2 * 8 = 16, which is
  // the name slot, and the value slot follows at 20.
  ostrel_ops.emit_export_name_reloc(run_, expstr, expsym, rec, module_);
  ostrel_ops.emit_export_value_reloc(run_, text, expsym, rec, module_);
  ASSERT_EQ(records_written(), 2u);
  // A record is 12 bytes with its numbers in big-endian order: offset 16, value 17 (the name's
  // position), kind 9, then the base section before the place section.
  const std::uint8_t name_bytes[] = {0,
                                     0,
                                     0,
                                     16,
                                     0,
                                     0,
                                     0,
                                     17,
                                     0,
                                     9,
                                     static_cast<std::uint8_t>(expstr.out_index),
                                     static_cast<std::uint8_t>(expsym.out_index)};
  EXPECT_EQ(std::memcmp(record_bytes(0), name_bytes, sizeof name_bytes), 0);
  // The value is stored as given, 0x230, without taking off the 0x200 at which .text starts.
  const std::uint8_t value_bytes[] = {0,
                                      0,
                                      0,
                                      20,
                                      0,
                                      0,
                                      0x02,
                                      0x30,
                                      0,
                                      9,
                                      static_cast<std::uint8_t>(text.out_index),
                                      static_cast<std::uint8_t>(expsym.out_index)};
  EXPECT_EQ(std::memcmp(record_bytes(1), value_bytes, sizeof value_bytes), 0);
}

TEST(OstrelExportLayout, ConstantSlotsAndNameEncoding) {
  EXPECT_EQ(ostrel_ops.export_entry_size(), 8u);
  EXPECT_EQ(ostrel_ops.export_alignment(), 4u);
  EXPECT_EQ(ostrel_ops.export_alignment(), talve_ops.export_alignment());
  EXPECT_EQ(ostrel_ops.export_names_unit_width(), 8);
  EXPECT_EQ(ostrel_ops.export_table_unit_width(), 8);
  // Two characters and the closing zero byte.
  EXPECT_EQ(ostrel_ops.export_name_size("ab"), 3u);
  std::uint8_t out[6];
  // The filler shows how far the name is written: the fourth byte must still be 0xEE afterwards,
  // so nothing may be stored past the terminator.
  std::memset(out, 0xEE, sizeof out);
  ostrel_ops.store_export_name(out, "ab");
  const std::uint8_t expected[] = {97, 98, 0, 0xEE};
  EXPECT_EQ(std::memcmp(out, expected, sizeof expected), 0);
}

// Type 0 closes an expression as kind 0, whose attributes are all zero (no
// bias); a kind the list does not give has no bias to take.
TEST_F(OstrelTest, TypeZeroClosesAsKindZeroAndUnlistedKindsHaveNoBias) {
  InputSection& place = code(".text", 8, 8);
  EXPECT_EQ(ostrel_ops.classify_relocation(run_, 0, place, nullptr), 0u);
  EXPECT_EQ(ostrel_ops.kind_bias(run_, 0), 0u);
  EXPECT_EQ(ostrel_ops.kind_bias(run_, 2), 2u);
  // Each of these must end the run by itself, so every call gets its own capture_run. 21 is the
  // first number after the last listed kind.
  for (std::uint32_t kind : {21u, 31u, 32u, 255u}) {
    const auto outcome = capture_run([&] { ostrel_ops.kind_bias(run_, kind); });
    EXPECT_TRUE(outcome.ended) << kind;
    EXPECT_EQ(outcome.err,
              report("lm0040", "Error", "Relocation " + std::to_string(kind) + " has no action"))
        << kind;
  }
}

}  // namespace
