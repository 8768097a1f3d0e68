// A module file read by position: a regular file, or standard input, which
// is read once into a temporary file when it is not a regular file itself
// (a pipe).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "format/module_reader.h"

namespace loddump {

class InputSource final : public module_reader::ByteSource {
 public:
  // Opens `path`, or standard input for "-". Returns null with the reason
  // in `failure` ("cannot open: ...", "not a regular file: ...").
  static std::unique_ptr<InputSource> open(const std::string& path, std::string& failure);

  ~InputSource() override;
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;

  std::uint64_t size() const override { return size_; }
  void read(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  InputSource(int fd, bool owned, std::uint64_t size) : fd_(fd), owned_(owned), size_(size) {}

  int fd_;
  bool owned_;  // closed at destruction (not standard input)
  std::uint64_t size_;
};

}  // namespace loddump
