// The section flags of the inputs the tests build: program code and
// writable data.
#pragma once

#include <elf.h>

#include <cstdint>

namespace testing_support {

constexpr std::uint32_t kCodeFlags = SHF_ALLOC | SHF_EXECINSTR;
constexpr std::uint32_t kDataFlags = SHF_WRITE | SHF_ALLOC;

}  // namespace testing_support
