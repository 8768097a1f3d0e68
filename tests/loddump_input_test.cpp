// How loddump copies a stream given on standard input: whole when it ends
// within the bound, refused once it runs past it, also when it never ends.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "input_source.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The two ends of a stream socket, closed at the end of the scope.
struct StreamPair {
  int ends[2] = {-1, -1};
  StreamPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
  ~StreamPair() {
    for (int fd : ends) {
      if (fd >= 0) ::close(fd);
    }
  }
  StreamPair(const StreamPair&) = delete;
  StreamPair& operator=(const StreamPair&) = delete;
  void close_writer() {
    ::close(ends[1]);
    ends[1] = -1;
  }
};

// Writes all of `bytes` to `fd`; false when the reader went away first.
bool send_all(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

Bytes pattern(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return b;
}

TEST(LoddumpInput, StreamIsCopiedWholeWithinTheBoundAndRefusedPastIt) {
  constexpr std::uint64_t kLimit = 200000;
  struct Case {
    std::size_t size;
    bool kept;
  };
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{65536, true}, Case{kLimit - 1, true},
                        Case{kLimit, true}, Case{kLimit + 1, false}, Case{3 * kLimit, false}}) {
    SCOPED_TRACE(c.size);
    StreamPair pair;
    const Bytes sent = pattern(c.size);
    std::thread writer([&] {
      send_all(pair.ends[1], sent);
      pair.close_writer();
    });
    std::string failure;
    const auto source = loddump::InputSource::copy_stream(pair.ends[0], "-", kLimit, failure);
    ::shutdown(pair.ends[0], SHUT_RDWR);  // a writer still sending stops
    writer.join();
    if (!c.kept) {
      EXPECT_EQ(source, nullptr);
      EXPECT_EQ(failure,
                "standard input runs past 200000 bytes, more than a module can hold: "
                "loddump stopped reading it");
      continue;
    }
    ASSERT_NE(source, nullptr) << failure;
    ASSERT_EQ(source->size(), c.size);
    Bytes back(c.size);
    source->read(0, back);
    EXPECT_EQ(back, sent);
    // Past the end the copy is cut short, and says which file it is.
    Bytes one(1);
    try {
      source->read(c.size, one);
      ADD_FAILURE() << "a read past the end gave a byte";
    } catch (const loddump::SourceReadError& e) {
      EXPECT_EQ(e.name(), "-");
      EXPECT_NE(std::string(e.what()).find("cut short"), std::string::npos) << e.what();
    }
  }
}

TEST(LoddumpInput, EndlessStreamStopsAtTheBound) {
  constexpr std::uint64_t kLimit = 1 << 20;
  StreamPair pair;
  std::atomic<std::uint64_t> sent{0};
  std::thread writer([&] {
    const Bytes block = pattern(4096);
    while (send_all(pair.ends[1], block)) sent += block.size();
  });
  std::string failure;
  const auto source = loddump::InputSource::copy_stream(pair.ends[0], "-", kLimit, failure);
  ::shutdown(pair.ends[0], SHUT_RDWR);
  writer.join();
  EXPECT_EQ(source, nullptr);
  EXPECT_NE(failure.find("runs past 1048576 bytes"), std::string::npos) << failure;
  // The copy read no more than the bound and one read past it, and the
  // writer was stopped soon after (at most what the socket buffers hold).
  EXPECT_GT(sent.load(), kLimit);
  EXPECT_LT(sent.load(), 16 * kLimit);
}

}  // namespace
