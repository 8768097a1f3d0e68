// What the two families do alike on the conversion path, driven over both:
// runs of quiet entries, symbol indices, types neither converts, and the
// table of families. (Each range's bounds: reloc_tables_test.)
#include "families.h"

#include <ostream>
#include <string>
#include <vector>

#include "format/module_format.h"
#include "format/module_reader.h"
#include "ostrel/ostrel.h"
#include "registry/family_registry.h"
#include "reloc_fixture.h"
#include "talve/talve.h"

using namespace lodmake;
using reloc_fixture::capture_run;
using reloc_fixture::RelocTest;
using reloc_fixture::report;

namespace {

// Runs of quiet entries: entries that convert without a report (absolute
// kinds that keep every bit, within their range) are converted as a run,
// without a check per record. Each case mixes them with entries that
// report, end the run or open an expression; the table must be what
// reserving each record on its own gives (as -t -t does), report for
// report.

struct RunCase {
  const char* what;
  std::vector<elfgen::Rela> entries;
  std::uint32_t records;  // written before the run ends, or in all
  bool ends;
  std::uint32_t room = 16;  // records the plan has room for
};

class QuietRunTest;

// A family: its operations, the sections and symbols its cases refer to,
// and the cases.
struct FamilyRuns {
  const char* name;
  const TargetOps* ops;
  // Adds the sections and an empty relocation section (rs_) for the cases.
  void (QuietRunTest::*make_inputs)();
  std::vector<RunCase> cases;
};

// Names the family when a case fails.
void PrintTo(const FamilyRuns& family, std::ostream* out) {
  *out << family.name;
}

class QuietRunTest : public RelocTest, public testing::WithParamInterface<FamilyRuns> {
 public:
  // Targets of every unit width (each width gives another kind), a
  // 16-bit place, and a section past the ordinals a record can name.
  void talve_inputs() {
    InputSection& t48 = code(".t48", 48, 96, 100);
    InputSection& t16 = code(".t16", 16, 64, 200);
    InputSection& t32 = code(".t32", 32, 64, 300);
    InputSection& place = code(".p16", 16, 32);
    // Record ordinals are one byte: the last filler has ordinal 255.
    for (int n = 0; n < 252; ++n) code(".fill", 8, 1);
    InputSection& beyond = code(".beyond", 16, 8);
    InputSection& syms = symtab({symbol(103, in(t48)), symbol(205, in(t16)), symbol(301, in(t32)),
                                 symbol(5, SHN_ABS), symbol(260, in(t16)), symbol(0, in(beyond))});
    rs_ = &relas(syms, place, {});
    ASSERT_EQ(beyond.out_index, 256u);
  }

  // Byte-addressed sections, one of them too large for some ranges, and a
  // common symbol.
  void ostrel_inputs() {
    InputSection& place = code(".text", 8, 512);
    InputSection& data = code(".data", 8, 256, 0x100);
    InputSection& big = code(".big", 8, 70000, 0x1000);
    InputSection& syms = symtab({symbol(0x140, in(data)), symbol(0x100, in(data)),
                                 symbol(0x1000, in(big)), symbol(0, SHN_COMMON)});
    rs_ = &relas(syms, place, {});
  }

 protected:
  static std::uint16_t in(const InputSection& s) { return static_cast<std::uint16_t>(s.index); }

  InputSection* rs_ = nullptr;
};

TEST_P(QuietRunTest, RunsConvertAsEntriesOneByOne) {
  const FamilyRuns& family = GetParam();
  error_set_severity(run_, "lm0054", Warning);
  ASSERT_NO_FATAL_FAILURE((this->*family.make_inputs)());
  ASSERT_NE(rs_, nullptr);
  for (const RunCase& c : family.cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> bytes = elfgen::rela_bytes(c.entries);
    rs_->data = const_cast<std::uint8_t*>(bytes.data());
    rs_->sh_size = static_cast<std::uint32_t>(bytes.size());

    const Conversion quick = convert_all(*family.ops, c.room, 1);
    const Conversion single = convert_all(*family.ops, c.room, 2);
    EXPECT_EQ(quick.outcome.ended, c.ends) << quick.outcome.err;
    EXPECT_EQ(quick.table.size(), std::size_t{c.records} * kRelocRecordSize);
    EXPECT_EQ(quick.outcome.ended, single.outcome.ended);
    EXPECT_EQ(quick.outcome.status, single.outcome.status);
    EXPECT_EQ(quick.outcome.err, single.outcome.err);
    EXPECT_EQ(quick.table, single.table);
    EXPECT_EQ(quick.count, single.count);
  }
}

// Entries are {r_offset, type, symbol, addend}; the symbols are those the
// family's inputs make, from 1 on.
const FamilyRuns kTalve = {
    "Talve",
    &talve_ops,
    &QuietRunTest::talve_inputs,
    {
        {"targets of every width in turn, and none",
         {{0, 13, 1, 0},
          {2, 13, 2, 0},
          {4, 13, 3, 0},
          {6, 13, 1, 0},
          {8, 12, 3, 0},
          {10, 12, 2, 0},
          {12, 13, 0, 0},
          {14, 12, 0, 0},
          {16, 12, 1, 0}},
         9,
         false},
        {"a relative entry among quiet ones",
         {{0, 13, 1, 0}, {2, 15, 1, 0}, {4, 13, 2, 0}},
         3,
         false},
        {"ranged entries within and beyond reach",
         {{2, 16, 2, 0}, {2, 16, 5, 0}, {4, 16, 2, 0}, {6, 16, 0, 0}},
         4,
         false},
        {"an expression between direct entries",
         {{0, 13, 1, 0},
          {0, 224, 1, 0},
          {0, 225, 0, 2},
          {0, 226, 0, 0},
          {4, 13, 0, 0},
          {6, 13, 3, 0}},
         3,
         false},
        {"a symbol index beyond the table", {{0, 13, 1, 0}, {2, 13, 9, 0}, {4, 13, 1, 0}}, 1, true},
        {"an absolute symbol", {{0, 13, 1, 0}, {2, 13, 4, 0}, {4, 13, 1, 0}}, 1, true},
        // The record is reserved before its ordinals are refused.
        {"a target beyond the ordinals a record names",
         {{0, 13, 1, 0}, {2, 13, 2, 0}, {4, 13, 6, 0}},
         3,
         true},
        {"a type that is not converted", {{0, 13, 1, 0}, {2, 99, 1, 0}}, 1, true},
        {"more entries than the plan has room for",
         {{0, 13, 1, 0}, {2, 13, 2, 0}, {4, 13, 3, 0}, {6, 13, 1, 0}},
         3,
         true,
         3},
    },
};

const FamilyRuns kOstrel = {
    "Ostrel",
    &ostrel_ops,
    &QuietRunTest::ostrel_inputs,
    {
        {"biased kinds and kinds without a range",
         {{258, 5, 1, 0},
          {260, 6, 2, 0},
          {262, 7, 1, 0},
          {264, 18, 1, 0},
          {266, 38, 0, 0},
          {268, 18, 2, 0},
          {270, 39, 3, 0}},
         7,
         false},
        {"a truncating kind among quiet ones",
         {{2, 5, 1, 0}, {4, 17, 1, 0}, {6, 5, 1, 0}},
         3,
         false},
        {"a reach beyond the range", {{2, 5, 1, 0}, {4, 5, 3, 0}, {6, 5, 2, 0}}, 3, false},
        {"a relative entry", {{2, 18, 1, 0}, {4, 1, 1, 0}, {6, 18, 1, 0}}, 3, false},
        {"a common symbol", {{2, 18, 1, 0}, {4, 18, 4, 0}, {6, 18, 1, 0}}, 1, true},
    },
};

std::string family_name(const testing::TestParamInfo<FamilyRuns>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Families, QuietRunTest, testing::Values(kTalve, kOstrel), family_name);

class FamilyTest : public RelocTest {};

// A symbol index counts against the table's own count of symbols
// (sh_size / sh_entsize) and never beyond the symbols its contents hold:
// past either, "lm0035" before anything is read or written. Index 0 (no
// symbol) counts too.
TEST_F(FamilyTest, SymbolIndicesStayWithinTheTable) {
  struct Family {
    const TargetOps* ops;
    std::int32_t bits;
    std::uint32_t type;  // absolute, no range: converts without a report
  };
  struct Case {
    std::uint32_t entsize;  // the contents hold 3 symbols of 16 bytes
    std::uint32_t symbol;
    bool converts;
  };
  const Family families[] = {{&talve_ops, 16, 13}, {&ostrel_ops, 8, 18}};
  const Case cases[] = {
      {kSymbolSize, 2, true},
      {kSymbolSize, 3, false},
      // The table claims 6 symbols.
      {kSymbolSize / 2, 2, true},
      {kSymbolSize / 2, 3, false},
      // The table claims 1 symbol, the null one.
      {kSymbolSize * 2, 0, true},
      {kSymbolSize * 2, 1, false},
      // The table claims none.
      {0, 0, false},
  };
  for (const Family& f : families) {
    for (const Case& c : cases) {
      SCOPED_TRACE((f.ops == &talve_ops ? "TALVE, sh_entsize " : "Ostrel, sh_entsize ") +
                   std::to_string(c.entsize) + ", symbol " + std::to_string(c.symbol));
      image_ = InputImage{};
      make_module(*f.ops);
      InputSection& place = code(".code", f.bits, 48);
      InputSection& data = code(".data", f.bits, 48);
      const auto in_data = static_cast<std::uint16_t>(data.index);
      InputSection& syms = symtab({symbol(0, in_data), symbol(1, in_data)});
      syms.sh_entsize = c.entsize;
      InputSection& rs = relas(syms, place, {{0, f.type, c.symbol, 0}});
      const auto outcome = capture_run([&] { convert_once(rs); });
      EXPECT_EQ(outcome.ended, !c.converts);
      EXPECT_EQ(outcome.err, c.converts ? "" : report("lm0035", "Error", "Bad symbol index"));
      EXPECT_EQ(records_written(), c.converts ? 1u : 0u);
    }
  }
}

// Types outside a family's map (or its direct set) end the run before any
// record is written; the type is printed in four hex digits.
TEST_F(FamilyTest, TypesOutsideTheMapAreUnrecognized) {
  struct Case {
    std::uint32_t type;
    const char* printed;
  };
  struct Family {
    const TargetOps* ops;
    std::int32_t bits;  // of the relocated section
    std::vector<Case> cases;
  };
  const Family families[] = {
      {&talve_ops,
       48,
       {{21, "0015"},
        {22, "0016"},
        {23, "0017"},
        {24, "0018"},
        {26, "001a"},
        {0, "0000"},
        {10, "000a"},
        {225, "00e1"},
        {255, "00ff"}}},
      {&ostrel_ops,
       8,
       {{0, "0000"},
        {20, "0014"},
        {33, "0021"},
        {34, "0022"},
        {35, "0023"},
        {41, "0029"},
        {225, "00e1"}}},
  };
  for (const Family& f : families) {
    image_ = InputImage{};
    make_module(*f.ops);
    InputSection& place = code(".code", f.bits, 48);
    InputSection& syms = symtab({});
    for (const Case& c : f.cases) {
      SCOPED_TRACE((f.ops == &talve_ops ? "TALVE type " : "Ostrel type ") + std::to_string(c.type));
      InputSection& rs = relas(syms, place, {{0, c.type, 0, 0}});
      const auto outcome = capture_run([&] { convert_once(rs); });
      EXPECT_TRUE(outcome.ended);
      EXPECT_EQ(outcome.err, report("lm0007", "Error",
                                    std::string("Unrecognized relocation type ") + c.printed +
                                        " in section .code"));
    }
    EXPECT_EQ(records_written(), 0u);
  }
}

// The table of families is what selects a family: by its machine, the
// operations and the arch word; by its arch word, its name. The export
// sections follow the row's layout. A machine or arch word of no row gets
// no row.
TEST(FamilyTable, EachRowSelectsItsFamily) {
  struct Expected {
    const families::FamilyRow* row;
    const TargetOps* ops;
    std::uint32_t machine;
    std::uint32_t arch;
    const char* name;
    std::uint32_t entry_size;
  };
  const Expected expected[] = {
      {&families::talve, &talve_ops, kMachineTalve, kArchTalve, "TALVE", 10},
      {&families::ostrel, &ostrel_ops, kMachineOstrel, kArchOstrel, "Ostrel", 8},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(families::by_machine(e.machine), e.row);
    EXPECT_EQ(families::by_arch(e.arch), e.row);
    EXPECT_EQ(&family_operations(e.machine), e.ops);
    EXPECT_STREQ(module_reader::arch_name(e.arch), e.name);
    EXPECT_EQ(e.ops->export_entry_size(), e.entry_size);
    EXPECT_EQ(e.ops->export_names_unit_width(), static_cast<std::int32_t>(e.row->export_unit_bits));
    EXPECT_EQ(e.ops->export_name_size("abc"), 4 * e.row->export_unit_bytes);
    EXPECT_EQ(e.ops->export_alignment(), e.row->export_alignment);
  }
  // Every row, those above and any other: its machine and arch word lead
  // back to it.
  for (const families::FamilyRow& row : families::kAll) {
    SCOPED_TRACE(row.display);
    EXPECT_EQ(families::by_machine(row.machine), &row);
    EXPECT_EQ(families::by_arch(row.arch), &row);
    EXPECT_EQ(family_operations(row.machine).export_table_unit_width(),
              static_cast<std::int32_t>(row.export_unit_bits));
    EXPECT_STREQ(module_reader::arch_name(row.arch), row.display);
  }
  for (const std::uint32_t machine : {0u, 40u}) {
    EXPECT_EQ(families::by_machine(machine), nullptr);
  }
  for (const std::uint32_t arch : {0u, 0xFFFFFFFFu}) {
    EXPECT_EQ(families::by_arch(arch), nullptr);
    EXPECT_STREQ(module_reader::arch_name(arch), "unknown");
  }
}

// The export sections of a machine of no family are sized, until
// plan_module refuses it, as plain bytes: the operations it gets have every
// slot set.
TEST(FamilyTable, NoFamilySizesExportsAsBytes) {
  for (const std::uint32_t machine : {0u, 40u}) {
    SCOPED_TRACE("machine " + std::to_string(machine));
    const TargetOps& ops = family_operations(machine);
    EXPECT_EQ(ops.export_entry_size(), 8u);
    EXPECT_EQ(ops.export_alignment(), 4u);
    EXPECT_EQ(ops.export_names_unit_width(), 8);
    EXPECT_EQ(ops.export_table_unit_width(), 8);
    EXPECT_EQ(ops.export_name_size("main"), 5u);
    std::uint8_t out[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    ops.store_export_name(out, "main");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out)), "main");
    EXPECT_EQ(out[5], 0xEE);
    for (const void* slot : {reinterpret_cast<const void*>(ops.convert_relocation),
                             reinterpret_cast<const void*>(ops.emit_export_name_reloc),
                             reinterpret_cast<const void*>(ops.emit_export_value_reloc),
                             reinterpret_cast<const void*>(ops.classify_relocation),
                             reinterpret_cast<const void*>(ops.kind_bias)}) {
      EXPECT_NE(slot, nullptr);
    }
  }
}

}  // namespace
