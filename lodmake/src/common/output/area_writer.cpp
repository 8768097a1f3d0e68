#include "common/output/area_writer.h"

#include <algorithm>
#include <utility>

#include "common/output/output_file.h"

namespace lodmake {

void AreaWriter::put(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  flush();
  if (failed_ || bytes.empty()) return;
  const std::size_t done = out_.write_at(offset, bytes);
  settle(offset, bytes.size(), done);
}

void AreaWriter::copy(std::uint64_t offset, std::uint64_t in_offset, std::uint64_t length) {
  if (failed_ || length == 0) return;
  if (pending_.length != 0 && pending_.offset + pending_.length == offset &&
      pending_.in_offset + pending_.length == in_offset) {
    pending_.length += length;
    return;
  }
  flush();
  pending_ = {offset, in_offset, length};
}

void AreaWriter::there(std::uint64_t offset, std::uint64_t length) {
  flush();
  if (failed_ || length == 0) return;
  settle(offset, length, length);
}

bool AreaWriter::finish(std::uint64_t length) {
  flush();
  if (failed_) return false;
  if (out_.set_length(length)) return true;
  // A file that cannot be lengthened past a limit still gets the fill
  // that fits, as a write would have put it there. (A stream is padded
  // by writing zeros, which already stopped where it stopped.)
  if (!out_.sequential()) fill(end_, length);
  failed_ = true;
  return false;
}

void AreaWriter::flush() {
  const Copy copy = std::exchange(pending_, Copy{});
  if (failed_ || copy.length == 0) return;
  const std::uint64_t done = contents_there_
                                 ? copy.length
                                 : out_.copy_from(in_fd_, copy.in_offset, copy.offset, copy.length);
  settle(copy.offset, copy.length, done);
}

void AreaWriter::settle(std::uint64_t offset, std::uint64_t length, std::uint64_t done) {
  if (done == length) {
    end_ = offset + length;
    return;
  }
  // Nothing of the area arrived: the fill before it was never part of
  // the file either. Writing it now stops where the file stops taking
  // bytes, so that the count of bytes reached is what one write of the
  // whole module would have reached.
  // A stream writes the fill as zeros on its way and has counted it.
  if (done == 0 && !out_.sequential()) fill(end_, offset);
  failed_ = true;
}

void AreaWriter::fill(std::uint64_t from, std::uint64_t to) {
  static constexpr std::uint8_t kZeros[65536] = {};
  while (from < to) {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, sizeof kZeros));
    const std::size_t n = out_.write_at(from, std::span(kZeros, chunk));
    if (n < chunk) return;
    from += n;
  }
}

}  // namespace lodmake
