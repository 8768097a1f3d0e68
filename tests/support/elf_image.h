// An ELF file image opened with the system libelf, for the tests that read
// back what the ELF writer or elfgen wrote. A test program that includes
// this header links the system libelf (see tests/CMakeLists.txt).
#pragma once

#include <gelf.h>
#include <libelf.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

class ElfImage {
 public:
  explicit ElfImage(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    elf_version(EV_CURRENT);
    elf_ = elf_memory(reinterpret_cast<char*>(bytes_.data()), bytes_.size());
  }
  ~ElfImage() {
    if (elf_ != nullptr) elf_end(elf_);
  }
  ElfImage(const ElfImage&) = delete;
  ElfImage& operator=(const ElfImage&) = delete;

  Elf* elf() const { return elf_; }
  Elf32_Ehdr* ehdr() const { return elf32_getehdr(elf_); }
  Elf_Scn* scn(std::size_t number) const { return elf_getscn(elf_, number); }
  Elf32_Shdr* shdr(std::size_t number) const { return elf32_getshdr(scn(number)); }
  std::string name(std::size_t number) const {
    const char* text = elf_strptr(elf_, ehdr()->e_shstrndx, shdr(number)->sh_name);
    return text == nullptr ? "<none>" : text;
  }
  Elf_Data* data(std::size_t number) const { return elf_getdata(scn(number), nullptr); }
  std::size_t section_count() const {
    std::size_t count = 0;
    return elf_getshdrnum(elf_, &count) == 0 ? count : 0;
  }
  // Every section by name.
  std::map<std::string, std::size_t> numbers() const {
    std::map<std::string, std::size_t> out;
    for (std::size_t i = 1; i < section_count(); ++i) out[name(i)] = i;
    return out;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  Elf* elf_ = nullptr;
};

}  // namespace testing_support
