// Running out of memory: every allocation of the conversion that fails ends
// the run with "lm0005" and status 1, leaving no output file. In-process, a
// chosen allocation is made to fail; as a whole, the tool runs under an
// address-space limit smaller than its input needs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "alloc.h"
#include "elf_writer.h"
#include "error_handling.h"
#include "exports.h"
#include "input_image.h"
#include "module_writer.h"
#include "requests.h"
#include "run_capture.h"
#include "target_ops.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define LODMAKE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LODMAKE_TEST_ASAN 1
#endif
#endif

using namespace lodmake;

namespace {

const std::string kOutOfMemory = "lodmake: lm0005: Error: Out of memory\n";

class AllocationFailureTest : public ::testing::Test {
 protected:
  // Runs `step` with the allocation after `countdown` successful ones made
  // to fail; the step must end the run with status 1 and "lm0005" alone.
  void expect_out_of_memory(long countdown, const std::function<void()>& step) {
    run_->memory.failure_countdown = countdown;
    const testing_support::Outcome outcome = testing_support::capture_run(step);
    run_->memory.failure_countdown = -1;
    EXPECT_EQ(outcome.err, kOutOfMemory);
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.status, 1);
  }

  std::unique_ptr<lodmake::Run> run_ = testing_support::fresh_run();
};

InputImage ostrel_image() {
  InputImage image{};
  image.path = "in.elf";
  image.machine = kMachineOstrel;
  return image;
}

TEST_F(AllocationFailureTest, WriterSteps) {
  InputImage image = ostrel_image();
  InputSection text{};
  text.index = 1;
  text.sh_type = SHT_PROGBITS;
  text.sh_flags = SHF_ALLOC | SHF_EXECINSTR;
  text.sh_size = 4;
  text.sh_addralign = 4;
  std::uint8_t contents[4] = {1, 2, 3, 4};
  text.data = contents;
  text.name = const_cast<char*>(".text");
  append_section(image, &text);

  // The module record itself.
  expect_out_of_memory(0, [&] { create_module(*run_, image, "out.dyn"); });

  // The module buffer that the plan sizes.
  ModuleImage& module = create_module(*run_, image, "out.dyn");
  expect_out_of_memory(0, [&] { plan_module(*run_, image, module); });
  EXPECT_EQ(module.buffer, nullptr);
}

TEST_F(AllocationFailureTest, ExportSections) {
  add_export_request(*run_, "main");
  add_export_request(*run_, "counter");
  InputImage image = ostrel_image();
  InputSection expstr{};
  InputSection expsym{};
  image.expstr = &expstr;
  image.expsym = &expsym;
  ModuleImage& module = create_module(*run_, image, "out.dyn");

  // The packed names first, then the table (the names stay with their
  // section when the table cannot be had).
  expect_out_of_memory(0, [&] { build_export_sections(*run_, image, module); });
  EXPECT_EQ(expstr.data, nullptr);
  expect_out_of_memory(1, [&] { build_export_sections(*run_, image, module); });
  EXPECT_NE(expstr.data, nullptr);
  EXPECT_EQ(expsym.data, nullptr);
}

TEST_F(AllocationFailureTest, AlignmentOverrideName) {
  expect_out_of_memory(0, [&] { add_alignment_override(*run_, ".text=8"); });
  EXPECT_EQ(run_->requests.alignment_overrides, nullptr);
}

TEST_F(AllocationFailureTest, CountdownLetsTheEarlierAllocationsThrough) {
  // Two allocations succeed, the third fails and every later one too.
  run_->memory.failure_countdown = 2;
  const testing_support::Outcome outcome = testing_support::capture_run([&] {
    EXPECT_NE(alloc_zeroed(*run_, 8), nullptr);
    EXPECT_NE(dup_bytes(*run_, "ab", 3), nullptr);
    alloc_zeroed(*run_, 8);
  });
  EXPECT_EQ(outcome.err, kOutOfMemory);
  EXPECT_TRUE(outcome.ended);
  // The countdown stays at its end: every later allocation fails too.
  EXPECT_EQ(run_->memory.failure_countdown, 0);
  expect_out_of_memory(0, [&] { dup_bytes(*run_, "ab", 3); });
}

// The built tool under an address-space limit (ulimit -v, in KiB). A
// sanitizer build reserves far more address space than any such limit.
class AddressSpaceLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef LODMAKE_TEST_ASAN
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
  }

  testing_support::RunResult convert_limited(const elfgen::ElfBuilder& b, unsigned limit_kib) {
    EXPECT_TRUE(b.write(input));
    return testing_support::run(
        "/bin/sh", {"-c", "ulimit -v " + std::to_string(limit_kib) + " && exec \"$0\" \"$@\"",
                    LODMAKE_BIN, input});
  }

  testing_support::TempDir dir;
  std::string input = dir.file("in.elf");
};

TEST_F(AddressSpaceLimitTest, ModuleBufferBeyondTheLimit) {
  // A tiny input whose 2 GiB alignment plans a module of over 2 GiB.
  elfgen::ElfBuilder b(elfgen::kMachineOstrel);
  b.add_progbits(".text", {1, 2, 3, 4}, 8, SHF_ALLOC | SHF_EXECINSTR, 0x80000000);
  const testing_support::RunResult r = convert_limited(b, 256 * 1024);
  EXPECT_FALSE(r.signaled);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kOutOfMemory);
  EXPECT_FALSE(testing_support::file_exists(input + ".dyn"));
}

TEST_F(AddressSpaceLimitTest, ContentsCopyBeyondTheLimit) {
  // 64 MiB of contents: the library's own copy fits within 100 MiB, a
  // second one does not.
  elfgen::ElfBuilder b(elfgen::kMachineOstrel);
  b.add_progbits(".data", std::vector<std::uint8_t>(64u << 20, 0x5A), 8, SHF_WRITE | SHF_ALLOC);
  const testing_support::RunResult r = convert_limited(b, 100 * 1024);
  EXPECT_FALSE(r.signaled);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kOutOfMemory);
  EXPECT_FALSE(testing_support::file_exists(input + ".dyn"));
  // Only the input remains: no temporary file either.
  EXPECT_EQ(testing_support::directory_entries(dir.path()), std::vector<std::string>{"in.elf"});
}

}  // namespace
