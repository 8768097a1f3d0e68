// Where and how a module reaches its file. What the caller decides with it
// (when to write ahead, when to refuse, the short-write policy) is the
// delivery's (module_delivery.h); this is the file itself.
//
// On both platforms a regular (or missing) target is written to a
// temporary file beside it and moved over it once complete, so that a
// failed or interrupted run leaves the old file (or none); a symbolic link
// as the output name is written through: the link stays and the file it
// leads to is replaced. Devices and FIFOs (on Windows: NUL, CON, pipes) are
// written straight through, in order. What else each platform keeps:
//
// Linux (output_file_posix.cpp; the name is resolved in
// output_names_posix.cpp). The replacement takes over the old file's
// permission bits and, where the caller may give them, its owner and group.
// Only when the temporary file is refused for lack of permission is an
// existing target written in place. A name of one of the process's own
// descriptors (standard output, /dev/fd/N) is written to that descriptor
// from its current position. The output name is resolved by hand, one
// entry at a time: each directory on the way is opened relative to the one
// before without following links (O_PATH | O_NOFOLLOW), and each link met
// there, on the way or at the end, is read from the link itself and
// followed by this code, never by the kernel. It is never resolved more
// trustingly than the kernel's protections for shared sticky directories
// would: a link there that belongs to another user (neither the caller nor
// the directory's owner) is refused wherever it stands and however it was
// reached (through the caller's own links too), as is an existing file or
// FIFO of another user there. The directory the walk ends in stays open,
// and the temporary file is created, renamed over the target and removed
// (also by the signal handler) relative to it, as the in-place and device
// opens are: a link swapped in on the way after the walk changes nothing.
//
// Windows (output_file_windows.cpp). The temporary file is a new file with
// the directory's default security, moved over the target with
// MoveFileExW: the old file's attributes, owner and access rights are not
// carried over. The system follows links; there are no shared-directory
// rules. When the temporary file cannot be created, for whatever reason,
// an existing target is written in place. "/dev/stdout" is
// the process's standard output and "/dev/null" is NUL; mapped_here() is
// always false.
//
// Nothing here reports: each operation says whether it worked and the caller
// chooses the diagnostic.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace lodmake {

namespace output_pending {
struct Pending;
}

// The piece of an input that OutputFile::copy_mapped_from keeps mapped
// from one call to the next, so that contents lying close together in the
// input are written from one mapping (on Linux; elsewhere nothing is ever
// mapped). At most 2 MiB of the input; unmapped when released or gone.
class MappedInputWindow {
 public:
  MappedInputWindow() = default;
  MappedInputWindow(const MappedInputWindow&) = delete;
  MappedInputWindow& operator=(const MappedInputWindow&) = delete;
  ~MappedInputWindow() { release(); }
  void release();

 private:
  friend class OutputFile;
  // Maps `length` bytes of `fd` from `offset` in place of what was mapped;
  // false when the mapping was refused.
  bool map(int fd, std::uint64_t offset, std::uint64_t length);
  // Whether the window holds the byte at `offset` and ends within the
  // first `file_size` bytes of the input.
  bool holds(std::uint64_t offset, std::uint64_t file_size) const {
    return base_ != nullptr && offset >= start_ && offset < start_ + size_ &&
           start_ + size_ <= file_size;
  }
  std::uint64_t end() const { return start_ + size_; }

  const std::uint8_t* base_ = nullptr;  // the mapping, null when none
  std::uint64_t start_ = 0;             // the input offset it starts at (a page's)
  std::size_t size_ = 0;
};

class OutputFile {
 public:
  // Why open() gave no file; `error` holds the errno value behind it.
  struct OpenError {
    enum class Reason {
      none,
      too_many_links,  // more symbolic links than a path may pass through
      bad_link,        // a link of the output path could not be read
      cannot_open,     // the target (or a file beside it) cannot be opened
      cannot_examine,  // a name on the way could not be looked at (not "missing")
      not_trusted,     // a link or file of another user in a shared sticky directory
      no_reader,       // a FIFO that no process reads
      changed,         // what was opened is not what the name led to a moment before
      no_temporary,    // no temporary file beside an existing target, not for permission
    };
    Reason reason = Reason::none;
    int error = 0;
    std::string name;  // not_trusted: the link or file refused
  };

  // How the bytes reach the target.
  enum class Mode {
    replace,   // a temporary file beside the target, renamed over it by commit()
    in_place,  // the regular target itself, overwritten from offset 0
    stream,    // a device, FIFO, socket or descriptor: bytes in order, no seeking
  };

  // Most links followed while resolving the output path.
  static constexpr int kMaxLinks = 40;

  static std::optional<OutputFile> open(const char* path, OpenError& why);

  // open() when it would give a new file (Mode::replace); nothing when it
  // would give anything else or refuse. Nothing but that temporary file is
  // created or opened: a FIFO, device or descriptor is not touched, so that
  // open() can still be called later and decide as it always does.
  static std::optional<OutputFile> open_replacement(const char* path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // discards a temporary file that was not committed

  Mode mode() const { return mode_; }
  // Bytes must be written in order (pipe, device, socket, descriptor).
  bool sequential() const { return mode_ == Mode::stream; }

  // Whether the bytes go into the existing file open on `fd` (written in
  // place or through a descriptor) rather than into a new file.
  bool writes_into(int fd) const;
  // Whether the bytes go into a regular file that was there before the run
  // (written in place, or through a descriptor that leads to one) rather
  // than into a new file, a pipe or a device.
  bool into_existing_file() const;
  // Whether the existing file written (into_existing_file()) is mapped into
  // this process (one of its own libraries, say): writing it would change
  // code the process runs. False for a new file, a pipe or a device, and
  // when the system cannot tell.
  bool mapped_here() const;

  // How long a run waits for the lock of lock_in_place() before it says so.
  static constexpr std::chrono::milliseconds kLockPatience{1000};
  // A file written in place: takes the exclusive lock that keeps two runs
  // from writing it at once, held until the file is closed. While another
  // run holds it, this one waits; `waiting` is called once, when the wait
  // has lasted kLockPatience. True once the lock is held, and when the file
  // system keeps no locks (the file is then written unlocked); false, errno
  // set, when the lock is refused. True at once for the other modes.
  bool lock_in_place(const std::function<void()>& waiting);

  // Whether the file or pipe that `path` names is the one open on `fd`
  // (standard output, say). Devices never count: a terminal or /dev/null
  // shared with another stream is not mixed into.
  static bool same_file_or_pipe(const char* path, int fd);

  // Writes `bytes` at `offset` and returns how many of them reached the file.
  // For a sequential output an offset must not lie before what was already
  // written; a gap is filled with zero bytes. A regular output keeps a gap as
  // a hole.
  std::size_t write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);

  // A regular output only: writes `bytes` at `offset` without entering
  // them in the account of what reached the file, for a second writer while
  // another thread copies into the file (the caller keeps its own account).
  // Returns how many reached the file.
  std::size_t write_beside(std::uint64_t offset, std::span<const std::uint8_t> bytes) const;
  // A regular output only: reads back bytes written at `offset`; returns
  // how many were read.
  std::size_t read_back(std::uint64_t offset, std::span<std::uint8_t> into) const;

  // Copies `length` bytes read from `in_fd` at `in_offset` to `out_offset`,
  // in the kernel when it can; returns the bytes that reached the file.
  std::uint64_t copy_from(int in_fd, std::uint64_t in_offset, std::uint64_t out_offset,
                          std::uint64_t length);
  // copy_from into a new file that is not the input: on Linux the input
  // is mapped a piece at a time and written from the mapping (the kernel's
  // file-to-file copy moves the same bytes about half as fast); whatever
  // the mapping did not carry goes on through copy_from, which keeps the
  // account of a short input or a refused write. Elsewhere copy_from.
  std::uint64_t copy_mapped_from(int in_fd, std::uint64_t in_offset, std::uint64_t out_offset,
                                 std::uint64_t length);
  // The same, with the input's mapping kept in `window` for the next call
  // (the same input) when it holds more than this call wrote.
  std::uint64_t copy_mapped_from(int in_fd, std::uint64_t in_offset, std::uint64_t out_offset,
                                 std::uint64_t length, MappedInputWindow& window);

  // Sets the file's length (a longer file reads as zeros past what was
  // written). A sequential output can only be padded with zeros up to
  // `length`, never cut.
  bool set_length(std::uint64_t length);

  // Whether a copy_from stopped because the input gave fewer bytes than
  // asked (it ended early or could not be read).
  bool input_failed() const { return input_failed_; }

  // Bytes from offset 0 up to the first write that failed, or up to the end
  // of what was written when none failed. Gaps left on purpose count.
  std::uint64_t contiguous_written() const;
  // The errno value of the write that stopped contiguous_written() short;
  // 0 when none did or the system gave no reason.
  int write_error() const { return write_error_; }

  // Closes the descriptor; false when close(2) reports an error (true when
  // it was closed already). A temporary file first takes over the owner,
  // group and mode of the file it replaces.
  bool close();
  // Puts the temporary file in the target's place (closing it first when the
  // caller has not). Nothing to do for the other modes. On failure the
  // temporary file is removed.
  bool commit();
  // Removes a temporary file that was not committed.
  void discard();

  // Removes every pending temporary file of the process, for an exit path
  // that skips destructors.
  static void remove_pending();

  // The name of the temporary file while one is pending (for tests), else "".
  const char* temp_name() const;

 private:
  // A temporary file as the cleanup on a signal or console event sees it;
  // each platform completes it (output_pending_posix.h,
  // output_pending_windows.h).
  using Pending = output_pending::Pending;

  OutputFile();
  static std::optional<OutputFile> open(const char* path, OpenError& why, bool replacement_only);
  // The output that writes `fd` (owned from now on) in `mode`, with its
  // temporary file when it has one; nothing when `fd` is negative.
  static std::optional<OutputFile> adopt(int fd, Mode mode,
                                         std::unique_ptr<Pending> pending = nullptr);
  bool record(std::uint64_t offset, std::uint64_t requested, std::uint64_t done);
  // Sequential outputs: writes zeros from the current position up to
  // `offset`; false when the output took fewer.
  bool fill_to(std::uint64_t offset);
  // copy_from once the offsets are known to fit, by the platform's means.
  std::uint64_t copy_within_bounds(int in_fd, std::uint64_t in_offset, std::uint64_t out_offset,
                                   std::uint64_t length);
  // The rest of a copy_from after `copied` bytes, through a buffer: what
  // the kernel cannot copy (and everything on Windows).
  std::uint64_t copy_through_buffer(int in_fd, std::uint64_t in_offset, std::uint64_t out_offset,
                                    std::uint64_t length, std::uint64_t copied);
  // Linux: copy_from for a sequential output, in the kernel. Stops early
  // where the input cannot be sent from (the buffered copy then carries on)
  // or the output refused (`refused`: a failure is recorded).
  std::uint64_t send_in_order(int in_fd, std::uint64_t in_offset, std::uint64_t out_offset,
                              std::uint64_t length, bool& refused);
  // commit() for a temporary file, closed: moves it over the target and
  // forgets it; false, errno set and the file still pending, when refused.
  bool move_into_place();

  int fd_ = -1;
  Mode mode_ = Mode::stream;
  std::unique_ptr<Pending> pending_;
  std::uint64_t position_ = 0;  // sequential outputs: bytes written so far
  std::uint64_t end_ = 0;       // furthest byte written
  std::optional<std::uint64_t> failed_at_;
  int write_error_ = 0;
  bool input_failed_ = false;
};

}  // namespace lodmake
