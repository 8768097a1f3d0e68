/*
 * Opens a module file or standard input as a source of bytes that can be read at any offset. A
 * regular file is read in place through its descriptor, while piped standard input is first copied
 * whole into a temporary file whose descriptor then takes its place. Both ways end in one object
 * holding a descriptor, a size fixed at opening and a flag saying whether to close the descriptor.
 * Failures while opening come back as a null pointer and a text; failures in later reads are
 * thrown.
 */
#include "input_source.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format/module_format.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace loddump {

namespace {

#ifdef _WIN32
// Without O_BINARY the Windows runtime would translate line endings and change the module's bytes.
constexpr int kOpenFlags = O_RDONLY | O_BINARY;
#else
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC;
#endif

// What a file that is not regular is, in words; null for a regular file.
const char* file_kind(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return nullptr;
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISCHR(st.st_mode)) return "a character device";
#ifdef S_ISBLK
  if (S_ISBLK(st.st_mode)) return "a block device";
#endif
#ifdef S_ISFIFO
  if (S_ISFIFO(st.st_mode)) return "a pipe";
#endif
#ifdef S_ISSOCK
  if (S_ISSOCK(st.st_mode)) return "a socket";
#endif
  return "not a file";
}

bool is_pipe(const struct stat& st) {
#ifdef S_ISFIFO
  return S_ISFIFO(st.st_mode);
#else
  (void)st;
  return false;
#endif
}

// Reads up to `n` bytes at `offset`; what the system call gives.
long long read_at(int fd, std::uint64_t offset, void* into, std::size_t n) {
#ifdef _WIN32
  // Seek and read are two calls that share the descriptor's position, so nothing else may use this
  // descriptor between them.
  if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return -1;
  // The cap keeps the count within the range the call accepts; a short result is fine because
  // InputSource::read loops for the rest.
  return _read(fd, into, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
#else
  return ::pread(fd, into, n, static_cast<off_t>(offset));
#endif
}

long long read_some(int fd, void* into, std::size_t n) {
#ifdef _WIN32
  return _read(fd, into, static_cast<unsigned>(n));
#else
  return ::read(fd, into, n);
#endif
}

void close_fd(int fd) {
#ifdef _WIN32
  _close(fd);
#else
  ::close(fd);
#endif
}

// The error number is passed by value, so it is captured before building the string can change
// errno.
std::string errno_text(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

std::unique_ptr<InputSource> InputSource::open(const std::string& path, std::string& failure) {
  const bool standard_input = path == "-";
  int fd = 0;
  if (standard_input) {
#ifdef _WIN32
    // Standard input is already open, so its mode is switched here, before the first byte is read.
    _setmode(0, _O_BINARY);
#endif
  } else {
    fd = ::open(path.c_str(), kOpenFlags);
    if (fd < 0) {
      failure = errno_text("cannot open", errno);
      return nullptr;
    }
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // The text is built before the descriptor is closed, since closing may overwrite errno.
    failure = errno_text("cannot read", errno);
    if (!standard_input) close_fd(fd);
    return nullptr;
  }
  if (const char* kind = file_kind(st)) {
    // Standard input from a pipe: read once into a temporary file, then by
    // position from there. A device, a socket or a directory is refused
    // there too: a device such as /dev/zero never ends.
    if (standard_input && is_pipe(st)) return copy_stream(fd, path, kModuleMaxBytes, failure);
    if (!standard_input) close_fd(fd);
    failure = std::string("not a regular file: it is ") + kind +
              (standard_input ? "; loddump reads standard input from a file or a pipe"
                              : "; loddump reads modules by position, so save the data to a "
                                "file, or give it on standard input (-)");
    return nullptr;
  }
  // Reads use absolute offsets, so redirected standard input is read from byte 0 wherever its
  // position stood.
  return std::unique_ptr<InputSource>(
      new InputSource(fd, !standard_input, static_cast<std::uint64_t>(st.st_size), path));
}

std::unique_ptr<InputSource> InputSource::copy_stream(int fd, const std::string& name,
                                                      std::uint64_t limit, std::string& failure) {
  std::FILE* spool = std::tmpfile();
  if (spool == nullptr) {
    failure = errno_text("cannot read standard input: no temporary file", errno);
    return nullptr;
  }
  std::vector<char> chunk(65536);
  std::uint64_t copied = 0;
  for (;;) {
    const long long n = read_some(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno_text("cannot read", errno);
      std::fclose(spool);
      return nullptr;
    }
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
    // The check comes before the write, so the temporary file never exceeds the limit, and exactly
    // `limit` bytes still pass. With a limit of 100000 and two full reads of 65536, the count
    // reaches 131072 and the second chunk is dropped.
    if (copied > limit) {
      failure = "standard input runs past " + std::to_string(limit) +
                " bytes, more than a module can hold: loddump stopped reading it";
      std::fclose(spool);
      return nullptr;
    }
    if (std::fwrite(chunk.data(), 1, static_cast<std::size_t>(n), spool) !=
        static_cast<std::size_t>(n)) {
      failure = errno_text("cannot read standard input: the temporary file", errno);
      std::fclose(spool);
      return nullptr;
    }
  }
  // Later reads go through the descriptor and bypass the stream's buffer, so the buffered tail
  // must be written out first.
  if (std::fflush(spool) != 0) {
    failure = errno_text("cannot read standard input: the temporary file", errno);
    std::fclose(spool);
    return nullptr;
  }
  // The descriptor outlives the stream: a duplicate, and the stream closed
  // (which removes the file once the duplicate is closed too).
#ifdef _WIN32
  const int copy = _dup(_fileno(spool));
#else
  const int copy = ::fcntl(fileno(spool), F_DUPFD_CLOEXEC, 0);
#endif
  std::fclose(spool);
  if (copy < 0) {
    failure = errno_text("cannot read standard input: the temporary file", errno);
    return nullptr;
  }
  // The duplicate is owned even though the name is "-", so the destructor closes it.
  return std::unique_ptr<InputSource>(new InputSource(copy, true, copied, name));
}

InputSource::~InputSource() {
  if (owned_) close_fd(fd_);
}

void InputSource::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    // A read may return fewer bytes than asked: if 10 bytes at offset 100 yield 4, the next pass
    // asks for 6 at 104. An empty span makes no call.
    const long long n = read_at(fd_, offset + done, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SourceReadError(name_, errno_text("cannot read", errno));
    if (n == 0)
      throw SourceReadError(name_, "cannot read: the file was cut short while it was read");
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace loddump
