// A module file read by position: a regular file, or standard input, which
// is read in place when it is a regular file and read once into a temporary
// file when it is a pipe.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "format/module_reader.h"

namespace loddump {

class InputSource final : public module_reader::ByteSource {
 public:
  // Opens `path`, or standard input for "-". Returns null with the reason
  // in `failure` ("cannot open: ...", "not a regular file: ...", "standard
  // input runs past ...").
  static std::unique_ptr<InputSource> open(const std::string& path, std::string& failure);

  // Reads the stream `fd` to its end into a temporary file, and reads by
  // position from there; returns null with the reason in `failure` once it
  // runs past `limit` bytes, so that an endless stream ends in bounded time
  // and space. `fd` stays open. `name` is the file as given ("-").
  static std::unique_ptr<InputSource> copy_stream(int fd, const std::string& name,
                                                  std::uint64_t limit, std::string& failure);

  ~InputSource() override;
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;

  std::uint64_t size() const override { return size_; }
  void read(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  InputSource(int fd, bool owned, std::uint64_t size, std::string name)
      : fd_(fd), owned_(owned), size_(size), name_(std::move(name)) {}

  int fd_;
  bool owned_;  // closed at destruction (not standard input)
  std::uint64_t size_;
  std::string name_;  // as given: named in a ReadError
};

// A read that failed after the file was opened; names the file.
class SourceReadError : public module_reader::ReadError {
 public:
  SourceReadError(std::string name, const std::string& what)
      : module_reader::ReadError(what), name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace loddump
