// What the two families do alike on the conversion path, driven over both:
// runs of quiet entries, symbol indices, types neither converts, and the
// table of families. (Each range's bounds: reloc_tables_test.)
#include "families.h"

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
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
    expect_same_conversion(quick, single, c.ends, c.records);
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

// The records of the exports: an export whose two records need no report
// goes in a run of records without a check each. Each case mixes such
// exports with ones whose records report or run out of room; the table must
// be what making each record on its own gives (as -t -t does), report for
// report.

struct ExportCase {
  const char* what;
  // The section of each export's symbol, by name.
  std::vector<const char*> sections;
  std::uint32_t records;  // written before the run ends, or in all
  bool ends;
  std::uint32_t room = 32;  // records the plan has room for
  // ".expsym" placed past the ordinals a record can name.
  bool far_table = false;
};

struct FamilyExports {
  const char* name;
  const TargetOps* ops;
  std::int32_t export_bits;  // the unit of both export sections
  // Symbol sections and their unit widths; ".far" comes after the
  // ordinals a record can name, with the first width.
  std::vector<std::pair<const char*, std::int32_t>> sections;
  std::vector<ExportCase> cases;
};

void PrintTo(const FamilyExports& family, std::ostream* out) {
  *out << family.name;
}

class ExportRecordsTest : public RelocTest, public testing::WithParamInterface<FamilyExports> {
 protected:
  void SetUp() override {
    RelocTest::SetUp();
    const FamilyExports& family = GetParam();
    for (const auto& [name, bits] : family.sections) by_name_[name] = &code(name, bits, 64);
    expstr_ = &export_section(".expstr");
    expsym_ = &export_section(".expsym");
    for (int n = 0; n < 252; ++n) code(".fill", 8, 1);
    by_name_[".far"] = &code(".far", family.sections.front().second, 64);
    far_expsym_ = &export_section(".expsym");
    ASSERT_GT(by_name_[".far"]->out_index, 255u);
  }

  InputSection& export_section(const char* name) {
    InputSection& s =
        add_section(name, SHT_PROGBITS, GetParam().export_bits, 64, std::vector<std::uint8_t>(64));
    s.flags = kSectionSynthetic;
    return s;
  }

  std::map<std::string, InputSection*> by_name_;
  InputSection* expstr_ = nullptr;
  InputSection* expsym_ = nullptr;
  InputSection* far_expsym_ = nullptr;
};

TEST_P(ExportRecordsTest, RunsOfExportsMakeTheRecordsOneByOne) {
  const FamilyExports& family = GetParam();
  for (const ExportCase& c : family.cases) {
    SCOPED_TRACE(c.what);
    image_.expstr = expstr_;
    image_.expsym = c.far_table ? far_expsym_ : expsym_;
    ExportRequests requests;
    for (std::size_t i = 0; i < c.sections.size(); ++i) {
      ASSERT_TRUE(requests.add(("e" + std::to_string(i)).c_str()));
    }
    exports_ = ExportTable(requests);
    std::uint32_t position = 0;
    exports_.for_each([&](std::string_view name, ExportRecord& record) {
      const std::uint32_t ordinal = position++;
      record.symbol_section = by_name_.at(c.sections[ordinal]);
      record.ordinal = ordinal;
      record.name_position = 3 * ordinal + 1;
      record.packed_size = family.ops->export_name_size(name);
      record.symbol_value = 0x100 + 4 * ordinal;
    });

    const Conversion quick = convert_all(*family.ops, c.room, 1);
    const Conversion single = convert_all(*family.ops, c.room, 2);
    exports_ = ExportTable(export_requests_);
    expect_same_conversion(quick, single, c.ends, c.records);
  }
}

const FamilyExports kTalveExports = {
    "Talve",
    &talve_ops,
    32,
    {{".t32", 32}, {".t48", 48}, {".t16", 16}, {".t40", 40}, {".t80", 80}},
    {
        {"symbols of every width in turn",
         {".t48", ".t16", ".t32", ".t48", ".t32", ".t16"},
         12,
         false},
        // No export record takes a 40-bit base: "lm0039" once its record
        // is reserved.
        {"a width no kind maps", {".t32", ".t16", ".t40", ".t32"}, 6, true},
        {"a symbol past the ordinals a record names", {".t32", ".far", ".t48"}, 4, true},
        // Each section has its own kind, known once met.
        {"a width no kind maps after one that does", {".t16", ".t80"}, 4, true},
        {"the table past the ordinals a record names", {".t32", ".t16"}, 1, true, 32, true},
        {"room for all the records", {".t32", ".t16", ".t48"}, 6, false, 6},
        {"room that ends within an export", {".t32", ".t16", ".t48", ".t32"}, 5, true, 5},
        {"room that ends between exports", {".t32", ".t16", ".t48"}, 4, true, 4},
    },
};

const FamilyExports kOstrelExports = {
    "Ostrel",
    &ostrel_ops,
    8,
    {{".text", 8}, {".data", 8}, {".wide", 16}},
    {
        {"symbols in each section in turn",
         {".text", ".data", ".wide", ".text", ".data"},
         10,
         false},
        {"a symbol past the ordinals a record names", {".data", ".text", ".far", ".data"}, 6, true},
        {"the table past the ordinals a record names", {".text"}, 1, true, 32, true},
        {"room that ends within an export", {".text", ".data", ".text"}, 3, true, 3},
        {"room that ends between exports", {".text", ".data", ".text"}, 4, true, 4},
    },
};

std::string exports_family_name(const testing::TestParamInfo<FamilyExports>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Families, ExportRecordsTest,
                         testing::Values(kTalveExports, kOstrelExports), exports_family_name);

// The bytes of a name in ".expstr", for names of every length up to 9 made
// of bytes with and without the top bit: each character, then a NUL, takes
// one unit of the family's row; the character lies at export_char_at, the
// bytes before it repeat its sign bit and those after it are zero. Exactly
// the name's size is written, and only the characters of the view are read.
TEST(ExportNames, EachCharacterFillsOneUnitOfTheFamilysRow) {
  struct Family {
    const TargetOps* ops;
    const families::FamilyRow* row;
  };
  const Family families[] = {{&talve_ops, &families::talve}, {&ostrel_ops, &families::ostrel}};
  // The names are views of this text; the byte after each view is no NUL.
  const std::string text = "a\x80\x7F\xFF\x01z\xE9~\x90Qrest";
  for (const Family& f : families) {
    for (std::size_t length = 0; length <= 9; ++length) {
      SCOPED_TRACE(std::string(f.row->display) + ", length " + std::to_string(length));
      const std::string_view name(text.data(), length);
      const std::uint32_t unit = f.row->export_unit_bytes;
      std::vector<std::uint8_t> expected;
      for (std::size_t i = 0; i <= length; ++i) {
        const auto c = static_cast<std::uint8_t>(i < length ? name[i] : 0);
        const std::uint8_t sign = (c & 0x80) != 0 ? 0xFF : 0x00;
        for (std::uint32_t k = 0; k < unit; ++k) {
          expected.push_back(k < f.row->export_char_at ? sign : k == f.row->export_char_at ? c : 0);
        }
      }
      ASSERT_EQ(f.ops->export_name_size(name), expected.size());

      std::vector<std::uint8_t> out(expected.size() + 16, 0xEE);
      f.ops->store_export_name(out.data(), name);
      EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + expected.size()), expected);
      EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + expected.size(), out.end()),
                std::vector<std::uint8_t>(16, 0xEE));
    }
  }
}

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
                             reinterpret_cast<const void*>(ops.emit_export_relocs),
                             reinterpret_cast<const void*>(ops.classify_relocation),
                             reinterpret_cast<const void*>(ops.kind_bias)}) {
      EXPECT_NE(slot, nullptr);
    }
  }
}

}  // namespace
