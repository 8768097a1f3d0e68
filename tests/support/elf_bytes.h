// Reading an ELF32 file straight from its bytes, without the tool's code or
// a library: the words of the header and the section header table, in the
// file's byte order. Every read is bounds-checked and throws
// std::out_of_range past the end, so that a short file fails the test
// instead of reading beyond the buffer.
#pragma once

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

inline void check_range(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size) {
  if (at > bytes.size() || bytes.size() - at < size) {
    throw std::out_of_range("read of " + std::to_string(size) + " bytes at " + std::to_string(at) +
                            " in " + std::to_string(bytes.size()));
  }
}

// A 32-bit word at `at`, little-endian unless `big_endian`.
inline std::uint32_t load_word(std::span<const std::uint8_t> bytes, std::size_t at,
                               bool big_endian = false) {
  check_range(bytes, at, 4);
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint32_t byte = bytes[at + i];
    value |= big_endian ? byte << (8 * (3 - i)) : byte << (8 * i);
  }
  return value;
}

// A 16-bit half-word at `at`, little-endian unless `big_endian`.
inline std::uint16_t load_half(std::span<const std::uint8_t> bytes, std::size_t at,
                               bool big_endian = false) {
  check_range(bytes, at, 2);
  const unsigned first = bytes[at], second = bytes[at + 1];
  return static_cast<std::uint16_t>(big_endian ? (first << 8) | second : first | (second << 8));
}

// Whether the file says it is big-endian (e_ident[EI_DATA]).
inline bool elf_big_endian(std::span<const std::uint8_t> elf) {
  check_range(elf, EI_DATA, 1);
  return elf[EI_DATA] == ELFDATA2MSB;
}

// The e_shnum section headers at e_shoff, each read as the 40-byte ELF32
// layout whatever e_shentsize says.
inline std::vector<Elf32_Shdr> section_headers(std::span<const std::uint8_t> elf) {
  const bool big = elf_big_endian(elf);
  const std::uint32_t table = load_word(elf, offsetof(Elf32_Ehdr, e_shoff), big);
  const std::uint16_t count = load_half(elf, offsetof(Elf32_Ehdr, e_shnum), big);
  std::vector<Elf32_Shdr> headers;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = table + i * sizeof(Elf32_Shdr);
    auto field = [&](std::size_t offset) { return load_word(elf, at + offset, big); };
    Elf32_Shdr h{};
    h.sh_name = field(offsetof(Elf32_Shdr, sh_name));
    h.sh_type = field(offsetof(Elf32_Shdr, sh_type));
    h.sh_flags = field(offsetof(Elf32_Shdr, sh_flags));
    h.sh_addr = field(offsetof(Elf32_Shdr, sh_addr));
    h.sh_offset = field(offsetof(Elf32_Shdr, sh_offset));
    h.sh_size = field(offsetof(Elf32_Shdr, sh_size));
    h.sh_link = field(offsetof(Elf32_Shdr, sh_link));
    h.sh_info = field(offsetof(Elf32_Shdr, sh_info));
    h.sh_addralign = field(offsetof(Elf32_Shdr, sh_addralign));
    h.sh_entsize = field(offsetof(Elf32_Shdr, sh_entsize));
    headers.push_back(h);
  }
  return headers;
}

// The NUL-terminated text at `offset` in the contents of section `table`.
inline std::string section_string(std::span<const std::uint8_t> elf,
                                  const std::vector<Elf32_Shdr>& headers, std::size_t table,
                                  std::uint32_t offset) {
  const Elf32_Shdr& strings = headers.at(table);
  if (offset >= strings.sh_size) throw std::out_of_range("string offset past its table");
  std::string text;
  for (std::size_t at = std::size_t{strings.sh_offset} + offset;; ++at) {
    check_range(elf, at, 1);
    if (elf[at] == 0) return text;
    text.push_back(static_cast<char>(elf[at]));
  }
}

}  // namespace testing_support
