// The delivery of a planned module into a new file, with the contents
// copied ahead: a copy started before the plan was made is kept only when
// the plan copies just what it copies, and contents copied as one across a
// gap leave the module's gap zero.
#include "common/output/module_delivery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/output/module_plan.h"
#include "test_support.h"

using namespace lodmake;
using testing_support::directory_entries;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Enough contents for a copy beside the conversion.
constexpr std::uint64_t kContents = WriteAhead::kMinimum + 4099;

struct Copy {
  std::uint64_t offset;
  std::uint64_t in_offset;
};

Bytes pattern(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + (i >> 10));
  return b;
}

// A module of a header in memory and `copies` of the input's contents.
ModulePlan plan_of(const Bytes& header, const std::vector<Copy>& copies) {
  ModulePlan plan;
  plan.areas.push_back({.source = PlanArea::Source::bytes,
                        .offset = 0,
                        .length = header.size(),
                        .bytes = header.data()});
  for (const Copy& c : copies) {
    plan.areas.push_back({.source = PlanArea::Source::input,
                          .offset = c.offset,
                          .length = kContents,
                          .in_offset = c.in_offset});
    plan.size = std::max(plan.size, c.offset + kContents);
  }
  plan.size += 100;  // zeros after the last area
  return plan;
}

// The bytes the plan puts in the file.
Bytes module_of(const ModulePlan& plan, const Bytes& input) {
  Bytes module(plan.size, 0);
  for (const PlanArea& area : plan.areas) {
    const std::uint8_t* from =
        area.source == PlanArea::Source::input ? input.data() + area.in_offset : area.bytes;
    std::copy(from, from + area.length, module.begin() + static_cast<std::ptrdiff_t>(area.offset));
  }
  return module;
}

struct EarlyCase {
  const char* label;
  std::vector<Copy> early;  // empty: nothing started early
  std::vector<Copy> planned;
};

TEST(ModuleDeliveryTest, EarlyCopyIsKeptOnlyForTheSameAreas) {
  const EarlyCase cases[] = {
      {"nothing early", {}, {{4096, 0}}},
      {"the same areas", {{4096, 0}}, {{4096, 0}}},
      {"moved in the module", {{4096, 0}}, {{8192, 0}}},
      {"from elsewhere in the input", {{4096, 0}}, {{4096, 16}}},
      {"one area more", {{4096, 0}}, {{4096, 0}, {4096 + kContents + 60, 3}}},
      {"one area fewer", {{4096, 0}, {4096 + kContents + 60, 3}}, {{4096, 0}}},
      // Contents after the same short gap in both files: the module's gap
      // is zeros whatever the input's holds.
      {"after a gap of zeros", {}, {{4096, 0}, {4096 + kContents + 3, kContents + 3}}},
      {"after a gap of other bytes", {}, {{4096, 16}, {4096 + kContents + 3, 16 + kContents + 3}}},
  };
  TempDir dir;
  Bytes input = pattern(2 * kContents + 64);
  // The gap after the first contents from offset 0 holds zeros; the one
  // after those from offset 16 does not.
  std::fill_n(input.begin() + kContents, 3, 0);
  ASSERT_NE(input[16 + kContents], 0);
  const std::string in = dir.file("in.bin");
  ASSERT_TRUE(testing_support::write_file(in, input));
  const int fd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const Bytes header(40, 0xab);
  const std::string out = dir.file("out.dyn");

  for (const EarlyCase& c : cases) {
    const ModulePlan plan = plan_of(header, c.planned);
    DeliveryOptions options;
    options.path = out.c_str();
    options.input_fd = fd;
    options.input_unchanged = [] { return true; };
    ModuleDelivery delivery(options);
    if (!c.early.empty()) delivery.start_early(plan_of(header, c.early));
    delivery.start_ahead(plan);
    ASSERT_NE(delivery.record_window(), nullptr) << c.label;
    delivery.settle_ahead();
    ASSERT_EQ(delivery.open().kind, OpenOutcome::Kind::opened) << c.label;
    ASSERT_EQ(delivery.write(plan).kind, WriteOutcome::Kind::whole) << c.label;
    ASSERT_EQ(delivery.close(), std::nullopt) << c.label;
    ASSERT_EQ(delivery.commit(), std::nullopt) << c.label;
    EXPECT_TRUE(read_file(out) == module_of(plan, input)) << c.label;
    // No file of a copy that went is left behind.
    EXPECT_EQ(directory_entries(dir.path()), (std::vector<std::string>{"in.bin", "out.dyn"}))
        << c.label;
  }
  close(fd);
}

}  // namespace
