// Running out of memory: every allocation of the conversion that fails ends
// the run with "lm0005" and status 1, leaving no output file. In-process, a
// chosen allocation is made to fail; as a whole, the tool runs under an
// address-space limit: smaller than what its input needs copied, or larger
// than that but smaller than the module and its contents.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/exports/exports.h"
#include "common/input/input_image.h"
#include "common/module/target_ops.h"
#include "common/requests/requests.h"
#include "common/run/alloc.h"
#include "common/run/error_handling.h"
#include "common/writer/module_writer.h"
#include "elf_writer.h"
#include "format/module_format.h"
#include "run_capture.h"
#include "sanitizers.h"
#include "test_support.h"

using namespace lodmake;

namespace {

const std::string kOutOfMemory = "lodmake: lm0005: Error: Out of memory\n";

class AllocationFailureTest : public ::testing::Test {
 protected:
  // Runs `step` with the allocation after `countdown` successful ones made
  // to fail; the step must end the run with status 1 and "lm0005" alone.
  void expect_out_of_memory(std::int64_t countdown, const std::function<void()>& step) {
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
  expect_out_of_memory(0, [&] { create_module(*run_, image, "out.dyn", 0); });

  // The module buffer that the plan sizes.
  ModuleImage& module = create_module(*run_, image, "out.dyn", 0);
  expect_out_of_memory(0, [&] { plan_module(*run_, image, module, 0); });
  EXPECT_EQ(module.buffer, nullptr);
}

TEST_F(AllocationFailureTest, ExportSections) {
  Requests requests;
  add_export_request(*run_, requests, "main");
  add_export_request(*run_, requests, "counter");
  InputImage image = ostrel_image();
  InputSection expstr{};
  InputSection expsym{};
  image.expstr = &expstr;
  image.expsym = &expsym;
  const ModuleImage& module = create_module(*run_, image, "out.dyn", 0);
  ExportTable exports(requests.exports);

  // The packed names first, then the table (the names stay with their
  // section when the table cannot be had).
  expect_out_of_memory(0, [&] { build_export_sections(*run_, image, *module.ops, exports); });
  EXPECT_EQ(expstr.data, nullptr);
  expect_out_of_memory(1, [&] { build_export_sections(*run_, image, *module.ops, exports); });
  EXPECT_NE(expstr.data, nullptr);
  EXPECT_EQ(expsym.data, nullptr);
}

TEST_F(AllocationFailureTest, AlignmentOverrideName) {
  Requests requests;
  expect_out_of_memory(0, [&] { add_alignment_override(*run_, requests, ".text=8"); });
  EXPECT_FALSE(requests.alignments.find(".text").has_value());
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

TEST_F(AddressSpaceLimitTest, HugeAlignmentNeedsNoMemoryForItsFill) {
  // A tiny input whose 2 GiB alignment plans a module of over 2 GiB: the
  // fill is never held in memory, so the module is written within a limit
  // far below its size, as a sparse file.
  elfgen::ElfBuilder b(elfgen::kMachineOstrel);
  b.add_progbits(".text", {1, 2, 3, 4}, 8, SHF_ALLOC | SHF_EXECINSTR, 0x80000000);
  const testing_support::RunResult r = convert_limited(b, 256 * 1024);
  EXPECT_FALSE(r.signaled);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string out = input + ".dyn";
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0x80000004);
  EXPECT_LT(st.st_blocks * 512, 1 << 20);
  // The contents at the aligned offset, zeros before them.
  const int fd = open(out.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::uint8_t tail[8] = {};
  EXPECT_EQ(pread(fd, tail, sizeof tail, 0x80000000 - 4), 8);
  close(fd);
  const std::uint8_t expected[] = {0, 0, 0, 0, 1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(tail, expected, sizeof tail), 0);
}

TEST_F(AddressSpaceLimitTest, TablesAreNotCopied) {
  // A 64 MiB string table: the library's view of the file fits within
  // 100 MiB, and the run reads the table there instead of copying it.
  elfgen::ElfBuilder b(elfgen::kMachineOstrel);
  b.add_progbits(".data", {1, 2, 3, 4}, 8, SHF_WRITE | SHF_ALLOC);
  b.add_strtab();
  elfgen::Section table;
  table.name = ".bigstr";
  table.type = SHT_STRTAB;
  table.addralign = 1;
  table.data.assign(64u << 20, 'a');
  b.add_section(std::move(table));
  const testing_support::RunResult r = convert_limited(b, 100 * 1024);
  EXPECT_FALSE(r.signaled);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testing_support::file_exists(input + ".dyn"));
}

TEST_F(AddressSpaceLimitTest, RecordTableBeyondTheLimit) {
  // 60 MiB of relocation entries: the library's view of the file fits
  // within 100 MiB, the table of their records beside it does not.
  elfgen::ElfBuilder b(elfgen::kMachineOstrel);
  const std::uint32_t data = b.add_progbits(".data", {1, 2, 3, 4}, 8, SHF_WRITE | SHF_ALLOC);
  const std::uint32_t symtab = b.add_symtab(b.add_strtab());
  elfgen::Section relocs;
  relocs.name = ".rela.data";
  relocs.type = SHT_RELA;
  relocs.link = symtab;
  relocs.info = data;
  relocs.entsize = sizeof(Elf32_Rela);
  relocs.data.assign(std::size_t{sizeof(Elf32_Rela)} * (5u << 20), 0);
  b.add_section(std::move(relocs));
  const testing_support::RunResult r = convert_limited(b, 100 * 1024);
  EXPECT_FALSE(r.signaled);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kOutOfMemory);
  EXPECT_FALSE(testing_support::file_exists(input + ".dyn"));
  // Only the input remains: no temporary file either.
  EXPECT_EQ(testing_support::directory_entries(dir.path()), std::vector<std::string>{"in.elf"});
}

TEST_F(AddressSpaceLimitTest, ContentsAreNotCopied) {
  // 64 MiB of program data converts within a limit that a second copy of
  // it would exceed: the contents go from the input file to the module.
  elfgen::ElfBuilder b(elfgen::kMachineOstrel);
  std::vector<std::uint8_t> contents(64u << 20);
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<std::uint8_t>(i * 7);
  b.add_progbits(".data", contents, 8, SHF_WRITE | SHF_ALLOC);
  b.add_strtab();
  const testing_support::RunResult r = convert_limited(b, 100 * 1024);
  EXPECT_FALSE(r.signaled);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::uint8_t> module = testing_support::read_file(input + ".dyn");
  const ModuleHeader h = load_module_header(module.data());
  ASSERT_EQ(h.section_count, 1u);
  const SectionEntry e = load_section_entry(module.data() + h.section_table_offset);
  ASSERT_EQ(e.size, contents.size());
  ASSERT_LE(std::size_t{e.content_offset} + e.size, module.size());
  EXPECT_TRUE(std::equal(contents.begin(), contents.end(), module.begin() + e.content_offset));
}

}  // namespace

// Limits so tight that the copy thread, its buffer or the main thread's
// containers cannot be had, on an input with contents to copy beside the
// conversion: each run converts, or ends with a report and no module; none
// dies of an exception that leaves a thread.
TEST_F(AddressSpaceLimitTest, NoRunDiesOfAnException) {
  elfgen::ElfBuilder b(elfgen::kMachineOstrel);
  b.add_progbits(".data", std::vector<std::uint8_t>(4u << 20, 0x5a), 8, SHF_WRITE | SHF_ALLOC);
  b.add_strtab();
  ASSERT_TRUE(b.write(input));
  // The kernel's copy cannot cross from one file system to another, so an
  // output in shared memory takes the buffered copy where it can.
  const std::string out_dir = std::filesystem::exists("/dev/shm") ? "/dev/shm" : dir.path();
  const std::string out = out_dir + "/lodmake-limit-" + std::to_string(getpid()) + ".dyn";
  for (unsigned limit_kib = 6000; limit_kib <= 20000; limit_kib += 1000) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limit_kib));
    unlink(out.c_str());
    const testing_support::RunResult r = testing_support::run(
        "/bin/sh", {"-c", "ulimit -v " + std::to_string(limit_kib) + " && exec \"$0\" \"$@\"",
                    LODMAKE_BIN, "-o", out, input});
    EXPECT_FALSE(r.signaled) << r.err;
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << ": " << r.err;
    if (r.status == 0) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find("lodmake: lm00"), std::string::npos) << r.err;
      EXPECT_FALSE(testing_support::file_exists(out));
      // A section that could not be read for want of memory says why.
      if (r.err.find("lm0012") != std::string::npos) {
        EXPECT_NE(r.err.find("lodmake: note: "), std::string::npos) << r.err;
      }
    }
  }
  unlink(out.c_str());
}
