// OutputFile on its own: where the bytes go before and after commit, what a
// link, a pipe or a failed write does to them, and which files a signal
// leaves behind.
#include "common/output/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

using lodmake::OutputFile;
using Reason = OutputFile::OpenError::Reason;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Opens outputs by path through OutputFile, writes or copies known byte patterns into them, and
// then looks at the directory, the contents and the permissions from outside. A regular target is
// written under a temporary name and takes its final name at commit, so many tests list the
// directory before and after that step. Pipes and devices are written directly and in order. The
// cases that need a file size limit or a raised signal run in a child process, which reports back
// through its exit status, its error output and the files it leaves. Pending files and signal
// handlers are state of the whole process, so the last test watches the handlers across several
// files.
Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  // The i >> 8 term makes neighbouring 256-byte blocks differ, since i * 7 alone repeats after 256
  // bytes. With seed 1, byte 0 is 1 and byte 256 is 2, so data that lands a block or a page off is
  // noticed.
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return b;
}

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

mode_t permissions(const std::string& path) {
  struct stat st;
  // The mask keeps the set-ID and sticky bits along with the nine permission bits. A file that
  // cannot be examined gives 0.
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string link_text(const std::string& path) {
  char buf[4096];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  // readlink adds no terminating zero, so the string is built from the returned length.
  return n < 0 ? "(not a link)" : std::string(buf, static_cast<std::size_t>(n));
}

// Sets the umask for one test and puts the old one back.
class Umask {
 public:
  // umask() returns the previous mask while setting the new one. The mask belongs to the whole
  // process, which is why the destructor has to restore it.
  explicit Umask(mode_t mask) : saved_(umask(mask)) {}
  ~Umask() { umask(saved_); }

 private:
  mode_t saved_;
};

std::optional<OutputFile> open_ok(const std::string& path) {
  OutputFile::OpenError why;
  std::optional<OutputFile> file = OutputFile::open(path.c_str(), why);
  // These expectations do not stop the test, so an empty result can be returned. Callers assert on
  // it before they use the file.
  EXPECT_TRUE(file.has_value()) << path << ": reason " << static_cast<int>(why.reason) << ", "
                                << std::strerror(why.error);
  EXPECT_EQ(why.reason, Reason::none);
  return file;
}

// Reads what a pipe holds once its write end is closed.
Bytes drain(int fd) {
  Bytes out;
  std::uint8_t buf[4096];
  // read() returns 0 on a pipe once every write end is closed, and waits otherwise. Tests must
  // have closed both their own descriptor and the output before they call this.
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  return out;
}

std::string fd_path(int fd) {
  // Gives a pipe a path, so that it can be opened by name like any other output. The open makes a
  // second descriptor, and the test can then close its own.
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

TEST(OutputFileReplace, TargetAppearsOnlyAtCommit) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    Umask um(mask);
    TempDir dir;
    const std::string out = dir.file("out.dyn");
    const Bytes data = pattern(5000, 1);
    std::optional<OutputFile> file = open_ok(out);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->mode(), OutputFile::Mode::replace);
    EXPECT_FALSE(file->sequential());
    // Copied into a string at once, because the name is empty after the commit and the checks
    // below still need it.
    const std::string temp = file->temp_name();
    // A short name of its own beside the target, whatever the target's name.
    EXPECT_EQ(temp.rfind(".lodmake-", 0), 0u) << temp;
    // The prefix has 9 characters, which leaves 6 that vary.
    EXPECT_EQ(temp.size(), 15u) << temp;
    EXPECT_EQ(testing_support::directory_entries(dir.path()), std::vector<std::string>{temp});

    EXPECT_EQ(file->write_at(0, data), data.size());
    EXPECT_EQ(file->contiguous_written(), data.size());
    // Closing finishes the writing but does not publish the file: the directory still shows the
    // temporary name alone.
    EXPECT_TRUE(file->close());
    EXPECT_EQ(testing_support::directory_entries(dir.path()), std::vector<std::string>{temp});
    EXPECT_EQ(read_file(dir.file(temp)), data);

    EXPECT_TRUE(file->commit());
    EXPECT_STREQ(file->temp_name(), "");
    EXPECT_EQ(testing_support::directory_entries(dir.path()), std::vector<std::string>{"out.dyn"});
    EXPECT_EQ(read_file(out), data);
    // A new file gets what a plain creation would give: 0644 under mask 022, 0600 under 077 and
    // 0666 under 0.
    EXPECT_EQ(permissions(out), 0666 & ~mask) << std::oct << mask;
  }
}

TEST(OutputFileReplace, ReplacedFileKeepsItsPermissionBits) {
  // The umask must not shape a replaced file.
  Umask um(077);
  // 0444 shows that a target without write permission can still be replaced, as a rename needs
  // rights on the directory and not on the file. 02755 adds the set-group-ID bit, which Linux can
  // clear when an unprivileged process writes to the file, so the mode must be right after the
  // last write.
  for (const mode_t mode : {0755, 0700, 0640, 0444, 0604, 02755}) {
    TempDir dir;
    const std::string out = dir.file("out.dyn");
    const Bytes old = text("the old module");
    ASSERT_TRUE(write_file(out, old));
    // chmod sets the mode exactly, whereas the mode given when a file is created would pass
    // through the umask of 077.
    ASSERT_EQ(chmod(out.c_str(), mode), 0);
    std::optional<OutputFile> file = open_ok(out);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->mode(), OutputFile::Mode::replace);
    const Bytes data = pattern(100, 2);
    EXPECT_EQ(file->write_at(0, data), data.size());
    EXPECT_EQ(read_file(out), old);  // untouched until the commit
    EXPECT_TRUE(file->commit());
    EXPECT_EQ(read_file(out), data);
    EXPECT_EQ(permissions(out), mode) << std::oct << mode;
  }
}

TEST(OutputFileReplace, UncommittedFileLeavesTheOldOne) {
  struct Case {
    // `how` labels a failure. `end` gives the file up in some way other than a commit, and may
    // leave the optional empty or still holding an object.
    const char* how;
    std::function<void(std::optional<OutputFile>&)> end;
  };
  const std::vector<Case> cases = {
      {"destroyed", [](std::optional<OutputFile>& f) { f.reset(); }},
      {"destroyed after close",
       [](std::optional<OutputFile>& f) {
         EXPECT_TRUE(f->close());
         f.reset();
       }},
      {"discarded", [](std::optional<OutputFile>& f) { f->discard(); }},
      {"removed by the exit path",
       [](std::optional<OutputFile>& f) {
         // This is a static call that removes the temporary file behind the object's back. The
         // later commit has nothing left to rename and must say so.
         OutputFile::remove_pending();
         EXPECT_FALSE(f->commit());
       }},
      {"moved away and destroyed",
       [](std::optional<OutputFile>& f) {
         // Moving from an optional leaves it holding a moved-from OutputFile, so the first reset
         // destroys that shell and the second the real owner. Both must go without harm to the old
         // target.
         std::optional<OutputFile> other = std::move(f);
         f.reset();
         other.reset();
       }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string out = dir.file("out.dyn");
    const Bytes old = text("old");
    ASSERT_TRUE(write_file(out, old));
    std::optional<OutputFile> file = open_ok(out);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->write_at(0, pattern(64, 3)), 64u);
    // The old file and the temporary one are both there. Without this check, the single entry
    // found later would not prove that anything was removed.
    ASSERT_EQ(testing_support::directory_entries(dir.path()).size(), 2u) << c.how;
    c.end(file);
    EXPECT_EQ(testing_support::directory_entries(dir.path()), std::vector<std::string>{"out.dyn"})
        << c.how;
    EXPECT_EQ(read_file(out), old) << c.how;
  }
}

TEST(OutputFileReplace, TemporaryFileLiesBesideTheLinkedTarget) {
  // The link stays a link; the file it leads to is replaced from its own
  // directory.
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("links").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("data").c_str(), 0755), 0);
  ASSERT_TRUE(write_file(dir.file("data/out.dyn"), text("old")));
  // The link's text is relative to links/, the directory that holds the link, so it leads to
  // data/out.dyn.
  ASSERT_EQ(symlink("../data/out.dyn", dir.file("links/out").c_str()), 0);

  std::optional<OutputFile> file = open_ok(dir.file("links/out"));
  ASSERT_TRUE(file);
  const std::string temp = file->temp_name();
  // The temporary file has to be in data/, since a rename works within one file system and the
  // link may lead to another. It is listed first because its leading dot sorts before the letter
  // o.
  EXPECT_EQ(testing_support::directory_entries(dir.file("data")),
            (std::vector<std::string>{temp, "out.dyn"}));
  EXPECT_EQ(testing_support::directory_entries(dir.file("links")), std::vector<std::string>{"out"});
  const Bytes data = pattern(10, 4);
  EXPECT_EQ(file->write_at(0, data), data.size());
  EXPECT_TRUE(file->commit());
  // Had the commit renamed over the given path, the link itself would have been replaced by a
  // regular file.
  EXPECT_EQ(link_text(dir.file("links/out")), "../data/out.dyn");
  EXPECT_EQ(read_file(dir.file("data/out.dyn")), data);
  EXPECT_EQ(testing_support::directory_entries(dir.file("data")),
            std::vector<std::string>{"out.dyn"});
}

TEST(OutputFileOpen, Refusals) {
  // Each row makes its own layout and returns the path to open. `reason` is the class of refusal
  // and `error` the errno value that goes with it, so two rows can share an errno and differ in
  // reason, as the two loops do.
  struct Case {
    const char* what;
    std::function<std::string(TempDir&)> make;  // returns the output path
    Reason reason;
    int error;
  };
  // Makes l1 -> l2 -> ... -> end.dyn with the given number of links. With 3, l1 leads to l2, l2 to
  // l3 and l3 to end.dyn. The last file is never created, so the length of the chain is the sole
  // reason to refuse.
  auto chain = [](TempDir& dir, int links) {
    for (int i = 1; i <= links; ++i) {
      const std::string to = i == links ? "end.dyn" : "l" + std::to_string(i + 1);
      EXPECT_EQ(symlink(to.c_str(), dir.file("l" + std::to_string(i)).c_str()), 0);
    }
    return dir.file("l1");
  };
  const std::vector<Case> cases = {
      {"a chain one link too long", [&](TempDir& d) { return chain(d, OutputFile::kMaxLinks + 1); },
       Reason::too_many_links, ELOOP},
      {"a loop",
       [](TempDir& d) {
         EXPECT_EQ(symlink("b", d.file("a").c_str()), 0);
         EXPECT_EQ(symlink("a", d.file("b").c_str()), 0);
         return d.file("a");
       },
       Reason::too_many_links, ELOOP},
      {"a missing directory", [](TempDir& d) { return d.file("none/out.dyn"); },
       Reason::cannot_open, ENOENT},
      {"a directory", [](TempDir& d) { return d.path(); }, Reason::cannot_open, EISDIR},
      {"a directory through a link",
       [](TempDir& d) {
         EXPECT_EQ(mkdir(d.file("sub").c_str(), 0755), 0);
         EXPECT_EQ(symlink("sub", d.file("to-sub").c_str()), 0);
         return d.file("to-sub");
       },
       Reason::cannot_open, EISDIR},
      {"a missing name ending in a slash", [](TempDir& d) { return d.file("new/"); },
       Reason::cannot_open, EISDIR},
      {"a file as a directory",
       [](TempDir& d) {
         // A regular file in the middle of a path gives ENOTDIR as cannot_examine, while a missing
         // directory gives ENOENT as cannot_open.
         EXPECT_TRUE(write_file(d.file("plain"), text("x")));
         return d.file("plain/out.dyn");
       },
       Reason::cannot_examine, ENOTDIR},
      // Links on the way are followed by hand: each ends as the kernel's
      // own lookup of the name would.
      {"a loop on the way",
       [](TempDir& d) {
         // The same loop as above, now in the directory part of the path: it counts as
         // cannot_examine and not as too_many_links.
         EXPECT_EQ(symlink("b", d.file("a").c_str()), 0);
         EXPECT_EQ(symlink("a", d.file("b").c_str()), 0);
         return d.file("a/out.dyn");
       },
       Reason::cannot_examine, ELOOP},
      {"a link on the way that leads nowhere",
       [](TempDir& d) {
         EXPECT_EQ(symlink("none", d.file("l").c_str()), 0);
         return d.file("l/out.dyn");
       },
       Reason::cannot_open, ENOENT},
      {"a link on the way to a file",
       [](TempDir& d) {
         EXPECT_TRUE(write_file(d.file("plain"), text("x")));
         EXPECT_EQ(symlink("plain", d.file("l").c_str()), 0);
         return d.file("l/out.dyn");
       },
       Reason::cannot_examine, ENOTDIR},
      {"a missing directory, then a dot", [](TempDir& d) { return d.file("none/."); },
       Reason::cannot_open, EISDIR},
      {"a final link through a link on the way that leads nowhere",
       [](TempDir& d) {
         // The last link is followed first, which gives l/out.dyn. Then l leads to a directory
         // that does not exist, so no file can be created there.
         EXPECT_EQ(symlink("none", d.file("l").c_str()), 0);
         EXPECT_EQ(symlink("l/out.dyn", d.file("out").c_str()), 0);
         return d.file("out");
       },
       Reason::cannot_open, ENOENT},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = c.make(dir);
    // Listed after the layout is made, to show below that a refused open leaves no temporary file
    // and creates no target.
    const std::vector<std::string> before = testing_support::directory_entries(dir.path());
    OutputFile::OpenError why;
    EXPECT_FALSE(OutputFile::open(path.c_str(), why).has_value()) << c.what;
    EXPECT_EQ(why.reason, c.reason) << c.what;
    EXPECT_EQ(why.error, c.error) << c.what << ": " << std::strerror(why.error);
    EXPECT_EQ(testing_support::directory_entries(dir.path()), before) << c.what;
  }
}

// Links on the way, in the link texts and after "..", lead where the
// kernel's own lookup of the name leads.
TEST(OutputFileOpen, LinksOnTheWayLeadWhereTheKernelWould) {
  // `out` is the path to open and `lands` the place where the file must be found. In the first row
  // x leads to a/b, so x/.. is a, and the file lands in a/out.dyn. Striking out "x/.." as text
  // would put it in the test's directory instead.
  struct Case {
    const char* what;
    std::function<void(TempDir&)> make;  // besides a/b, the directory reached
    std::string out;                     // in the test's directory
    std::string lands;                   // where the file is then
  };
  const std::vector<Case> cases = {
      {"a link, then ..", [](TempDir& d) { EXPECT_EQ(symlink("a/b", d.file("x").c_str()), 0); },
       "x/../out.dyn", "a/out.dyn"},
      {"an absolute link",
       [](TempDir& d) { EXPECT_EQ(symlink(d.file("a/b").c_str(), d.file("x").c_str()), 0); },
       "x/out.dyn", "a/b/out.dyn"},
      {"a link whose text passes a link",
       [](TempDir& d) {
         // Two steps are needed: x gives y/b, and y in that text is itself a link to a.
         EXPECT_EQ(symlink("a", d.file("y").c_str()), 0);
         EXPECT_EQ(symlink("y/b", d.file("x").c_str()), 0);
       },
       "x/out.dyn", "a/b/out.dyn"},
      {"a link's text relative to the link's own directory",
       [](TempDir& d) { EXPECT_EQ(symlink("../a/b", d.file("a/up").c_str()), 0); },
       "a/up/./out.dyn", "a/b/out.dyn"},
      {"a final link whose text passes links",
       [](TempDir& d) {
         EXPECT_EQ(symlink("a", d.file("y").c_str()), 0);
         // Resolved piece by piece: y is a, then b, then .. back to a, then b again, so the file
         // is a/b/out.dyn.
         EXPECT_EQ(symlink("y/b/../b/out.dyn", d.file("out").c_str()), 0);
       },
       "out", "a/b/out.dyn"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("a/b").c_str(), 0755), 0);
    c.make(dir);
    std::optional<OutputFile> file = open_ok(dir.file(c.out));
    ASSERT_TRUE(file) << c.what;
    EXPECT_EQ(file->write_at(0, text("module")), 6u) << c.what;
    EXPECT_TRUE(file->commit()) << c.what;
    // Read through the link-free path, so the check does not depend on the lookup under test.
    EXPECT_EQ(read_file(dir.file(c.lands)), text("module")) << c.what;
  }
}

TEST(OutputFileOpen, LongestChainOfLinksIsFollowed) {
  TempDir dir;
  // Exactly kMaxLinks links, one fewer than the chain that is refused above. The two tests
  // together pin the limit from both sides.
  for (int i = 1; i <= OutputFile::kMaxLinks; ++i) {
    const std::string to = i == OutputFile::kMaxLinks ? "end.dyn" : "l" + std::to_string(i + 1);
    ASSERT_EQ(symlink(to.c_str(), dir.file("l" + std::to_string(i)).c_str()), 0);
  }
  std::optional<OutputFile> file = open_ok(dir.file("l1"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->write_at(0, text("module")), 6u);
  EXPECT_TRUE(file->commit());
  // end.dyn did not exist before, so a chain may end at a name that the commit creates.
  EXPECT_EQ(read_file(dir.file("end.dyn")), text("module"));
  EXPECT_EQ(link_text(dir.file("l1")), "l2");
}

TEST(OutputFileRegular, OffsetsGapsAndLength) {
  TempDir dir;
  const std::string out = dir.file("out.dyn");
  std::optional<OutputFile> file = open_ok(out);
  ASSERT_TRUE(file);
  // Written back to front, with a gap that stays a hole.
  EXPECT_EQ(file->write_at(10, text("xyz")), 3u);
  EXPECT_EQ(file->write_at(0, text("ab")), 2u);
  // The count is the end of the furthest write, 10 + 3 = 13, and not the sum of the bytes. The
  // hole from 2 to 10 counts as written because it reads as zeros.
  EXPECT_EQ(file->contiguous_written(), 13u);
  // Growing from 13 to 16 adds three zero bytes, and the count follows the new length.
  EXPECT_TRUE(file->set_length(16));
  EXPECT_EQ(file->contiguous_written(), 16u);
  EXPECT_TRUE(file->commit());
  Bytes expected = text("ab");
  expected.resize(10, 0);
  for (std::uint8_t c : text("xyz")) expected.push_back(c);
  expected.resize(16, 0);
  EXPECT_EQ(read_file(out), expected);

  // A length below what was written cuts the file.
  file = open_ok(out);
  ASSERT_TRUE(file);
  const Bytes data = pattern(100, 5);
  EXPECT_EQ(file->write_at(0, data), 100u);
  EXPECT_TRUE(file->set_length(40));
  // Cutting lowers the count too, from 100 to 40, so it never claims bytes that the file no longer
  // has.
  EXPECT_EQ(file->contiguous_written(), 40u);
  EXPECT_TRUE(file->commit());
  EXPECT_EQ(read_file(out), Bytes(data.begin(), data.begin() + 40));
}

TEST(OutputFileSequential, BytesGoInOrderAndGapsAreFilled) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::optional<OutputFile> file = open_ok(fd_path(fds[1]));
  ASSERT_TRUE(file);
  // OutputFile holds its own write end by now. If this one stayed open, drain() would wait for an
  // end that never comes.
  ASSERT_EQ(close(fds[1]), 0);
  EXPECT_EQ(file->mode(), OutputFile::Mode::stream);
  EXPECT_TRUE(file->sequential());
  EXPECT_STREQ(file->temp_name(), "");

  EXPECT_EQ(file->write_at(0, text("abc")), 3u);
  EXPECT_EQ(file->write_at(5, text("de")), 2u);  // two zero bytes first
  EXPECT_EQ(file->contiguous_written(), 7u);
  // Seven bytes are already out and a pipe cannot go back to offset 6, so nothing is written. The
  // count drops to 6, since what lies from there on is not what the caller asked for.
  EXPECT_EQ(file->write_at(6, text("x")), 0u);  // behind what was written
  EXPECT_EQ(file->contiguous_written(), 6u);
  EXPECT_FALSE(file->set_length(4));  // cannot cut a stream
  // Padding starts from the 7 bytes really sent, so three zeros follow and the stream is 10 bytes
  // long, as the expected bytes below show.
  EXPECT_TRUE(file->set_length(10));  // pads with zeros
  EXPECT_TRUE(file->close());
  EXPECT_TRUE(file->commit());

  Bytes expected = text("abc");
  expected.insert(expected.end(), {0, 0, 'd', 'e', 0, 0, 0});
  // The pipe had no reader until now. That works because 10 bytes fit into its buffer.
  EXPECT_EQ(drain(fds[0]), expected);
  close(fds[0]);
}

TEST(OutputFileSequential, RefusingDeviceCountsNothing) {
  // Every write to /dev/full fails with ENOSPC.
  std::optional<OutputFile> file = open_ok("/dev/full");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->sequential());
  EXPECT_EQ(file->write_at(0, pattern(10, 6)), 0u);
  EXPECT_EQ(file->contiguous_written(), 0u);
  // The commit succeeds although the write failed: there is no file to rename, and it does not
  // repeat the error. A caller learns of the loss from the counts.
  EXPECT_TRUE(file->commit());
}

TEST(OutputFileCopy, CopiesFromAnyInputToAnyOutput) {
  // Inputs on the output's file system and elsewhere (memory), so that the
  // kernel copy and the buffered one are both exercised; outputs regular
  // and a pipe. The mapped copy maps the input 2 MiB at a time: its rows
  // cross pieces at offsets on no page boundary, and a pipe takes the
  // ordinary copy.
  struct Case {
    const char* what;
    bool mapped;
    bool input_in_memory;
    bool output_pipe;
    std::size_t size;
    std::uint64_t in_offset, out_offset;
  };
  // clang-format off
  const Case cases[] = {
      {"file to file",                  false, false, false, 3u << 20,         0,    0},
      {"file to file, offsets",         false, false, false, 70000,            123,  4096 + 5},
      {"memory to file",                false, true,  false, 3u << 20,         17,   9},
      {"file to pipe",                  false, false, true,  30000,            1000, 0},
      {"memory to pipe, gap",           false, true,  true,  30000,            1,    100},
      {"mapped, file to file, pieces",  true,  false, false, (9u << 20) + 3,   52,   37948},
      {"mapped, one piece, aligned",    true,  false, false, 2u << 20,         4096, 8192},
      {"mapped, memory to file",        true,  true,  false, (4u << 20) + 1,   4095, 1},
      {"mapped, file to pipe",          true,  false, true,  30000,            7,    3},
  };
  // clang-format on
  for (const Case& c : cases) {
    TempDir dir;
    // 50 bytes lie beyond the range to copy, so a copy that runs past its length shows up in the
    // comparison instead of being stopped by the end of the input.
    const Bytes source = pattern(c.in_offset + c.size + 50, 9);
    int in = -1;
    if (c.input_in_memory) {
      in = memfd_create("copy-input", MFD_CLOEXEC);
      ASSERT_GE(in, 0);
      // The copies are given explicit input offsets, so it does not matter that this write leaves
      // the descriptor's position at the end.
      ASSERT_EQ(write(in, source.data(), source.size()), static_cast<ssize_t>(source.size()));
    } else {
      ASSERT_TRUE(write_file(dir.file("in"), source));
      in = open(dir.file("in").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(in, 0);
    }
    int fds[2] = {-1, -1};
    std::string out = dir.file("out");
    if (c.output_pipe) {
      ASSERT_EQ(pipe(fds), 0);
      // Nothing reads the pipe until the whole copy is done, so it must hold all of it, up to
      // 30100 bytes here, or the copy would block for ever. The call returns the size it set.
      ASSERT_EQ(fcntl(fds[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
      out = fd_path(fds[1]);
    }
    std::optional<OutputFile> file = open_ok(out);
    ASSERT_TRUE(file);
    // Leaves OutputFile as the sole holder of a write end, so that the reader can see the end of
    // the data.
    if (c.output_pipe) close(fds[1]);
    const std::uint64_t copied = c.mapped
                                     ? file->copy_mapped_from(in, c.in_offset, c.out_offset, c.size)
                                     : file->copy_from(in, c.in_offset, c.out_offset, c.size);
    EXPECT_EQ(copied, c.size) << c.what;
    EXPECT_FALSE(file->input_failed()) << c.what;
    // The gap before the copy counts as well: the row with a gap gives 100 + 30000 = 30100.
    EXPECT_EQ(file->contiguous_written(), c.out_offset + c.size) << c.what;
    EXPECT_TRUE(file->commit());

    // The bytes before out_offset were never written, so they must read as zeros: a hole in a
    // regular file, real zero bytes in a pipe.
    Bytes expected(c.out_offset, 0);
    expected.insert(expected.end(), source.begin() + static_cast<std::ptrdiff_t>(c.in_offset),
                    source.begin() + static_cast<std::ptrdiff_t>(c.in_offset + c.size));
    // The file object is still alive here, so commit() must have closed its write end. Otherwise
    // drain() would not return.
    const Bytes got = c.output_pipe ? drain(fds[0]) : read_file(out);
    EXPECT_TRUE(got == expected) << c.what << ": " << got.size() << " bytes";
    close(in);
    if (c.output_pipe) close(fds[0]);
  }
}

TEST(OutputFileCopy, InputEndingEarlyStopsTheCount) {
  // The mapped copy: the input ending inside its first piece, and inside
  // the second after a whole piece has been written from the mapping.
  struct Case {
    bool mapped;
    std::size_t input_size;
    // `length` asks for more than the input has after in_offset in each row, so every copy meets
    // the end of the input.
    std::uint64_t in_offset, out_offset, length;
  };
  // clang-format off
  const Case cases[] = {
      {false, 1000,           600, 0,   1000},
      {true,  1000,           600, 0,   1000},
      {true,  (5u << 20) + 9, 100, 333, 8u << 20},
  };
  // clang-format on
  for (const Case& c : cases) {
    TempDir dir;
    const Bytes source = pattern(c.input_size, 10);
    ASSERT_TRUE(write_file(dir.file("in"), source));
    const int in = open(dir.file("in").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    std::optional<OutputFile> file = open_ok(dir.file("out"));
    ASSERT_TRUE(file);
    // What the input can give: 1000 - 600 = 400 bytes in the first two rows, and 5242889 - 100 =
    // 5242789 in the third.
    const std::uint64_t there = c.input_size - c.in_offset;
    const std::uint64_t copied =
        c.mapped ? file->copy_mapped_from(in, c.in_offset, c.out_offset, c.length)
                 : file->copy_from(in, c.in_offset, c.out_offset, c.length);
    EXPECT_EQ(copied, there) << c.mapped << " " << c.input_size;
    EXPECT_EQ(file->contiguous_written(), c.out_offset + there) << c.input_size;
    // Tells an input that ran out from an output that refused the bytes. The returned count is
    // short in both cases.
    EXPECT_TRUE(file->input_failed()) << c.input_size;
    // A short copy does not stop the commit. It is the caller who has to compare the count and
    // decide.
    EXPECT_TRUE(file->commit());
    Bytes expected(c.out_offset, 0);
    expected.insert(expected.end(), source.begin() + static_cast<std::ptrdiff_t>(c.in_offset),
                    source.end());
    EXPECT_TRUE(read_file(dir.file("out")) == expected) << c.input_size;
    close(in);
  }
}

namespace {

// Bodies of the death tests, run in a child.

enum class Way { write, copy, mapped_copy };

// Writes (or copies) `data` under a 1000-byte file size limit.
[[noreturn]] void write_past_limit(const std::string& out, const std::string& in_path,
                                   const Bytes& data, Way way) {
  // By default SIGXFSZ kills a process that writes past the limit. When it is ignored, the write
  // fails with EFBIG and the code under test sees the error.
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{1000, 1000};
  // The limit holds for the rest of this process, which is why this body has to run in a child.
  setrlimit(RLIMIT_FSIZE, &limit);
  OutputFile::OpenError why;
  std::optional<OutputFile> file = OutputFile::open(out.c_str(), why);
  // Status 2 means that the setup failed and 3 that the step under test did, so neither is
  // mistaken for success.
  if (!file) _exit(2);
  std::uint64_t n;
  if (way != Way::write) {
    const int in = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    n = way == Way::copy ? file->copy_from(in, 0, 0, data.size())
                         : file->copy_mapped_from(in, 0, 0, data.size());
  } else {
    n = file->write_at(0, data);
  }
  // A later write beyond the failure does not move the count.
  const std::size_t later = file->write_at(2000, pattern(10, 12));
  std::fprintf(stderr, "reached %llu, later %zu, contiguous %llu\n",
               static_cast<unsigned long long>(n), later,
               static_cast<unsigned long long>(file->contiguous_written()));
  // Shortens the file to the part that is known to be good before it takes its final name. 1000
  // bytes are still allowed under the limit.
  const bool ok = file->set_length(file->contiguous_written()) && file->commit();
  _exit(ok ? 0 : 3);
}

// Leaves two files pending (a replaced one and a new one), then raises `sig`.
[[noreturn]] void raise_while_pending(const std::string& replaced, const std::string& created,
                                      int sig) {
  const rlimit no_core{0, 0};
  // SIGQUIT dumps core by default, and a size limit of 0 prevents the core file.
  setrlimit(RLIMIT_CORE, &no_core);
  OutputFile::OpenError why;
  std::optional<OutputFile> first = OutputFile::open(replaced.c_str(), why);
  std::optional<OutputFile> second = OutputFile::open(created.c_str(), why);
  if (!first || !second) _exit(2);
  first->write_at(0, pattern(100, 13));
  second->write_at(0, pattern(100, 14));
  raise(sig);
  // Reached if the signal did not end the process, which the parent then sees as a plain exit and
  // a failed test. _exit runs no destructors, so the files can have been removed by nothing but
  // the signal handling.
  _exit(3);
}

// Raises an ignored SIGHUP while a file is pending, then commits it.
[[noreturn]] void raise_ignored(const std::string& out) {
  // Set before the open, because that is when the handlers are installed and an ignored signal has
  // to be noticed.
  signal(SIGHUP, SIG_IGN);
  OutputFile::OpenError why;
  std::optional<OutputFile> file = OutputFile::open(out.c_str(), why);
  if (!file) _exit(2);
  file->write_at(0, text("module"));
  raise(SIGHUP);
  // Getting here shows that the signal did not end the process. The commit succeeds if the
  // temporary file was left alone.
  _exit(file->commit() ? 0 : 3);
}

}  // namespace

TEST(OutputFileDeathTest, ShortWriteCountsUpToTheFailure) {
  for (const Way way : {Way::write, Way::copy, Way::mapped_copy}) {
    const int which = static_cast<int>(way);
    TempDir dir;
    const std::string out = dir.file("out.dyn");
    const Bytes data = pattern(4096, 11);
    ASSERT_TRUE(write_file(dir.file("in"), data));
    // EXPECT_EXIT runs the body in a child and matches the text against its error output. All
    // three ways must stop at the same byte.
    EXPECT_EXIT(write_past_limit(out, dir.file("in"), data, way), ::testing::ExitedWithCode(0),
                "reached 1000, later 0, contiguous 1000\n")
        << which;
    // The commit in the child put the first 1000 of the 4096 bytes under the final name, and no
    // temporary file is left beside them.
    EXPECT_EQ(read_file(out), Bytes(data.begin(), data.begin() + 1000)) << which;
    EXPECT_EQ(testing_support::directory_entries(dir.path()),
              (std::vector<std::string>{"in", "out.dyn"}))
        << which;
  }
}

TEST(OutputFileDeathTest, SignalRemovesPendingFiles) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("b").c_str(), 0755), 0);
    const Bytes old = text("old");
    ASSERT_TRUE(write_file(dir.file("a/out.dyn"), old));
    // The child must die of the signal itself and not exit with a status, so that a calling shell
    // can tell an interrupt from a failure. The two files lie in different directories, and both
    // temporary names have to be found from there.
    EXPECT_EXIT(raise_while_pending(dir.file("a/out.dyn"), dir.file("b/new.dyn"), sig),
                ::testing::KilledBySignal(sig), "")
        << sig;
    EXPECT_EQ(testing_support::directory_entries(dir.file("a")),
              std::vector<std::string>{"out.dyn"})
        << sig;
    EXPECT_EQ(read_file(dir.file("a/out.dyn")), old) << sig;
    // A target that did not exist before leaves nothing at all behind.
    EXPECT_TRUE(testing_support::directory_entries(dir.file("b")).empty()) << sig;
  }
}

TEST(OutputFileDeathTest, IgnoredSignalStaysIgnored) {
  TempDir dir;
  const std::string out = dir.file("out.dyn");
  EXPECT_EXIT(raise_ignored(out), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(out), text("module"));
  EXPECT_EQ(testing_support::directory_entries(dir.path()), std::vector<std::string>{"out.dyn"});
}

namespace {
// Serves as a recognisable address: the test compares handlers with it and never raises the
// signal.
extern "C" void test_handler(int) {}

void (*current_handler(int sig))(int) {
  struct sigaction action;
  // With a null second argument sigaction() changes nothing and just reports the action in force.
  sigaction(sig, nullptr, &action);
  return action.sa_handler;
}
}  // namespace

TEST(OutputFileSignals, HandlersOnlyWhileAFileIsPending) {
  struct sigaction mine {
  }, saved;
  mine.sa_handler = test_handler;
  // SIGINT gets a handler of the test's own and SIGTERM keeps the one it had, so both kinds of
  // earlier state must come back. The old action is saved for the end of the test.
  ASSERT_EQ(sigaction(SIGINT, &mine, &saved), 0);
  const auto term_before = current_handler(SIGTERM);

  TempDir dir;
  {
    std::optional<OutputFile> first = open_ok(dir.file("one"));
    ASSERT_TRUE(first);
    EXPECT_NE(current_handler(SIGINT), test_handler);
    EXPECT_NE(current_handler(SIGTERM), term_before);
    std::optional<OutputFile> second = open_ok(dir.file("two"));
    ASSERT_TRUE(second);
    // The guard has to count files: two are pending, and finishing one must not take away the
    // protection of the other.
    EXPECT_TRUE(first->commit());
    // One file still pending: still guarded.
    EXPECT_NE(current_handler(SIGINT), test_handler);
    second->discard();
    // Checked while both objects still exist, so it is the commit and the discard, not the
    // destructors, that give the handlers back.
    EXPECT_EQ(current_handler(SIGINT), test_handler);
    EXPECT_EQ(current_handler(SIGTERM), term_before);
  }
  // Outputs that never have a temporary file install nothing.
  std::optional<OutputFile> device = open_ok("/dev/null");
  ASSERT_TRUE(device);
  EXPECT_EQ(current_handler(SIGINT), test_handler);
  // The first file was committed, the second discarded, and the device added nothing.
  EXPECT_EQ(testing_support::directory_entries(dir.path()), std::vector<std::string>{"one"});
  sigaction(SIGINT, &saved, nullptr);
}
