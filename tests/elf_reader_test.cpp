// The binding of the ELF access library and the reader, in process.
#include "common/elf/elf_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/input/input_loader.h"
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

// --- The name table read in one piece ------------------------------------------

// A name table of each form, read whole from the library's bytes, gives at
// every offset the very answer of the library's own look-up, name by name:
// the same pointer, or none. The forms a hostile file can take are among
// them (no NUL at the end or at all, empty, not a string table, a
// compressed one, one past the file's end): those the bytes cannot answer
// for go to the library one offset at a time.
TEST_F(ElfReaderTest, NameTableAnswersAsTheLibraryDoesAtEveryOffset) {
  struct TableCase {
    const char* label;
    std::string bytes;
    std::uint32_t type;
    std::uint32_t flags;
    std::optional<std::uint32_t> size;  // overrides sh_size
    bool from_bytes;                    // whether the bytes can answer
  };
  const TableCase cases[] = {
      {"plain", std::string("\0main\0f\0", 8), SHT_STRTAB, 0, {}, true},
      {"no NUL at the end", std::string("\0main\0tail", 10), SHT_STRTAB, 0, {}, true},
      {"no NUL at all", "abc", SHT_STRTAB, 0, {}, false},
      {"only NULs", std::string(5, '\0'), SHT_STRTAB, 0, {}, true},
      {"empty", "", SHT_STRTAB, 0, {}, true},
      {"not a string table", std::string("\0main\0", 6), SHT_PROGBITS, 0, {}, false},
      {"compressed", std::string("\0main\0", 6), SHT_STRTAB, SHF_COMPRESSED, {}, false},
      {"past the file's end", std::string("\0main\0", 6), SHT_STRTAB, 0, 0x100000, false},
  };
  ASSERT_EQ(bind_elf_library(0, count_error, count_member_error), 1);
  for (const TableCase& c : cases) {
    for (const bool read_first : {true, false}) {
      elfgen::ElfBuilder b(elfgen::kMachineOstrel);
      b.add_progbits(".data", {1, 2, 3, 4});
      elfgen::Section table;
      table.name = ".names";
      table.type = c.type;
      table.flags = c.flags;
      table.addralign = 1;
      table.data.assign(c.bytes.begin(), c.bytes.end());
      table.sh_size = c.size;
      const std::uint32_t number = b.add_section(table);
      b.add_strtab();
      const std::string path = dir.file(std::string("names-") + (read_first ? "r" : "n") + ".elf");
      ASSERT_TRUE(b.write(path)) << c.label;

      ElfReader reader;
      elf_reader_create(reader, true, 0, count_error, count_member_error, nullptr);
      ASSERT_EQ(elf_reader_open(path.c_str(), reader), 1) << c.label;
      reader.name_table = number;
      const ElfApi& api = *reader.api;
      // The loader reads a table's data before any name is looked up; the
      // library's look-up takes another path when it has not.
      if (read_first) api.elf_getdata(api.elf_getscn(reader.elf, number), nullptr);
      const NameTable names(reader);
      EXPECT_EQ(names.reads_bytes(), c.from_bytes) << c.label;
      const std::uint32_t last = static_cast<std::uint32_t>(c.bytes.size()) + 3;
      for (std::uint32_t offset : {0u, 1u, 5u, 6u, 7u, 9u, 10u, last, UINT32_MAX}) {
        EXPECT_EQ(names.at(offset), lookup_name(reader, offset))
            << c.label << (read_first ? ", data read" : "") << ", offset " << offset;
      }
      elf_reader_reset(reader);
    }
  }
}
