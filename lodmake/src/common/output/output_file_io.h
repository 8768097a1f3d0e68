// The few system calls under the platform-neutral part of the output file
// (output_file.cpp): output_io_posix.cpp defines them on Linux,
// output_io_windows.cpp on Windows. Each sets errno when it stops short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace lodmake::output_io {

// Writes at the descriptor's position until everything is out or the file
// refuses; returns how many bytes went out.
std::size_t write_in_order(int fd, std::span<const std::uint8_t> bytes);

// The same at `offset`, whatever the descriptor's position.
std::size_t write_at_offset(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);

// Reads up to `into.size()` bytes at `offset`: the count read, 0 at the end
// of the file, -1 on an error.
std::int64_t read_at(int fd, std::span<std::uint8_t> into, std::uint64_t offset);

// Sets the length of the file open on `fd`; false when it was refused.
bool set_file_length(int fd, std::uint64_t length);

// Ends a regular file written in order through `fd` where its position now
// stands, as a tool that opened it with truncation would leave it; an
// append-mode descriptor, a pipe or a device is left alone. False when the
// file refused.
bool end_stream_here(int fd);

// The exclusive lock on a whole file that keeps two writers apart.
enum class LockState {
  held,      // this descriptor holds it now
  busy,      // another open of the file holds it (try_lock only)
  not_kept,  // the file system keeps no such locks: writing goes ahead unlocked
  failed,    // refused for another reason, errno set
};
// Takes the lock on the file open on `fd` if no other holds it.
LockState try_lock(int fd);
// Takes the lock, waiting as long as another holds it.
LockState wait_for_lock(int fd);

// Fills `out` with random bytes from the system; false when it has none to
// give (Windows: never asked, the clock sequence serves there).
bool random_bytes(std::span<std::uint8_t> out);

// A number that changes with every call and with the process: a fine clock
// and the process id, added. The seed of the temporary names' fallback.
std::uint64_t clock_and_process();

// Whether `length` bytes from `offset` lie within what a file offset can
// address (a signed 64-bit number on both platforms).
constexpr bool fits_offset(std::uint64_t offset, std::uint64_t length) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return offset <= kMax && length <= kMax - offset;
}

}  // namespace lodmake::output_io
