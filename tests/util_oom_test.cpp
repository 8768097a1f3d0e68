// The support library out of memory for real: an arena block that the
// address-space limit does not allow stops the process with "out of memory".

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>

#include "kel/kel_arena.h"

#if defined(__SANITIZE_ADDRESS__)
#define KEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEL_TEST_ASAN 1
#endif
#endif

namespace {

// The address space the process holds now, in bytes (0 if unknown).
std::uint64_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Lowers the address-space limit to what is in use plus `headroom` bytes,
// then asks an arena for `request` bytes.
void allocate_under_limit(std::uint64_t headroom, std::size_t request) {
  const std::uint64_t in_use = address_space_in_use();
  if (in_use == 0) std::_Exit(3);
  const rlimit limit{in_use + headroom, in_use + headroom};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);
  kel::kel_arena* arena = kel::kel_arena_create();
  kel::kel_arena_alloc(arena, request);
  std::_Exit(0);
}

TEST(ArenaOutOfMemoryDeathTest, BlockBeyondTheAddressSpaceLimit) {
#ifdef KEL_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
  // 64 MiB of headroom: a 256 MiB block cannot be had, a 1 MiB one can.
  EXPECT_EXIT(allocate_under_limit(64u << 20, 256u << 20), ::testing::KilledBySignal(SIGABRT),
              "^out of memory\n$");
  EXPECT_EXIT(allocate_under_limit(64u << 20, 1u << 20), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
