// The binding of the ELF access library and the reader, in process.
#include "common/elf/elf_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "elf_writer.h"
#include "kel/discrete.h"
#include "test_support.h"

using namespace lodmake;

namespace {

int errors_seen = 0;
void count_error(void*, const char*, ...) {
  ++errors_seen;
}
void count_member_error(void*, const char*, ...) {
  ++errors_seen;
}

class ElfReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { use_installation(BUILD_DIR); }
  void TearDown() override {
    unbind_elf_library();
    kel::discrete_reset_for_tests();
  }
  static void use_installation(const std::string& dir) {
    unbind_elf_library();
    kel::discrete_reset_for_tests();
    setenv("KEL_DSP", dir.c_str(), 1);
  }
  std::string write_sample(const std::string& name) {
    elfgen::ElfBuilder b(elfgen::kMachineOstrel);
    b.add_progbits(".data", {1, 2, 3, 4});
    b.add_strtab();
    const std::string path = dir.file(name);
    EXPECT_TRUE(b.write(path));
    return path;
  }
  static bool fd_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

  testing_support::TempDir dir;
};

}  // namespace

TEST_F(ElfReaderTest, BindingHappensOnceAndFillsEverySlot) {
  ASSERT_EQ(bind_elf_library(0, count_error, count_member_error), 1);
  ASSERT_NE(bound_elf_api(), nullptr);
  const ElfApi first = *bound_elf_api();
  // Every entry point of the list has its slot filled.
#define ELF_ENTRY(name, type) EXPECT_NE(first.name, nullptr) << #name;
#include "common/elf/elf_entry_points.def"
#undef ELF_ENTRY
  EXPECT_EQ(first.error_callback, &count_error);
  // A second binding changes nothing, not even the callbacks.
  EXPECT_EQ(bind_elf_library(0, nullptr, nullptr), 1);
  EXPECT_EQ(bound_elf_api()->error_callback, &count_error);
  EXPECT_EQ(bound_elf_api()->elf_begin, first.elf_begin);

  unbind_elf_library();
  EXPECT_EQ(bound_elf_api(), nullptr);
}

TEST_F(ElfReaderTest, LibraryWithoutTheWidthAttributeIsRefused) {
  use_installation(std::string(BUILD_DIR) + "/noattr");
  unsetenv("LD_LIBRARY_PATH");
  EXPECT_EQ(bind_elf_library(0, count_error, count_member_error), 0);
  EXPECT_EQ(bound_elf_api(), nullptr);

  ElfReader reader;
  elf_reader_create(reader, true, 0, count_error, count_member_error, nullptr);
  EXPECT_EQ(elf_reader_open(write_sample("a.elf").c_str(), reader), 0);
  EXPECT_EQ(reader.fd, -1);
}

TEST_F(ElfReaderTest, OpeningASecondFileClosesTheFirst) {
  ElfReader reader;
  elf_reader_create(reader, true, 0, count_error, count_member_error, nullptr);
  ASSERT_EQ(elf_reader_open(write_sample("a.elf").c_str(), reader), 1);
  const int first_fd = reader.fd;
  ASSERT_NE(reader.elf, nullptr);
  reader.name_table = 7;

  const std::string second = write_sample("b.elf");
  ASSERT_EQ(elf_reader_open(second.c_str(), reader), 1);
  EXPECT_STREQ(reader.elf_path, second.c_str());
  EXPECT_EQ(reader.name_table, 0u);
  // The first descriptor was closed before the second open, so the number
  // is free again (and usually reused); it is never left open beside it.
  if (reader.fd != first_fd) {
    EXPECT_FALSE(fd_open(first_fd));
  }

  const int fd = reader.fd;
  elf_reader_reset(reader);
  EXPECT_EQ(reader.fd, -1);
  EXPECT_EQ(reader.elf, nullptr);
  EXPECT_FALSE(fd_open(fd));
  EXPECT_EQ(reader.error_callback, &count_error);
}

TEST_F(ElfReaderTest, ArchivesAreHeldApart) {
  const std::string path = dir.file("lib.a");
  ASSERT_TRUE(testing_support::write_file(path, {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'}));
  ElfReader reader;
  elf_reader_create(reader, true, 0, count_error, count_member_error, nullptr);
  ASSERT_EQ(elf_reader_open(path.c_str(), reader), 1);
  EXPECT_NE(reader.archive, nullptr);
  EXPECT_EQ(reader.elf, nullptr);
  elf_reader_reset(reader);
}

TEST_F(ElfReaderTest, UnreadableFileGoesToTheErrorCallbackOnlyWhenAsked) {
  const std::string missing = dir.file("missing.elf");
  errors_seen = 0;
  ElfReader quiet;
  elf_reader_create(quiet, false, 0, count_error, count_member_error, nullptr);
  EXPECT_EQ(elf_reader_open(missing.c_str(), quiet), 0);
  EXPECT_EQ(errors_seen, 0);
  ElfReader loud;
  elf_reader_create(loud, true, 0, count_error, count_member_error, nullptr);
  EXPECT_EQ(elf_reader_open(missing.c_str(), loud), 0);
  EXPECT_EQ(errors_seen, 1);
}
