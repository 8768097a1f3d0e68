// The run-time libraries of System/, bound as the tool binds them (by
// dlopen): the ELF access library with its extensions (elf_open, elf_close,
// the unit-width attribute), the test library that lacks the attribute
// query, and libVexoCommon.so's installation path.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libelf.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "elf_writer.h"
#include "test_support.h"

namespace {

using elfgen::ElfBuilder;
using testing_support::TempDir;

// Loads the run-time libraries with dlopen and calls them through function pointers looked up by
// name, so that the tests see what a program binding them at run time would see. Library owns the
// handle, and the pointers taken from it hold only while it lives. For the ELF library the tests
// check which names resolve, then read unit widths back from a file built for the purpose. For the
// common library a fixture sets up, queries and resets the install path around each test.
struct Library {
  void* handle = nullptr;
  explicit Library(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle != nullptr) dlclose(handle);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  template <typename F>
  F symbol(const char* name) const {
    // A null handle must be ruled out before this call: glibc takes it as RTLD_DEFAULT and would
    // search the libraries already in the process instead.
    return reinterpret_cast<F>(dlsym(handle, name));
  }
};

// The attribute that elf_getscnintattr answers: the unit width in bits.
constexpr int kUnitBitsAttribute = 19;

const char* const kStandardEntries[] = {
    "elf_version",   "elf_begin",   "elf_end",      "elf_kind",   "elf32_getehdr",
    "elf32_getshdr", "elf_getdata", "elf_nextscn",  "elf_strptr", "elf_errmsg",
    "elf_errno",     "elf_next",    "elf_getarhdr", "elf_getscn"};

TEST(SystemElfLibrary, StandardEntriesResolveThroughIt) {
  Library lib(std::string(SYSTEM_DIR) + "/libelf.so");
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  // dlsym on a handle also searches the library's dependencies, so an entry counts as present even
  // when another library that it links to defines it.
  for (const char* name : kStandardEntries) EXPECT_NE(dlsym(lib.handle, name), nullptr) << name;
  for (const char* name : {"elf_open", "elf_close", "elf_getscnintattr"})
    EXPECT_NE(dlsym(lib.handle, name), nullptr) << name;
}

// The width is the top nibble times 8, with 0 treated as 1: nibble 6 gives 48 bits and 15 gives
// 120. The other flag bits vary between the cases to show that they do not matter.
TEST(SystemElfLibrary, UnitWidthFromTheFlagNibble) {
  ElfBuilder elf(elfgen::kMachineTalve);
  struct Case {
    std::uint32_t flags;
    int bits;
  };
  // The top nibble of sh_flags holds the width in bytes; 0 means bytes.
  // clang-format off
  const Case cases[] = {
      {SHF_ALLOC,                               8},
      {0x10000000u | SHF_ALLOC,                 8},
      {0x20000000u | SHF_ALLOC,                 16},
      {0x40000000u | SHF_WRITE | SHF_ALLOC,     32},
      {0x60000000u | SHF_ALLOC | SHF_EXECINSTR, 48},
      {0xF0000000u,                             120},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The sections share one name, so their order in the file is what ties a width read back to
    // its case.
    elfgen::Section s;
    s.name = "s";
    s.flags = c.flags;
    s.data = {1, 2, 3, 4};
    elf.add_section(s);
  }
  TempDir dir;
  const std::string path = dir.file("units.elf");
  ASSERT_TRUE(elf.write(path));

  Library lib(std::string(SYSTEM_DIR) + "/libelf.so");
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  auto version = lib.symbol<unsigned (*)(unsigned)>("elf_version");
  auto open_fn = lib.symbol<int (*)(const char*, int, int)>("elf_open");
  auto close_fn = lib.symbol<int (*)(int)>("elf_close");
  auto begin = lib.symbol<Elf* (*)(int, Elf_Cmd, Elf*)>("elf_begin");
  auto end = lib.symbol<int (*)(Elf*)>("elf_end");
  auto nextscn = lib.symbol<Elf_Scn* (*)(Elf*, Elf_Scn*)>("elf_nextscn");
  auto attr = lib.symbol<int (*)(Elf*, Elf_Scn*, int)>("elf_getscnintattr");
  ASSERT_TRUE(version && open_fn && close_fn && begin && end && nextscn && attr);

  // libelf wants its version agreed before elf_begin; the answer 0 would mean that the version is
  // not supported.
  ASSERT_NE(version(EV_CURRENT), 0u);
  // The flags and mode that the tool passes; the library opens for reading
  // whatever they say.
  constexpr int kFlags = 0x8000, kMode = 0777;
  EXPECT_EQ(open_fn((path + ".missing").c_str(), kFlags, kMode), -1);
  const int fd = open_fn(path.c_str(), kFlags, kMode);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  Elf* handle = begin(fd, ELF_C_READ, nullptr);
  ASSERT_NE(handle, nullptr);
  std::vector<int> widths;
  // Starting from null, elf_nextscn begins after the reserved section 0, which therefore adds no
  // width.
  for (Elf_Scn* scn = nextscn(handle, nullptr); scn != nullptr; scn = nextscn(handle, scn)) {
    widths.push_back(attr(handle, scn, kUnitBitsAttribute));
    // The neighbouring attribute numbers, 18 and 20, must be refused, so the library cannot be
    // answering with the width whatever is asked.
    EXPECT_EQ(attr(handle, scn, kUnitBitsAttribute - 1), -1);
    EXPECT_EQ(attr(handle, scn, kUnitBitsAttribute + 1), -1);
  }
  ASSERT_EQ(widths.size(), std::size(cases));
  for (std::size_t i = 0; i < widths.size(); ++i) EXPECT_EQ(widths[i], cases[i].bits) << i;
  EXPECT_EQ(attr(handle, nullptr, kUnitBitsAttribute), -1);
  // elf_end releases the ELF handle but leaves the descriptor open, so closing it is a separate
  // step.
  end(handle);
  EXPECT_EQ(close_fn(fd), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // really closed
}

TEST(SystemElfLibrary, NoAttrLibraryLacksOnlyTheAttributeQuery) {
  Library lib(std::string(BUILD_DIR) + "/noattr/System/libelf.so");
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  EXPECT_EQ(dlsym(lib.handle, "elf_getscnintattr"), nullptr);
  EXPECT_NE(dlsym(lib.handle, "elf_open"), nullptr);
  EXPECT_NE(dlsym(lib.handle, "elf_close"), nullptr);
  for (const char* name : kStandardEntries) EXPECT_NE(dlsym(lib.handle, name), nullptr) << name;
}

// Looks up the four entry points afresh for each test and resets the library before and after it,
// so that an install path set by one test cannot reach the next.
class CommonLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    init_ = lib_.symbol<int (*)(int, const char*)>("VexoCommonInitialize");
    check_ = lib_.symbol<int (*)(int, int)>("ArchDefVersionCheck");
    path_ = lib_.symbol<int (*)(char*, unsigned*)>("VexoGetInstallPath");
    uninit_ = lib_.symbol<void (*)()>("VexoCommonUninitialize");
    ASSERT_TRUE(init_ && check_ && path_ && uninit_);
    uninit_();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, when the pointer may still be
    // null.
    if (uninit_ != nullptr) uninit_();
  }
  // The install path with a buffer of `size`, or "<fail>".
  std::string install_path(unsigned size) {
    // The eight spare bytes and the X filling expose a missing terminator: if no NUL lies within
    // the given size, strnlen returns that size and the result is "<unterminated>".
    std::vector<char> buf(size + 8, 'X');
    unsigned n = size;
    if (path_(buf.data(), &n) == 0) return "<fail>";
    const std::size_t length = strnlen(buf.data(), size);
    return length < size ? std::string(buf.data(), length) : "<unterminated>";
  }

  Library lib_{std::string(SYSTEM_DIR) + "/libVexoCommon.so"};
  int (*init_)(int, const char*) = nullptr;
  int (*check_)(int, int) = nullptr;
  int (*path_)(char*, unsigned*) = nullptr;
  void (*uninit_)() = nullptr;
};

TEST_F(CommonLibrary, InstallPathIsTheParentOfTheSystemDirectory) {
  EXPECT_EQ(install_path(512), "<fail>");  // not initialised
  EXPECT_EQ(check_(3, 2), 1);
  struct Case {
    const char* system_dir;
    const char* parent;
  };
  // The last component is dropped along with the slashes around it, while doubled slashes further
  // left stay. The root stays "/", and a bare name has the parent ".".
  const Case cases[] = {
      {"/opt/kel/System", "/opt/kel"},
      {"/opt/kel/System/", "/opt/kel"},
      {"/opt//kel//System", "/opt//kel"},
      {"/System", "/"},
      {"System", "."},
      {"build/System", "build"},
  };
  for (const Case& c : cases) {
    // Initialising again without a reset in between must replace the earlier path.
    ASSERT_EQ(init_(0, c.system_dir), 1) << c.system_dir;
    EXPECT_EQ(install_path(512), c.parent) << c.system_dir;
  }
  uninit_();
  EXPECT_EQ(install_path(512), "<fail>");
}

TEST_F(CommonLibrary, BoundedByTheGivenSize) {
  ASSERT_EQ(init_(0, "/opt/kel/System"), 1);
  EXPECT_EQ(install_path(8), "<fail>");  // "/opt/kel" needs 9 with its NUL
  EXPECT_EQ(install_path(9), "/opt/kel");
  EXPECT_EQ(install_path(0), "<fail>");

  const std::string longest = "/" + std::string(4000, 'd') + "/System";
  ASSERT_EQ(init_(0, longest.c_str()), 1);
  // An exact fit: the slash, 4000 letters and the NUL make 4002 bytes.
  EXPECT_EQ(install_path(4002), "/" + std::string(4000, 'd'));
  const std::string too_long = "/" + std::string(5000, 'd') + "/System";
  // A directory that is too long is refused at initialisation, not when the path is asked for.
  EXPECT_EQ(init_(0, too_long.c_str()), 0);
}

}  // namespace
