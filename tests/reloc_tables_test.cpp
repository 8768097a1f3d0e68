// Both back-ends driven row by row through their relocation tables: every
// map row converts to its kind with the reports its attributes call for,
// every type the lists leave out is refused, closing-only types convert
// only inside an expression, and every range holds exactly its bounds.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "common/tables/expr_relocs.h"
#include "ostrel/ostrel.h"
#include "ostrel/ostrel_tables.h"
#include "reloc_fixture.h"
#include "talve/talve.h"
#include "talve/talve_tables.h"

using namespace lodmake;
using reloc_fixture::capture_run;
using reloc_fixture::RelocTest;
using reloc_fixture::report;

namespace {

// One map row of a family with the attributes of the kind it yields.
struct MapCase {
  std::string what;
  std::uint32_t type = 0;
  RelocHandling handling = RelocHandling::Refused;  // of the type as a first entry
  std::int32_t section_bits = 0;
  std::int32_t target_bits = 0;
  int kind = 0;
  std::uint32_t bias = 0;
  bool absolute = false;
  const RangeRow* range = nullptr;  // null: no range applies
  bool truncating = false;          // the kind's table marks it as not untruncated
};

struct Family {
  const char* name;
  const TargetOps* ops;
  std::span<const RelocTypeRow> types;
  std::span<const NamedRange> ranges;
  std::vector<MapCase> rows;  // in search order, the type-0 row last
};

// Looked up here by walking the lists, not through the converters' tables.
RelocHandling listed_handling(std::span<const RelocTypeRow> types, std::uint32_t type) {
  for (const RelocTypeRow& row : types) {
    if (static_cast<std::uint32_t>(row.elf_type) == type) return row.handling;
  }
  return RelocHandling::Refused;
}

const RangeRow* listed_range(std::span<const NamedRange> ranges, std::int32_t range_id) {
  if (range_id == 0) return nullptr;
  for (const NamedRange& range : ranges) {
    if (range.row.range_id == range_id) return &range.row;
  }
  ADD_FAILURE() << "range " << range_id << " is not listed";
  return nullptr;
}

// The attributes a kind's line gives; all zeros for kind 0.
template <typename Kind>
Kind listed_kind(std::span<const Kind> kinds, std::int32_t kind) {
  for (const Kind& row : kinds) {
    if (row.kind == kind) return row;
  }
  EXPECT_EQ(kind, 0) << "kind " << kind << " is not listed";
  return Kind{};
}

Family talve_family() {
  Family f{"TALVE", &talve_ops, talve_lists::types, talve_range::list, {}};
  for (const MapRow& map : talve_lists::map) {
    const TalveKindRow kind = listed_kind<TalveKindRow>(talve_lists::kinds, map.kind);
    MapCase c;
    c.what = "TALVE type " + std::to_string(map.elf_type) + " (" +
             std::to_string(map.section_bits) + ", " + std::to_string(map.target_bits) + ")";
    c.type = static_cast<std::uint32_t>(map.elf_type);
    c.handling = listed_handling(f.types, c.type);
    c.section_bits = map.section_bits;
    c.target_bits = map.target_bits;
    c.kind = map.kind;
    c.absolute = kind.absolute != 0;
    c.range = listed_range(f.ranges, kind.range_id);
    f.rows.push_back(c);
  }
  return f;
}

Family ostrel_family() {
  Family f{"Ostrel", &ostrel_ops, ostrel_lists::types, ostrel_range::list, {}};
  for (const MapRow& map : ostrel_lists::map) {
    const OstrelKindRow kind = listed_kind<OstrelKindRow>(ostrel_lists::kinds, map.kind);
    MapCase c;
    c.what = "Ostrel type " + std::to_string(map.elf_type);
    c.type = static_cast<std::uint32_t>(map.elf_type);
    c.handling = listed_handling(f.types, c.type);
    c.section_bits = 8;
    c.target_bits = 8;
    c.kind = map.kind;
    c.bias = static_cast<std::uint32_t>(kind.bias);
    c.absolute = kind.absolute != 0;
    c.range = listed_range(f.ranges, kind.range_id);
    c.truncating = kind.untruncated == 0;
    f.rows.push_back(c);
  }
  return f;
}

std::vector<Family> families() {
  return {talve_family(), ostrel_family()};
}

std::vector<std::string> lines_of(const std::string& err) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t end = err.find('\n', at);
    lines.push_back(err.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? err.size() : end + 1;
  }
  return lines;
}

const std::string kNotePrefix = "lodmake: note: ";

// The identifiers of the report lines in `err`, in order (note lines left
// out).
std::vector<std::string> report_ids(const std::string& err) {
  std::vector<std::string> ids;
  const std::string prefix = "lodmake: lm";
  for (const std::string& line : lines_of(err)) {
    if (line.compare(0, prefix.size(), prefix) == 0) ids.push_back(line.substr(9, 6));
  }
  return ids;
}

// Every report line of `err` is followed by one note that names the
// entry's relocation type as the family's list does and the kind's range.
void expect_notes(const std::string& err, const Family& family, const MapCase& c) {
  std::string name;
  for (const RelocTypeRow& row : family.types) {
    if (static_cast<std::uint32_t>(row.elf_type) == c.type) name = row.name;
  }
  ASSERT_FALSE(name.empty()) << c.type;
  std::string range = "range none";
  if (c.range != nullptr) {
    range = c.range->is_signed != 0
                ? std::to_string(c.range->min) + " to " + std::to_string(c.range->max)
                : "0 to " + std::to_string(static_cast<std::uint32_t>(c.range->max));
  }
  const std::string type = "relocation type " + name + " (" + std::to_string(c.type) + "): ";
  const std::vector<std::string> lines = lines_of(err);
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    EXPECT_EQ(lines[i].compare(0, 11, "lodmake: lm"), 0) << lines[i];
    ASSERT_LT(i + 1, lines.size()) << "no note after " << lines[i];
    const std::string& note = lines[i + 1];
    EXPECT_EQ(note.compare(0, kNotePrefix.size(), kNotePrefix), 0) << note;
    EXPECT_NE(note.find(type), std::string::npos) << note;
    EXPECT_NE(note.find(range), std::string::npos) << note;
  }
}

// The reports an entry of this row gets, in the order they come, when its
// reach is within any range.
std::vector<std::string> expected_reports(const MapCase& c, bool target_earlier) {
  std::vector<std::string> ids;
  if (!c.absolute) ids.push_back("lm0052");
  if (c.range == nullptr) return ids;
  if (!c.absolute && c.range->is_signed == 0 && target_earlier) ids.push_back("lm0053");
  if (c.truncating) ids.push_back("lm0055");
  return ids;
}

std::string printed_type(std::uint32_t type) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", type);
  return text;
}

class RelocTablesTest : public RelocTest {
 protected:
  // Starts a new input for the next case. Its sections get ordinals from 0
  // again, so that many cases in one test stay within what a record names.
  void fresh_image() {
    image_ = InputImage{};
    next_ordinal_ = 0;
  }

  // Program data without contents (the conversion reads sizes, never
  // bytes), with the next ordinal of this input.
  InputSection& section(const char* name, std::int32_t unit_bits, std::uint32_t units,
                        std::uint32_t addr = 0) {
    const std::uint32_t unit_bytes = unit_bits >= 8 ? static_cast<std::uint32_t>(unit_bits) / 8 : 1;
    InputSection& s = add_section(name, SHT_PROGBITS, unit_bits, units * unit_bytes);
    s.sh_addr = addr;
    s.out_index = next_ordinal_++;
    return s;
  }

  // The most units a section of `unit_bits` can have.
  static std::uint64_t max_units(std::int32_t unit_bits) {
    return std::uint64_t{0xFFFFFFFF} / static_cast<std::uint64_t>(unit_bits / 8);
  }

  // Converts one entry of `c` whose reaches are `forward` and `backward`;
  // false when no two sections can give them.
  bool convert_with_reaches(const Family& family, const MapCase& c, std::uint32_t forward,
                            std::uint32_t backward, reloc_fixture::Outcome& outcome) {
    // With the symbol at the start of its section: forward = place units -
    // r_offset, backward = r_offset + target units.
    const std::uint64_t sum = std::uint32_t(forward + backward);
    const std::uint64_t place_units = std::min(sum, max_units(c.section_bits));
    const std::uint64_t target_units = sum - place_units;
    if (target_units > max_units(c.target_bits)) return false;
    const auto r_offset = static_cast<std::uint32_t>(place_units - forward);

    fresh_image();
    InputSection& place =
        section(".place", c.section_bits, static_cast<std::uint32_t>(place_units));
    InputSection& target =
        section(".target", c.target_bits, static_cast<std::uint32_t>(target_units), 0x40);
    InputSection& syms = symtab({symbol(0x40, static_cast<std::uint16_t>(target.index))});
    InputSection& rs = relas(syms, place, {{r_offset, c.type, 1, 0}});
    make_module(*family.ops);
    outcome = capture_run([&] { convert_once(rs); });
    return true;
  }

 private:
  std::uint32_t next_ordinal_ = 0;
};

TEST_F(RelocTablesTest, EveryMapRowConvertsToItsKindWithItsReports) {
  // Let the error-level report go on, so that every report and the record
  // can be seen.
  error_set_severity(run_, "lm0053", Warning);
  for (const Family& family : families()) {
    for (const MapCase& c : family.rows) {
      if (c.handling != RelocHandling::Direct) continue;
      for (bool target_earlier : {false, true}) {
        SCOPED_TRACE(c.what + (target_earlier ? ", target section first" : ""));
        fresh_image();
        InputSection* place = nullptr;
        InputSection* target = nullptr;
        if (target_earlier) {
          target = &section(".target", c.target_bits, 8, 0x100);
          place = &section(".place", c.section_bits, 8);
        } else {
          place = &section(".place", c.section_bits, 8);
          target = &section(".target", c.target_bits, 8, 0x100);
        }
        // Forward reach 8 - 4 + 2, backward 4 - 2 + 8: within every range.
        InputSection& syms = symtab({symbol(0x102, static_cast<std::uint16_t>(target->index))});
        InputSection& rs = relas(syms, *place, {{4, c.type, 1, 0x55}});
        make_module(*family.ops);
        std::uint32_t consumed = 0;
        const auto outcome = capture_run([&] { consumed = convert_once(rs); });
        ASSERT_FALSE(outcome.ended) << outcome.err;
        EXPECT_EQ(report_ids(outcome.err), expected_reports(c, target_earlier)) << outcome.err;
        expect_notes(outcome.err, family, c);
        EXPECT_EQ(consumed, 1u);
        ASSERT_EQ(records_written(), 1u);
        const RelocRecord r = record(0);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.offset, 4u - c.bias);
        EXPECT_EQ(r.value, 2u);
        EXPECT_EQ(r.place_section, place->out_index);
        EXPECT_EQ(r.base_section, target->out_index);
      }
    }
  }
}

// A reach one past the upper bound of the row's range (or, without a range,
// far beyond any) adds "lm0054" exactly when the kind has a range that
// ends below the largest signed 32-bit value.
TEST_F(RelocTablesTest, EveryMapRowReportsAReachBeyondItsRange) {
  error_set_severity(run_, "lm0054", Warning);
  for (const Family& family : families()) {
    for (const MapCase& c : family.rows) {
      if (c.handling != RelocHandling::Direct) continue;
      SCOPED_TRACE(c.what);
      const bool bounded = c.range != nullptr && c.range->max < 2147483647;
      const std::uint32_t beyond =
          bounded ? static_cast<std::uint32_t>(c.range->max) + 1 : 0x40000000;
      reloc_fixture::Outcome outcome;
      ASSERT_TRUE(convert_with_reaches(family, c, beyond, 0, outcome));
      ASSERT_FALSE(outcome.ended) << outcome.err;
      std::vector<std::string> expected = expected_reports(c, false);
      if (bounded) expected.push_back("lm0054");
      EXPECT_EQ(report_ids(outcome.err), expected) << outcome.err;
      expect_notes(outcome.err, family, c);
      EXPECT_EQ(record(0).kind, c.kind);
    }
  }
}

// Without a symbol the Ostrel kind is still the type's own, and the reports
// that need no target still come.
TEST_F(RelocTablesTest, OstrelRowsWithoutSymbolKeepKindAndTargetFreeReports) {
  const Family family = ostrel_family();
  for (const MapCase& c : family.rows) {
    if (c.handling != RelocHandling::Direct) continue;
    SCOPED_TRACE(c.what);
    fresh_image();
    InputSection& place = section(".place", 8, 8);
    InputSection& syms = symtab({});
    InputSection& rs = relas(syms, place, {{4, c.type, 0, 0}});
    make_module(ostrel_ops);
    const auto outcome = capture_run([&] { convert_once(rs); });
    ASSERT_FALSE(outcome.ended) << outcome.err;
    EXPECT_EQ(report_ids(outcome.err), expected_reports(c, false)) << outcome.err;
    expect_notes(outcome.err, family, c);
    const RelocRecord r = record(0);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.offset, 4u - c.bias);
    EXPECT_EQ(r.value, 0u);
    EXPECT_EQ(r.base_section, 0);
  }
}

TEST_F(RelocTablesTest, EveryTypeTheListsLeaveOutIsRefused) {
  for (const Family& family : families()) {
    for (std::uint32_t type = 0; type < 256; ++type) {
      if (type == R_EXPR_PUSH_SYMBOL) continue;
      if (listed_handling(family.types, type) != RelocHandling::Refused) continue;
      SCOPED_TRACE(std::string(family.name) + " type " + std::to_string(type));
      fresh_image();
      InputSection& place = section(".code", family.rows.front().section_bits, 8);
      InputSection& syms = symtab({});
      InputSection& rs = relas(syms, place, {{0, type, 0, 0}});
      make_module(*family.ops);
      const auto outcome = capture_run([&] { convert_once(rs); });
      EXPECT_TRUE(outcome.ended);
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.err,
                report("lm0007", "Error",
                       "Unrecognized relocation type " + printed_type(type) + " in section .code"));
      EXPECT_EQ(records_written(), 0u);
    }
  }
}

TEST_F(RelocTablesTest, ClosingOnlyTypesConvertOnlyInsideAnExpression) {
  for (const Family& family : families()) {
    for (const MapCase& c : family.rows) {
      if (c.handling != RelocHandling::ClosesExpression) continue;
      SCOPED_TRACE(c.what);
      fresh_image();
      InputSection& place = section(".place", c.section_bits, 64);
      InputSection& target = section(".target", c.target_bits, 8, 0x100);
      InputSection& syms = symtab({symbol(0x102, static_cast<std::uint16_t>(target.index))});

      InputSection& alone = relas(syms, place, {{6, c.type, 1, 0}});
      make_module(*family.ops);
      auto outcome = capture_run([&] { convert_once(alone); });
      EXPECT_TRUE(outcome.ended);
      EXPECT_EQ(outcome.err, report("lm0007", "Error",
                                    "Unrecognized relocation type " + printed_type(c.type) +
                                        " in section .place"));

      InputSection& closing =
          relas(syms, place, {{0, R_EXPR_PUSH_SYMBOL, 1, 0}, {6, c.type, 0, 0}});
      make_module(*family.ops);
      std::uint32_t consumed = 0;
      outcome = capture_run([&] { consumed = convert_once(closing); });
      ASSERT_FALSE(outcome.ended) << outcome.err;
      EXPECT_EQ(consumed, 2u);
      EXPECT_EQ(record(0).kind, c.kind);
      EXPECT_EQ(record(0).offset, 6u - c.bias);
    }
  }
}

// Any row of a map, the closing row of zeros included, gives its kind and
// bias to an expression that it closes; no checks run for expressions.
TEST_F(RelocTablesTest, EveryMapRowClosesAnExpression) {
  for (const Family& family : families()) {
    for (const MapCase& c : family.rows) {
      SCOPED_TRACE(c.what);
      fresh_image();
      InputSection& place = section(".place", c.section_bits, 4);
      InputSection& target = section(".target", c.target_bits, 4, 0x100);
      InputSection& syms = symtab({symbol(0x102, static_cast<std::uint16_t>(target.index))});
      // Far beyond every range, and relative kinds would be reported too.
      InputSection& rs =
          relas(syms, place, {{0, R_EXPR_PUSH_SYMBOL, 1, 0}, {0x7FFFFFF0, c.type, 0, 0}});
      make_module(*family.ops);
      std::uint32_t consumed = 0;
      const auto outcome = capture_run([&] { consumed = convert_once(rs); });
      ASSERT_FALSE(outcome.ended) << outcome.err;
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(consumed, 2u);
      const RelocRecord r = record(0);
      EXPECT_EQ(r.kind, c.kind);
      EXPECT_EQ(r.offset, 0x7FFFFFF0u - c.bias);
      EXPECT_EQ(r.value, 0x102u);  // the symbol's full value
      EXPECT_EQ(r.base_section, target.out_index);
      EXPECT_EQ(r.place_section, place.out_index);
    }
  }
}

// The bounds of every range of both families, as the kinds' reach is
// documented: one row per range id. The test below checks that the lists
// hold exactly these rows and that each range, converted through its
// family, takes its lowest and highest reach and reports one beyond either
// ("lm0054"), on the forward and on the backward reach. An unsigned range's
// lowest reach is 0; one below it is a very large value.
struct RangeBounds {
  const char* family;
  std::int32_t range_id;
  bool is_signed;
  std::int64_t lowest;
  std::int64_t highest;
};

constexpr std::int64_t kLowest = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kHighest = std::numeric_limits<std::int32_t>::max();

// clang-format off
constexpr RangeBounds kRangeBounds[] = {
    {"TALVE",   1, false,         0, 16777215},
    {"TALVE",   2, true,        -32,       31},
    {"TALVE",   3, true,   -8388608,  8388607},
    {"TALVE",   4, false,         0,       63},
    {"TALVE",   5, false,         0,    65535},
    {"TALVE",   6, false,         0,      127},
    {"Ostrel",  1, false,         0,    65535},
    {"Ostrel",  2, false,         0,      255},
    {"Ostrel",  3, true,  -16777216, 16777214},
    {"Ostrel",  4, false,         0,    65534},
    {"Ostrel",  5, false,         0,    65532},
    {"Ostrel",  6, true,      -4096,     4095},
    {"Ostrel",  7, true,      -1024,     1020},
    {"Ostrel",  8, false,         0,     2046},
    {"Ostrel",  9, false,         0,      124},
    {"Ostrel", 10, false,         0,      126},
    {"Ostrel", 11, false,         0,      252},
    {"Ostrel", 12, false,         0,       30},
    {"Ostrel", 13, true,    kLowest, kHighest},
};
// clang-format on

// The sections are sized to give one reach the value under test and the
// other a value inside the range (an entry's two reaches add up to the
// units of its two sections, modulo 2^32).
class RangeBoundaryTest : public RelocTablesTest {
 protected:
  // The direct row that uses `range_id` with the narrowest sections, whose
  // sizes reach furthest.
  static const MapCase* row_for(const Family& family, std::int32_t range_id) {
    const MapCase* best = nullptr;
    for (const MapCase& c : family.rows) {
      if (c.handling != RelocHandling::Direct || c.range == nullptr ||
          c.range->range_id != range_id) {
        continue;
      }
      if (best == nullptr || std::max(c.section_bits, c.target_bits) <
                                 std::max(best->section_bits, best->target_bits)) {
        best = &c;
      }
    }
    return best;
  }

  // Converts the row's entry with `value` on one reach; false when no
  // sections give it.
  bool convert_at(const Family& family, const MapCase& c, const RangeBounds& bounds,
                  std::int64_t value, bool on_forward, reloc_fixture::Outcome& outcome) {
    for (std::int64_t other : {0, 1, -1}) {
      if (other < bounds.lowest || other > bounds.highest) continue;
      const auto tested = static_cast<std::uint32_t>(value);
      const auto inside = static_cast<std::uint32_t>(other);
      if (on_forward ? convert_with_reaches(family, c, tested, inside, outcome)
                     : convert_with_reaches(family, c, inside, tested, outcome)) {
        return true;
      }
    }
    return false;
  }
};

TEST_F(RangeBoundaryTest, EachRangeHoldsExactlyItsBounds) {
  const std::vector<Family> all = families();
  // The lists hold the table's ranges and no other.
  for (const Family& family : all) {
    for (const NamedRange& named : family.ranges) {
      const auto rows = std::count_if(
          std::begin(kRangeBounds), std::end(kRangeBounds), [&](const RangeBounds& b) {
            return family.name == std::string(b.family) && b.range_id == named.row.range_id;
          });
      EXPECT_EQ(rows, 1) << family.name << " range " << named.name;
    }
  }
  for (const RangeBounds& bounds : kRangeBounds) {
    SCOPED_TRACE(std::string(bounds.family) + " range " + std::to_string(bounds.range_id));
    const auto family = std::find_if(all.begin(), all.end(), [&](const Family& f) {
      return f.name == std::string(bounds.family);
    });
    ASSERT_NE(family, all.end());
    const RangeRow* listed = listed_range(family->ranges, bounds.range_id);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->is_signed != 0, bounds.is_signed);
    const MapCase* c = row_for(*family, bounds.range_id);
    ASSERT_NE(c, nullptr) << "no kind uses the range";
    SCOPED_TRACE(c->what);

    struct Point {
      std::int64_t value;
      bool out;
    };
    std::vector<Point> points = {{bounds.lowest, false}, {bounds.highest, false}};
    if (bounds.highest < kHighest) points.push_back({bounds.highest + 1, true});
    if (bounds.lowest > kLowest) points.push_back({bounds.lowest - 1, true});
    for (const Point& p : points) {
      for (bool on_forward : {true, false}) {
        SCOPED_TRACE((on_forward ? "forward reach " : "backward reach ") + std::to_string(p.value));
        reloc_fixture::Outcome outcome;
        ASSERT_TRUE(convert_at(*family, *c, bounds, p.value, on_forward, outcome))
            << "no sections give these reaches";
        EXPECT_EQ(outcome.ended, p.out) << outcome.err;
        EXPECT_EQ(outcome.err.find("lm0054") != std::string::npos, p.out) << outcome.err;
      }
    }
  }
}

}  // namespace
