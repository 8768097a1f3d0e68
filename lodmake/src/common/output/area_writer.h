// Puts the areas of a module into its output file in order of offset. The
// fill between them is left as holes in a regular file (they read as zeros)
// and written as zeros to a stream. The first area that does not reach the
// file ends the writing, as a single write of the whole module would have
// ended.
#pragma once

#include <cstdint>
#include <span>

namespace lodmake {

class OutputFile;

class AreaWriter {
 public:
  // `in_fd`: the input file that copy() reads. `contents_there`: the areas
  // of copy() are in the file already, copied ahead in full; they count as
  // written where they come in order.
  AreaWriter(OutputFile& out, int in_fd, bool contents_there)
      : out_(out), in_fd_(in_fd), contents_there_(contents_there) {}

  void put(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // `length` bytes of the input file from `in_offset`. Copies that follow
  // each other in both files are made as one.
  void copy(std::uint64_t offset, std::uint64_t in_offset, std::uint64_t length);
  // An area that is in the file already, written ahead; it counts as
  // written where it comes in order.
  void there(std::uint64_t offset, std::uint64_t length);
  // Gives the file its full length: the fill after the last area.
  bool finish(std::uint64_t length);

 private:
  void flush();
  void settle(std::uint64_t offset, std::uint64_t length, std::uint64_t done);
  void fill(std::uint64_t from, std::uint64_t to);

  struct Copy {
    std::uint64_t offset = 0, in_offset = 0, length = 0;
  };

  OutputFile& out_;
  const int in_fd_;
  const bool contents_there_;
  Copy pending_;
  std::uint64_t end_ = 0;  // end of the last area written
  bool failed_ = false;
};

}  // namespace lodmake
