// The module layout by literal offsets. The writer, the reader's checks and
// the test builders all place areas through ModuleLayout, so its offsets are
// pinned here by hand-computed numbers rather than by another layout.
#include "format/module_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Expected {
  std::uint64_t name_offset, content_offset;
};

struct LayoutCase {
  std::string label;
  std::vector<ModuleLayout::Section> sections;  // name_size, content_size, alignment
  std::uint64_t names_end, section_table, section_table_end, contents_end, reloc_table;
  std::vector<Expected> placed;
};

class ModuleLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ModuleLayoutTest, PlacesEveryArea) {
  const LayoutCase& c = GetParam();
  ModuleLayout layout;
  for (const ModuleLayout::Section& s : c.sections) layout.add(s);
  layout.finalize();
  EXPECT_EQ(layout.names_end(), c.names_end);
  EXPECT_EQ(layout.section_table(), c.section_table);
  EXPECT_EQ(layout.section_table_end(), c.section_table_end);
  EXPECT_EQ(layout.contents_end(), c.contents_end);
  EXPECT_EQ(layout.reloc_table(), c.reloc_table);
  ASSERT_EQ(layout.section_count(), c.placed.size());
  for (std::size_t i = 0; i < c.placed.size(); ++i) {
    EXPECT_EQ(layout.placed(i).name_offset, c.placed[i].name_offset) << "section " << i;
    EXPECT_EQ(layout.placed(i).content_offset, c.placed[i].content_offset) << "section " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleLayoutTest,
    ::testing::Values(LayoutCase{"Empty", {}, 56, 56, 56, 56, 56, {}},
                      // ".text" and 10 bytes: names 56..62, table 64..92, contents 92..102.
                      LayoutCase{"OneSection", {{6, 10, 0}}, 62, 64, 92, 102, 104, {{56, 92}}},
                      // ".a" (5 bytes, alignment 1), an unnamed NOBITS entry, ".ccc" (3
                      // bytes, alignment 16): contents at multiples of 4 and of 16.
                      LayoutCase{"MixedAlignments",
                                 {{3, 5, 1}, {0, 0, 8}, {5, 3, 16}},
                                 64,
                                 64,
                                 148,
                                 163,
                                 164,
                                 {{56, 148}, {0, 0}, {59, 160}}},
                      // Alignments 2 and 0 still start contents on multiples of 4.
                      LayoutCase{"SmallAlignmentsRaisedToFour",
                                 {{2, 1, 2}, {2, 1, 0}},
                                 60,
                                 60,
                                 116,
                                 121,
                                 124,
                                 {{56, 116}, {58, 120}}},
                      // Names already ending on a multiple of 4 take no fill.
                      LayoutCase{"NamesEndAligned", {{8, 4, 4}}, 64, 64, 92, 96, 96, {{56, 92}}},
                      // Offsets past 4 GiB are kept whole (the writer refuses them).
                      LayoutCase{"PastFourGiB",
                                 {{3, 4, 0x80000000u}, {3, 4, 0x80000000u}},
                                 62,
                                 64,
                                 120,
                                 0x100000004u,
                                 0x100000004u,
                                 {{56, 0x80000000u}, {59, 0x100000000u}}}),
    [](const ::testing::TestParamInfo<LayoutCase>& i) { return i.param.label; });

TEST(ModuleLayoutHeader, NamesTheTablesAndCounts) {
  ModuleLayout layout;
  layout.add({3, 5, 1});
  layout.add({0, 0, 8});
  layout.add({5, 3, 16});
  layout.finalize();
  EXPECT_EQ(layout.file_size(2), 188u);
  const ModuleHeader h = layout.header(kArchTalve, 2);
  EXPECT_EQ(h.version, 6u);
  EXPECT_EQ(h.arch, 2u);
  EXPECT_EQ(h.section_table_offset, 64u);
  EXPECT_EQ(h.section_count, 3u);
  EXPECT_EQ(h.reloc_table_offset, 164u);
  EXPECT_EQ(h.reloc_count, 2u);
}

TEST(ModuleLayoutRules, Alignments) {
  struct Row {
    std::uint64_t value;
    bool power_of_two, valid;
  };
  const Row rows[] = {{0, false, true},
                      {1, true, true},
                      {2, true, true},
                      {3, false, false},
                      {6, false, false},
                      {12, false, false},
                      {0x80000000u, true, true},
                      {0x80000001u, false, false},
                      {0xffffffffu, false, false}};
  for (const Row& r : rows) {
    EXPECT_EQ(is_power_of_two(r.value), r.power_of_two) << r.value;
    EXPECT_EQ(valid_alignment(r.value), r.valid) << r.value;
  }
  // Contents start on max(alignment, 4); the tables on multiples of 4.
  EXPECT_EQ(contents_start(93, 0), 96u);
  EXPECT_EQ(contents_start(93, 2), 96u);
  EXPECT_EQ(contents_start(93, 8), 96u);
  EXPECT_EQ(contents_start(97, 8), 104u);
  EXPECT_EQ(contents_start(96, 64), 128u);
  EXPECT_EQ(section_table_start(61), 64u);
  EXPECT_EQ(section_table_start(64), 64u);
  EXPECT_EQ(reloc_table_start(101), 104u);
}

}  // namespace
