// Relocation expressions, through both back-ends' conversion.
#include "common/relocations/expression.h"

#include <string>
#include <vector>

#include "ostrel/ostrel.h"
#include "reloc_fixture.h"
#include "talve/talve.h"

using namespace lodmake;
using reloc_fixture::capture_run;
using reloc_fixture::RelocTest;
using reloc_fixture::report;

namespace {

using Entries = std::vector<elfgen::Rela>;

// The entry types that work on the expression stack. kSym opens an expression and pushes the
// symbol's value, kConst pushes its addend, and kAdd and kSub replace the top two values with one
// result. An entry of an ordinary type then closes the expression and takes the value that is
// left.
constexpr std::uint32_t kSym = 224, kConst = 225, kAdd = 226, kSub = 227;

// TALVE: the relocated section has 32-bit units, the symbol S (st_value
// 4096) lies in a 48-bit section at address 4000.
class TalveExpressionTest : public RelocTest {
 protected:
  void SetUp() override {
    RelocTest::SetUp();
    make_module(talve_ops);
    data_ = &code(".data48", 48, 600, 4000);
    place_ = &code(".code32", 32, 256);
    // The symbol needs the index of its section, so .data48 has to exist first. Its value 4096
    // lies 96 past the section's address 4000, which keeps full values and section offsets apart
    // in the checks.
    symbols_ = &symtab({symbol(4096, static_cast<std::uint16_t>(data_->index))});
  }

  // The consumed count is how many entries the conversion used up. It stays 0 when the run ends
  // inside the conversion.
  struct Run {
    reloc_fixture::Outcome outcome;
    std::uint32_t consumed = 0;
  };
  // Attaches the entries to the 32-bit section and converts once from the first entry, so a single
  // expression or a single direct entry is handled.
  Run run(const Entries& entries) {
    InputSection& rs = relas(*symbols_, *place_, entries);
    Run r;
    r.outcome = capture_run([&] { r.consumed = convert_once(rs); });
    return r;
  }

  InputSection* data_ = nullptr;
  InputSection* place_ = nullptr;
  InputSection* symbols_ = nullptr;
};

TEST_F(TalveExpressionTest, ValuesOfWellFormedExpressions) {
  struct Case {
    const char* what;
    Entries entries;
    std::uint32_t value;
  };
  // In "S + (10 - 3)" the stack goes 4096 10 3, then 4096 7, then 4103; subtraction takes the top
  // value from the one below it. The last case computes 4096 - 5000 = -904, which is kept modulo
  // 2^32 as 4294966392.
  const std::vector<Case> cases = {
      {"S + 8", {{0, kSym, 1, 0}, {0, kConst, 0, 8}, {0, kAdd, 0, 0}, {64, 13, 0, 0}}, 4104},
      {"S - 8", {{0, kSym, 1, 0}, {0, kConst, 0, 8}, {0, kSub, 0, 0}, {64, 13, 0, 0}}, 4088},
      {"S + (10 - 3)",
       {{0, kSym, 1, 0},
        {0, kConst, 0, 10},
        {0, kConst, 0, 3},
        {0, kSub, 0, 0},
        {0, kAdd, 0, 0},
        {64, 13, 0, 0}},
       4103},
      {"S alone is its full value", {{0, kSym, 1, 0}, {64, 13, 0, 0}}, 4096},
      {"wraps around",
       {{0, kSym, 1, 0}, {0, kConst, 0, -5000}, {0, kAdd, 0, 0}, {64, 13, 0, 0}},
       static_cast<std::uint32_t>(-904)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new module per case keeps the record count at one and makes record(0) the record of this
    // case.
    make_module(talve_ops);
    const Run r = run(c.entries);
    ASSERT_FALSE(r.outcome.ended) << r.outcome.err;
    EXPECT_EQ(r.outcome.err, "");  // no checks run for expressions
    EXPECT_EQ(r.consumed, c.entries.size());
    ASSERT_EQ(records_written(), 1u);
    EXPECT_EQ(module_.reloc_count, 1u);
    const RelocRecord rec = record(0);
    EXPECT_EQ(rec.value, c.value);
    // The place comes from the closing entry, since the entries before it carry offset 0.
    EXPECT_EQ(rec.offset, 64u);
    EXPECT_EQ(rec.kind, 11);
    EXPECT_EQ(rec.place_section, place_->out_index);
    EXPECT_EQ(rec.base_section, data_->out_index);
  }
}

TEST_F(TalveExpressionTest, OnlyTheFirstEntrysSymbolCounts) {
  // The closing entry's symbol index (beyond the table) is never looked at.
  const Run r = run({{0, kSym, 1, 0}, {0, kConst, 9, 1}, {0, kAdd, 9, 0}, {8, 13, 9, 5}});
  ASSERT_FALSE(r.outcome.ended) << r.outcome.err;
  EXPECT_EQ(record(0).value, 4097u);
  EXPECT_EQ(record(0).base_section, data_->out_index);
}

TEST_F(TalveExpressionTest, NoSymbolPushesZeroAndClassifiesByRelocatedWidth) {
  // Symbol index 0 means no symbol, so there is no section to refer to and the record's base
  // section is 0.
  const Run r = run({{0, kSym, 0, 0}, {12, 13, 0, 0}});
  ASSERT_FALSE(r.outcome.ended) << r.outcome.err;
  EXPECT_EQ(r.consumed, 2u);
  const RelocRecord rec = record(0);
  EXPECT_EQ(rec.value, 0u);
  EXPECT_EQ(rec.base_section, 0);
  EXPECT_EQ(rec.kind, 11);  // first row of type 13 for a 32-bit section
  EXPECT_EQ(rec.offset, 12u);
}

TEST_F(TalveExpressionTest, ExpressionStopsWhereItClosesAndLaterEntriesFollow) {
  InputSection& rs =
      relas(*symbols_, *place_,
            {{0, kSym, 1, 0}, {0, kConst, 0, 2}, {0, kAdd, 0, 0}, {4, 13, 0, 0}, {6, 13, 1, 0}});
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  const auto outcome = capture_run([&] {
    first = convert_once(rs);
    // The second call starts at the count returned by the first, which is how a caller steps
    // through a section that mixes expressions and direct entries.
    second = convert_once(rs, first);
  });
  ASSERT_FALSE(outcome.ended) << outcome.err;
  EXPECT_EQ(first, 4u);
  EXPECT_EQ(second, 1u);
  EXPECT_EQ(record(0).value, 4098u);
  // The same symbol gives 4096 - 4000 = 96 here, whereas the expression before it kept the full
  // value: 4096 + 2 = 4098.
  EXPECT_EQ(record(1).value, 96u);  // a direct entry gives the offset in the section
  EXPECT_EQ(record(1).offset, 6u);
}

TEST_F(TalveExpressionTest, MalformedExpressionsAreRefused) {
  struct Case {
    const char* what;
    Entries entries;
    const char* identifier;
    const char* message;
  };
  // A second 224 finds the stack occupied, an operation with one value lacks an operand, and
  // closing with two values left is a partial evaluation. 228 and 246 are refused as operations,
  // but 247 is taken as a closing type and fails in the mapping. Entries that run out before a
  // closing one are a miscount.
  const std::vector<Case> cases = {
      {"224 224",
       {{0, kSym, 1, 0}, {0, kSym, 1, 0}, {0, 13, 0, 0}},
       "lm0021",
       "Relocation expression stack not empty"},
      {"224 226",
       {{0, kSym, 1, 0}, {0, kAdd, 0, 0}, {0, 13, 0, 0}},
       "lm0023",
       "Insufficient operands for relocation expression"},
      {"224 228",
       {{0, kSym, 1, 0}, {0, 228, 0, 0}, {0, 13, 0, 0}},
       "lm0024",
       "Unsupported relocation expression"},
      {"224 246",
       {{0, kSym, 1, 0}, {0, 246, 0, 0}, {0, 13, 0, 0}},
       "lm0024",
       "Unsupported relocation expression"},
      {"224 225 13",
       {{0, kSym, 1, 0}, {0, kConst, 0, 1}, {0, 13, 0, 0}},
       "lm0025",
       "Relocation expression only partly evaluated"},
      {"224 225 226 226 13",
       {{0, kSym, 1, 0}, {0, kConst, 0, 1}, {0, kAdd, 0, 0}, {0, kAdd, 0, 0}, {0, 13, 0, 0}},
       "lm0023",
       "Insufficient operands for relocation expression"},
      {"224 247",
       {{0, kSym, 1, 0}, {0, 247, 0, 0}},
       "lm0039",
       "Relocation 247 not mapped in section .code32, referencing .data48"},
      {"224 225 at the end", {{0, kSym, 1, 0}, {0, kConst, 0, 1}}, "lm0031", "Relocation miscount"},
      {"224 at the end", {{0, kSym, 1, 0}}, "lm0031", "Relocation miscount"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_module(talve_ops);
    const Run r = run(c.entries);
    EXPECT_TRUE(r.outcome.ended);
    EXPECT_EQ(r.outcome.status, 1);
    EXPECT_EQ(r.outcome.err, report(c.identifier, "Error", c.message));
  }
}

TEST_F(TalveExpressionTest, NoSymbolUnmappedClosingNamesNoTarget) {
  // With no symbol there is no target section to name, so the message has "(none)" in that place.
  const Run r = run({{0, kSym, 0, 0}, {0, 11, 0, 0}});  // type 11 has no 32-bit row
  EXPECT_TRUE(r.outcome.ended);
  EXPECT_EQ(
      r.outcome.err,
      report("lm0039", "Error", "Relocation 11 not mapped in section .code32, referencing (none)"));
}

TEST_F(TalveExpressionTest, StackHoldsThirtyOneValues) {
  // The symbol and thirty constants make 31 values on the stack. Thirty additions bring them down
  // to one, so with the closing entry the list has 31 + 30 + 1 = 62 entries.
  Entries full = {{0, kSym, 1, 0}};
  for (int i = 0; i < 30; ++i) full.push_back({0, kConst, 0, 1});
  Entries sum = full;
  for (int i = 0; i < 30; ++i) sum.push_back({0, kAdd, 0, 0});
  sum.push_back({20, 13, 0, 0});

  Run r = run(sum);
  ASSERT_FALSE(r.outcome.ended) << r.outcome.err;
  EXPECT_EQ(r.consumed, 62u);
  EXPECT_EQ(record(0).value, 4096u + 30u);

  // One more constant is the 32nd push, which is refused before the closing entry is reached.
  Entries overflow = full;
  overflow.push_back({0, kConst, 0, 1});
  overflow.push_back({20, 13, 0, 0});
  make_module(talve_ops);
  r = run(overflow);
  EXPECT_TRUE(r.outcome.ended);
  EXPECT_EQ(r.outcome.err, report("lm0022", "Error", "Relocation expression stack full"));
}

TEST_F(TalveExpressionTest, RecordIsReservedBeforeClassification) {
  // A module without room: the reservation fails first, with "lm0037".
  make_module(talve_ops, 0);
  // With room in the module, these entries would end in lm0039 for the unmapped type 247. Getting
  // lm0037 instead shows that the reservation comes before the mapping.
  const Run r = run({{0, kSym, 1, 0}, {0, 247, 0, 0}});
  EXPECT_TRUE(r.outcome.ended);
  EXPECT_EQ(r.outcome.err, report("lm0037", "Error", "Content length wrong"));
}

// Ostrel counterpart of the fixture above, with 8-bit units throughout. The symbol lies 0x10 into
// .data, so the full value 0x410 cannot be mistaken for an offset.
class OstrelExpressionTest : public RelocTest {
 protected:
  void SetUp() override {
    RelocTest::SetUp();
    make_module(ostrel_ops);
    data_ = &code(".data", 8, 64, 0x400);
    place_ = &code(".text", 8, 512);
    symbols_ = &symtab({symbol(0x410, static_cast<std::uint16_t>(data_->index))});
  }
  InputSection* data_ = nullptr;
  InputSection* place_ = nullptr;
  InputSection* symbols_ = nullptr;
};

TEST_F(OstrelExpressionTest, ClosingTypeGivesKindAndBias) {
  struct Case {
    std::uint32_t closing;
    int kind;
    std::uint32_t offset;
  };
  // 34 is refused as a first entry but closes an expression; 0 maps to the
  // closing row's kind 0.
  const Case cases[] = {{5, 2, 256}, {34, 10, 258}, {19, 17, 256}, {0, 0, 258}, {18, 9, 258}};
  // The closing entry gives offset 258 each time. Types 5 and 19 move the recorded place back by
  // 2, to 256, and the other types leave it alone. The value stays 0x410, so the bias touches the
  // place and not the result.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closing);
    make_module(ostrel_ops);
    InputSection& rs = relas(*symbols_, *place_, {{0, kSym, 1, 0}, {258, c.closing, 0, 0}});
    std::uint32_t consumed = 0;
    const auto outcome = capture_run([&] { consumed = convert_once(rs); });
    ASSERT_FALSE(outcome.ended) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(consumed, 2u);
    const RelocRecord rec = record(0);
    EXPECT_EQ(rec.kind, c.kind);
    EXPECT_EQ(rec.offset, c.offset);
    EXPECT_EQ(rec.value, 0x410u);
    EXPECT_EQ(rec.base_section, data_->out_index);
  }
}

TEST_F(OstrelExpressionTest, UnmappedClosingType) {
  // The closing entry has no symbol of its own, so the .data in the message comes from the symbol
  // of the first entry.
  InputSection& rs = relas(*symbols_, *place_, {{0, kSym, 1, 0}, {0, 20, 0, 0}});
  const auto outcome = capture_run([&] { convert_once(rs); });
  EXPECT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.err, report("lm0039", "Error",
                                "Relocation 20 not mapped in section .text, referencing .data"));
}

}  // namespace
