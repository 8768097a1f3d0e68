// What the tool does with the place named by -o: links written through,
// permission bits kept, long names, read-only directories, pipes and FIFOs,
// and what an interrupted run leaves behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/output/output_notes.h"
#include "elf_writer.h"
#include "sanitizers.h"
#include "test_support.h"

using testing_support::read_file;
using testing_support::report;
using testing_support::run_lodmake;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string link_text(const std::string& path) {
  char buf[4096];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "(not a link)" : std::string(buf, static_cast<std::size_t>(n));
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st;
}

// The note of a run that waits for the lock of an output written in place.
std::string waiting_note(const std::string& name) {
  return "lodmake: note: waiting for another program to finish writing " + name + "\n";
}

// Whether the kernel lists a request for a lock on `path` that waits for
// another holder (a "->" line of /proc/locks naming the file's device and
// inode).
bool lock_request_waits(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  char id[64];
  std::snprintf(id, sizeof id, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(id) != std::string::npos) return true;
  }
  return false;
}

// Waits for a run started in the background, at most `limit`: one still
// running then is killed, and the test fails.
RunResult finish_within(pid_t pid, std::chrono::seconds limit) {
  testing_support::wait_until(
      pid, [] { return false; }, std::chrono::milliseconds(5), limit);
  return testing_support::finish(pid);
}

std::string text_of(const std::string& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// Copies the tool and the System/ directory beside it into `dir`, which
// every user can enter; the tool (`tool`) finds System/ beside itself.
void copy_tool_into(const TempDir& dir, std::string& tool) {
  namespace fs = std::filesystem;
  const fs::path built(LODMAKE_BIN);
  tool = dir.file("lodmake");
  std::error_code ec;
  fs::copy_file(built, tool, ec);
  ASSERT_FALSE(ec) << "copying " << built << ": " << ec.message();
  fs::copy(built.parent_path() / "System", dir.file("System"), fs::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << "copying System/: " << ec.message();
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    ASSERT_EQ(chmod(entry.path().c_str(), 0755), 0) << entry.path();
  }
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
}

// A small TALVE input and the module an ordinary run makes of it.
class OutputTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    elfgen::ElfBuilder b(elfgen::kMachineTalve);
    b.add_strtab();
    b.add_progbits(".text", std::vector<std::uint8_t>(12, 0xAB), 48, 0x6 | elfgen::unit_flags(48));
    b.add_progbits(".data", std::vector<std::uint8_t>(40, 0x5C), 32, 0x3 | elfgen::unit_flags(32));
    ASSERT_TRUE(b.write(input));
    TempDir scratch;
    ASSERT_EQ(run_lodmake({"-o", scratch.file("m.dyn"), input}).status, 0);
    module = read_file(scratch.file("m.dyn"));
    ASSERT_GT(module.size(), 100u);
  }

  TempDir inputs;
  std::string input = inputs.file("in.elf");
  Bytes module;
  TempDir dir;  // where the outputs go
};

}  // namespace

TEST_F(OutputTargetTest, LinksAreWrittenThrough) {
  struct Case {
    const char* what;
    // Link name -> link text, in the order followed; the texts stay as they
    // are.
    std::vector<std::pair<std::string, std::string>> links;
    std::string written;  // the file that receives the module
    bool existed;
  };
  const std::string abs_target = dir.file("data/abs.dyn");
  const std::vector<Case> cases = {
      {"absolute", {{"l-abs", abs_target}}, "data/abs.dyn", true},
      {"relative, from another directory",
       {{"sub/l-rel", "../data/rel.dyn"}},
       "data/rel.dyn",
       true},
      {"chain of three",
       {{"c1", "sub/c2"}, {"sub/c2", "../c3"}, {"c3", "data/chain.dyn"}},
       "data/chain.dyn",
       true},
      {"dangling, relative", {{"d-rel", "data/new-rel.dyn"}}, "data/new-rel.dyn", false},
      {"dangling, absolute", {{"d-abs", dir.file("data/new-abs.dyn")}}, "data/new-abs.dyn", false},
  };
  ASSERT_EQ(mkdir(dir.file("data").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  for (const Case& c : cases) {
    for (const auto& [name, target] : c.links) {
      ASSERT_EQ(symlink(target.c_str(), dir.file(name).c_str()), 0) << name;
    }
    if (c.existed) {
      ASSERT_TRUE(write_file(dir.file(c.written), {'o', 'l', 'd'}));
    }
    const std::vector<std::string> data_before =
        testing_support::directory_entries(dir.file("data"));

    const std::string output = dir.file(c.links.front().first);
    RunResult r = run_lodmake({"-o", output, input});
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.what;
    for (const auto& [name, target] : c.links) EXPECT_EQ(link_text(dir.file(name)), target);
    EXPECT_EQ(read_file(dir.file(c.written)), module) << c.what;
    std::vector<std::string> data_after = data_before;
    if (!c.existed) {
      data_after.push_back(std::filesystem::path(c.written).filename().string());
      std::sort(data_after.begin(), data_after.end());
    }
    EXPECT_EQ(testing_support::directory_entries(dir.file("data")), data_after) << c.what;
  }
}

TEST_F(OutputTargetTest, LinksThatLeadNowhereAreRefused) {
  // Forty links are followed, the forty-first is refused, and so is a loop.
  for (int i = 1; i <= 41; ++i) {
    const std::string to = i == 41 ? "end.dyn" : "l" + std::to_string(i + 1);
    ASSERT_EQ(symlink(to.c_str(), dir.file("l" + std::to_string(i)).c_str()), 0);
  }
  ASSERT_EQ(symlink("loop-b", dir.file("loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", dir.file("loop-b").c_str()), 0);
  for (const std::string name : {"l1", "loop-a"}) {
    RunResult r = run_lodmake({"-o", dir.file(name), input});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err, report("lm0004", "Error", "Could not write to " + dir.file(name)) +
                         "lodmake: note: Too many levels of symbolic links\n");
  }
  EXPECT_FALSE(testing_support::file_exists(dir.file("end.dyn")));

  RunResult r = run_lodmake({"-o", dir.file("l2"), input});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("end.dyn")), module);
  EXPECT_EQ(link_text(dir.file("l2")), "l3");
}

TEST_F(OutputTargetTest, ReplacedOutputKeepsItsPermissionBits) {
  for (const mode_t mode : {0755, 0700, 0640, 0600}) {
    const std::string out = dir.file("out.dyn");
    ASSERT_TRUE(write_file(out, {'o', 'l', 'd'}));
    ASSERT_EQ(chmod(out.c_str(), mode), 0);
    RunResult r = run_lodmake({"-o", out, input});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out), module);
    EXPECT_EQ(stat_of(out).st_mode & 07777, mode) << std::oct << mode;
    ASSERT_EQ(unlink(out.c_str()), 0);
  }
}

TEST_F(OutputTargetTest, NewOutputTakesTheUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    const mode_t saved = umask(mask);
    const std::string out = dir.file("new.dyn");
    RunResult r = run_lodmake({"-o", out, input});
    umask(saved);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stat_of(out).st_mode & 07777, 0666 & ~mask) << std::oct << mask;
    ASSERT_EQ(unlink(out.c_str()), 0);
  }
}

TEST_F(OutputTargetTest, NamesUpToTheFileNameLimit) {
  for (const std::size_t length : {253u, 255u}) {
    const std::string name(length, 'n');
    for (const bool existed : {false, true}) {
      if (existed) {
        ASSERT_TRUE(write_file(dir.file(name), {'o', 'l', 'd'}));
      }
      RunResult r = run_lodmake({"-o", dir.file(name), input});
      EXPECT_EQ(r.status, 0) << length << ": " << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(read_file(dir.file(name)), module) << length;
      EXPECT_EQ(testing_support::directory_entries(dir.path()), std::vector<std::string>{name});
    }
    ASSERT_EQ(unlink(dir.file(name).c_str()), 0);
  }
}

// A user without write permission on the directory but with it on the
// output: the output is rewritten where it lies.
class ReadOnlyDirectoryTest : public OutputTargetTest {
 protected:
  void SetUp() override {
    OutputTargetTest::SetUp();
    // The unprivileged user must reach the tool's input.
    ASSERT_EQ(chmod(inputs.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(input.c_str(), 0644), 0);
    if (geteuid() == 0) {
      // Root writes into any directory: drop to an ordinary user, who may
      // not be able to enter the build tree (a clone in /root or in a
      // mktemp -d directory): the tool runs from a copy that it can reach.
      options.unprivileged = true;
      ASSERT_NO_FATAL_FAILURE(copy_tool());
      RunResult probe = testing_support::run(tool, {"-o", "/dev/null", input}, options);
      if (probe.status != 0) {
        GTEST_SKIP() << "user 65534 cannot run " << tool << " on " << input << " (status "
                     << probe.status << "): " << probe.err;
      }
    }
    ASSERT_TRUE(write_file(out, old));
    ASSERT_EQ(chmod(out.c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    if (access(dir.path().c_str(), W_OK) == 0 && geteuid() != 0) {
      GTEST_SKIP() << "the directory stays writable for this user";
    }
  }

  void copy_tool() { copy_tool_into(tool_dir, tool); }

  RunResult convert(std::vector<std::string> args) {
    args.push_back(input);
    return testing_support::run(tool, args, options);
  }

  // Starts the tool in the background with `args`, its standard error going
  // to the file `err_name` of a directory that every user may write.
  pid_t start_logged(const std::string& err_name, const std::vector<std::string>& args) {
    if (chmod(logs.path().c_str(), 0777) != 0) return -1;
    std::vector<std::string> sh = {"-c", "e=$1; shift; exec \"$0\" \"$@\" 2>\"$e\"", tool,
                                   logs.file(err_name)};
    sh.insert(sh.end(), args.begin(), args.end());
    return testing_support::start("/bin/sh", sh, options);
  }
  std::string logged(const std::string& err_name) { return text_of(logs.file(err_name)); }

  TempDir logs;  // standard error of the runs started in the background

  RunOptions options;
  TempDir tool_dir;
  std::string tool = LODMAKE_BIN;
  std::string out = dir.file("out.dyn");
  const Bytes old = Bytes(1000, 'x');  // longer than the module
};

TEST_F(ReadOnlyDirectoryTest, ExistingOutputIsRewrittenInPlace) {
  const ino_t inode = stat_of(out).st_ino;
  RunResult r = convert({"-o", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(out), module);  // and no tail of the old file
  EXPECT_EQ(stat_of(out).st_ino, inode);
  EXPECT_EQ(stat_of(out).st_mode & 07777, 0666u);
  EXPECT_EQ(testing_support::directory_entries(dir.path()), std::vector<std::string>{"out.dyn"});
}

// The tool's own ELF access library, writable where its directory is not:
// the run has it mapped, so it is not rewritten in place under the running
// code.
TEST_F(ReadOnlyDirectoryTest, ALibraryOfTheRunIsNotRewrittenInPlace) {
  if (tool == LODMAKE_BIN) {
    GTEST_SKIP() << "needs the tool's own copy, made when the test runs as root";
  }
  const std::string system = tool_dir.file("System");
  const std::string library = system + "/libelf.so";
  ASSERT_EQ(chmod(library.c_str(), 0666), 0);
  ASSERT_EQ(chmod(system.c_str(), 0555), 0);
  const Bytes before = read_file(library);
  RunResult r = convert({"-o", library});
  EXPECT_FALSE(r.signaled) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0004", "Error", "Could not write to " + library) +
                       "lodmake: note: " + library +
                       " is mapped by this process (one of its own libraries) and would be "
                       "overwritten in place\n");
  EXPECT_TRUE(read_file(library) == before);
}

TEST_F(ReadOnlyDirectoryTest, FillOverTheOldBytesReadsAsZeros) {
  // Sections aligned to 64 leave fill between them; where it lies over the
  // old file's bytes, it must still read as zeros.
  elfgen::ElfBuilder b(elfgen::kMachineOstrel);
  b.add_progbits(".text", std::vector<std::uint8_t>(10, 0xAB), 8, 0x6, 64);
  b.add_progbits(".data", std::vector<std::uint8_t>(20, 0x5C), 8, 0x3, 256);
  b.add_strtab();
  ASSERT_TRUE(b.write(input));
  TempDir scratch;
  ASSERT_EQ(run_lodmake({"-o", scratch.file("m.dyn"), input}).status, 0);
  const Bytes aligned = read_file(scratch.file("m.dyn"));
  ASSERT_LT(aligned.size(), old.size());

  RunResult r = convert({"-o", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(out), aligned);
  EXPECT_EQ(testing_support::directory_entries(dir.path()), std::vector<std::string>{"out.dyn"});
}

TEST_F(ReadOnlyDirectoryTest, InputRewrittenInPlaceByItsOwnModule) {
  // The module's contents come from the input file, which is the output:
  // they must be read before the file is emptied and rewritten, under its
  // own name and under a second one.
  struct Case {
    const char* what;
    const char* output_name;  // a hard link to the input when not in.elf
  };
  for (const Case& c : {Case{"the same name", "in.elf"}, Case{"a hard link", "link.elf"}}) {
    SCOPED_TRACE(c.what);
    const std::string own = dir.file("in.elf");
    const std::string output = dir.file(c.output_name);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_TRUE(write_file(own, read_file(input)));
    ASSERT_EQ(chmod(own.c_str(), 0666), 0);
    if (output != own) {
      ASSERT_EQ(link(own.c_str(), output.c_str()), 0);
    }
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);

    RunResult r = testing_support::run(tool, {"-o", output, own}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(own), module);

    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(unlink(own.c_str()), 0);
    if (output != own) {
      ASSERT_EQ(unlink(output.c_str()), 0);
    }
  }
}

// The note names what refused the user: the directory for a new file, the
// file itself for one that is written in place.
TEST_F(ReadOnlyDirectoryTest, NewOutputCannotBeMade) {
  const std::string fresh = dir.file("new.dyn");
  RunResult r = convert({"-o", fresh});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0004", "Error", "Could not write to " + fresh) +
                       "lodmake: note: Permission denied: this user may not create files in "
                       "directory " +
                       dir.path() + "\n");
  EXPECT_EQ(testing_support::directory_entries(dir.path()), std::vector<std::string>{"out.dyn"});

  ASSERT_EQ(chmod(out.c_str(), 0444), 0);
  r = convert({"-o", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0004", "Error", "Could not write to " + out) +
                       "lodmake: note: Permission denied: this user may not write " + out + "\n");
  EXPECT_EQ(read_file(out), old);
}

TEST_F(ReadOnlyDirectoryTest, ShortWriteInPlaceLeavesWhatWasWritten) {
  // Written in place, a failure can only leave the bytes that got there:
  // the file is cut after them.
  options.file_size_limit = 100;
  const Bytes head(module.begin(), module.begin() + 100);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string severity;
  };
  const std::vector<Case> cases = {
      {{"-o", out}, 1, "Error"},
      {{"-W", "lm0002", "-o", out}, 0, "Warning"},
  };
  for (const Case& c : cases) {
    RunResult r = convert(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err,
              report("lm0002", c.severity, "Write failed: Only wrote 100 bytes to " + out + "\n") +
                  "lodmake: note: File too large: " + out +
                  " may not grow to the size of the module (a limit on file sizes)\n"
                  "lodmake: note: " +
                  out + " holds only the first 100 bytes of the module\n");
    EXPECT_EQ(read_file(out), head) << c.severity;
    EXPECT_EQ(testing_support::directory_entries(dir.path()), std::vector<std::string>{"out.dyn"});
  }
}

// While another program holds the lock of a file written in place, a run
// writes nothing into it: it says that it waits, and writes its module once
// the lock is given up.
TEST_F(ReadOnlyDirectoryTest, RunWaitsForTheLockOfAFileWrittenInPlace) {
  const int held = open(out.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(held, F_OFD_SETLK, &whole), 0);

  const pid_t pid = start_logged("err", {"-o", out, input});
  ASSERT_GT(pid, 0);
  const bool waits = testing_support::wait_until(
      pid, [&] { return lock_request_waits(out); }, std::chrono::milliseconds(10),
      std::chrono::seconds(30));
  EXPECT_TRUE(waits && lock_request_waits(out)) << "the run did not wait for the lock";
  // A second of asking has passed: the note is out, nothing is written.
  EXPECT_EQ(logged("err"), waiting_note(out));
  EXPECT_EQ(read_file(out), old);

  close(held);
  const RunResult r = finish_within(pid, std::chrono::seconds(60));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(logged("err"), waiting_note(out));
  EXPECT_EQ(read_file(out), module);
  EXPECT_EQ(testing_support::directory_entries(dir.path()), std::vector<std::string>{"out.dyn"});
}

// Two runs at once writing the same file in place, with inputs of 48 and
// 56 MiB whose modules differ from the header on and in length: the file
// is always one whole module, never the head of one and the tail or the
// length of the other.
TEST_F(ReadOnlyDirectoryTest, TwoRunsAtOnceLeaveOneWholeModule) {
  struct Source {
    std::vector<std::string> elfgen_args;
    std::string input;
    Bytes module;
  };
  std::vector<Source> sources = {
      {{"--family", "talve", "--sections", "40", "--relocs", "20000", "--content-bytes",
        std::to_string(48u << 20)},
       inputs.file("a.elf"),
       {}},
      {{"--family", "ostrel", "--sections", "60", "--relocs", "30000", "--content-bytes",
        std::to_string(56u << 20)},
       inputs.file("b.elf"),
       {}},
  };
  TempDir scratch;
  for (Source& s : sources) {
    std::vector<std::string> args = s.elfgen_args;
    args.push_back(s.input);
    const RunResult g = testing_support::run(ELFGEN_BIN, args);
    ASSERT_EQ(g.status, 0) << g.err;
    ASSERT_EQ(chmod(s.input.c_str(), 0644), 0);
    ASSERT_EQ(run_lodmake({"-o", scratch.file("m.dyn"), s.input}).status, 0);
    s.module = read_file(scratch.file("m.dyn"));
  }
  ASSERT_NE(sources[0].module.size(), sources[1].module.size());

  for (int pair = 0; pair < 6; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    // Each input goes first in turn.
    const Source& first = sources[pair % 2];
    const Source& second = sources[1 - pair % 2];
    const pid_t one = start_logged("err1", {"-o", out, first.input});
    const pid_t two = start_logged("err2", {"-o", out, second.input});
    ASSERT_GT(one, 0);
    ASSERT_GT(two, 0);
    const RunResult r1 = finish_within(one, std::chrono::seconds(120));
    const RunResult r2 = finish_within(two, std::chrono::seconds(120));
    EXPECT_EQ(r1.status, 0) << logged("err1");
    EXPECT_EQ(r2.status, 0) << logged("err2");
    for (const std::string& err : {logged("err1"), logged("err2")}) {
      EXPECT_TRUE(err.empty() || err == waiting_note(out)) << err;
    }
    const Bytes now = read_file(out);
    EXPECT_TRUE(now == first.module || now == second.module)
        << now.size() << " bytes, the modules have " << first.module.size() << " and "
        << second.module.size();
    EXPECT_EQ(testing_support::directory_entries(dir.path()), std::vector<std::string>{"out.dyn"});
  }
}

// The tool's own ELF access library, a copy beside a copy of the tool,
// given as a descriptor that the output names.
class OwnLibraryDescriptorTest : public OutputTargetTest {
 protected:
  void SetUp() override {
    OutputTargetTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(copy_tool_into(tool_dir, tool));
    before = read_file(library);
    ASSERT_FALSE(before.empty());
  }

  // Runs the tool with `-o output`, the library open on the descriptor
  // that `redirection` ("3<>") opens.
  RunResult convert_into_library(const std::string& output, const std::string& redirection,
                                 const RunOptions& options = {}) {
    return testing_support::run("/bin/sh",
                                {"-c", "exec \"$0\" -o \"$1\" \"$2\" " + redirection + "\"$3\"",
                                 tool, output, input, library},
                                options);
  }

  TempDir tool_dir;
  std::string tool;
  std::string library = tool_dir.file("System/libelf.so");
  Bytes before;
};

// Written into through a descriptor as in place, the library the run has
// mapped would change under its code: refused before a byte is written.
TEST_F(OwnLibraryDescriptorTest, IsNotWrittenThrough) {
  struct Case {
    std::string output;
    std::string redirection;
  };
  const std::vector<Case> cases = {
      {"/dev/fd/3", "3<>"},
      {"/proc/self/fd/3", "3<>"},
      {"/dev/stdout", "1<>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    ASSERT_TRUE(write_file(library, before));  // whatever a case before did to it
    const RunResult r = convert_into_library(c.output, c.redirection);
    EXPECT_FALSE(r.signaled) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report("lm0004", "Error", "Could not write to " + c.output) +
                         "lodmake: note: " + c.output +
                         " is mapped by this process (one of its own libraries) and would be "
                         "overwritten in place\n");
    EXPECT_TRUE(read_file(library) == before);
  }
}

// Where the tool cannot see its own map (no /proc), the library is written
// and cut short beneath the running code: the bus error that follows is
// put down to the output, not to the input.
TEST_F(OwnLibraryDescriptorTest, BusErrorNamesTheOutput) {
#ifdef LODMAKE_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer's runtime must come first, before any preloaded library";
#endif
  RunOptions options;
  options.env["LD_PRELOAD"] = HIDE_MAPS_LIBRARY;
  const RunResult r = convert_into_library("/dev/fd/3", "3<>", options);
  EXPECT_FALSE(r.signaled) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0004", "Error", "Could not write to /dev/fd/3") +
                       "lodmake: note: /dev/fd/3, a file this process has mapped, was cut short "
                       "by the module written into it\n");
  // What the run wrote is the module.
  EXPECT_EQ(read_file(library), module);
}

// Each output that cannot be written is followed by a note with the
// system's reason and the name at fault.
TEST_F(OutputTargetTest, FailuresNameTheirCause) {
  struct Case {
    std::string output;
    std::string report;
    std::string notes;
  };
  const std::string nodir = dir.file("nodir");
  const auto cannot_write = [](const std::string& name) {
    return report("lm0004", "Error", "Could not write to " + name);
  };
  const std::vector<Case> cases = {
      {nodir + "/x.dyn", cannot_write(nodir + "/x.dyn"),
       "No such file or directory: directory " + nodir + " does not exist"},
      // The outermost missing directory is the one to make first.
      {nodir + "/deeper/x.dyn", cannot_write(nodir + "/deeper/x.dyn"),
       "No such file or directory: directory " + nodir + " does not exist"},
      {dir.path(), cannot_write(dir.path()),
       "Is a directory: " + dir.path() + " is a directory; the output must name a file"},
      {input + "/x.dyn",
       report("lm0059", "Error",
              "Could not write to " + input +
                  "/x.dyn: the name could not be examined: Not a "
                  "directory"),
       "Not a directory: " + input + " is not a directory"},
      // A device keeps what reached it: the cause, then how much that was.
      {"/dev/full", report("lm0002", "Error", "Write failed: Only wrote 0 bytes to /dev/full\n"),
       "No space left on device: nothing more could be written to /dev/full\n"
       "lodmake: note: /dev/full holds only the first 0 bytes of the module"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_lodmake({"-o", c.output, input});
    EXPECT_EQ(r.status, 1) << c.output;
    EXPECT_EQ(r.err, c.report + "lodmake: note: " + c.notes + "\n");
  }
  EXPECT_TRUE(testing_support::directory_entries(dir.path()).empty());
}

// The note's text for causes that a test cannot bring about everywhere
// (a full disk, a quota, a read-only mount as an ordinary user).
TEST(OutputFailureText, ReasonAndNameAtFault) {
  TempDir d;
  const std::string file = d.file("x.dyn");
  ASSERT_TRUE(write_file(file, {1}));
  const std::string fresh = d.file("new.dyn");
  struct Case {
    std::string path;
    int error;
    lodmake::OutputStep step;
    std::string text;
  };
  using Step = lodmake::OutputStep;
  const std::vector<Case> cases = {
      {fresh, EROFS, Step::open,
       "Read-only file system: directory " + d.path() + " is on a read-only file system"},
      {file, EROFS, Step::open,
       "Read-only file system: " + file + " is on a read-only file system"},
      {file, ENOSPC, Step::write,
       "No space left on device: nothing more could be written to " + file},
      {file, ENOSPC, Step::create_beside,
       "No space left on device: the file system of directory " + d.path() +
           " has no room for a new file"},
      {file, EDQUOT, Step::close,
       "Disk quota exceeded: this user's quota on the file system that holds " + file +
           " is used up"},
      {file, EFBIG, Step::write,
       "File too large: " + file +
           " may not grow to the size of the module (a limit on file "
           "sizes)"},
      {"x.dyn", EACCES, Step::create_beside,
       "Permission denied: this user may not create files in the current directory"},
      {d.path() + "/nodir/x.dyn", ENOENT, Step::create_beside,
       "No such file or directory: directory " + d.path() + "/nodir does not exist"},
      {"/proc/version", ENOENT, Step::create_beside,
       "No such file or directory: directory /proc takes no new files"},
      // Nothing more to name: the reason alone, or nothing at all where the
      // report of the temporary file gives the reason itself.
      {file, EMFILE, Step::open, "Too many open files"},
      {file, EMFILE, Step::create_beside, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lodmake::describe_output_failure(c.path.c_str(), c.error, c.step), c.text)
        << c.path << " " << c.error;
  }
}

// A read-only and a full file system, mounted for the run in a mount
// namespace of its own; root only, with unshare(1).
TEST_F(OutputTargetTest, ReadOnlyAndFullFileSystems) {
  if (geteuid() != 0 || system("command -v unshare >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root and unshare(1) to mount a file system for the run";
  }
  // An input whose module does not fit in the smallest file system.
  elfgen::ElfBuilder b(elfgen::kMachineTalve);
  b.add_strtab();
  b.add_progbits(".data", Bytes(64 * 1024, 0x5C), 32, 0x3 | elfgen::unit_flags(32));
  const std::string big = inputs.file("big.elf");
  ASSERT_TRUE(b.write(big));
  const std::string mnt = dir.file("mnt");
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  const std::string out = mnt + "/x.dyn";
  struct Case {
    std::string mount_options;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"ro", report("lm0004", "Error", "Could not write to " + out) +
                 "lodmake: note: Read-only file system: directory " + mnt +
                 " is on a read-only file system\n"},
      {"size=4k", report("lm0002", "Error", "Write failed: Only wrote N bytes to " + out + "\n") +
                      "lodmake: note: No space left on device: nothing more could be written to " +
                      out + "\nlodmake: note: no module was written: " + out +
                      " is as it was before the run\n"},
  };
  for (const Case& c : cases) {
    const std::string script = "mount -t tmpfs -o " + c.mount_options +
                               " none \"$1\" && exec \"$0\" -o \"$1/x.dyn\" \"$2\"";
    const RunResult r = testing_support::run(
        "/usr/bin/unshare",
        {"--mount", "--propagation", "private", "sh", "-c", script, LODMAKE_BIN, mnt, big});
    EXPECT_EQ(r.status, 1) << c.mount_options;
    // How much fits before the file system is full is its own affair.
    EXPECT_EQ(std::regex_replace(r.err, std::regex("wrote [0-9]+ bytes"), "wrote N bytes"), c.err)
        << c.mount_options;
  }
}

TEST_F(OutputTargetTest, StandardOutputPipe) {
  // run() gives the tool a pipe as its standard output.
  RunResult r = run_lodmake({"-o", "/dev/stdout", input});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), module);
  EXPECT_TRUE(testing_support::directory_entries(dir.path()).empty());
}

TEST_F(OutputTargetTest, Fifo) {
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A reader is there before the tool opens the FIFO, so its open does not
  // wait; the module fits in the FIFO's buffer.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  RunResult r = run_lodmake({"-o", fifo, input});
  EXPECT_EQ(r.status, 0) << r.err;
  Bytes got(module.size() + 10);
  const ssize_t n = read(reader, got.data(), got.size());
  close(reader);
  ASSERT_GE(n, 0);
  got.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(got, module);
  EXPECT_EQ(testing_support::directory_entries(dir.path()), std::vector<std::string>{"fifo"});
}

// A run stopped by a signal leaves the old output or the complete module,
// never a temporary file.
class InterruptedRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    big_inputs = new TempDir;
    const std::string elf = big_inputs->file("big.elf");
    RunResult g =
        testing_support::run(ELFGEN_BIN, {"--family", "talve", "--sections", "200", "--relocs",
                                          "50000", "--content-bytes", "20000000", elf});
    ASSERT_EQ(g.status, 0) << g.err;
    const auto begin = std::chrono::steady_clock::now();
    RunResult r = run_lodmake({"-o", big_inputs->file("ref.dyn"), elf});
    run_time = std::chrono::steady_clock::now() - begin;
    ASSERT_EQ(r.status, 0) << r.err;
    reference = new Bytes(read_file(big_inputs->file("ref.dyn")));
    ASSERT_GT(reference->size(), 20000000u);
  }
  static void TearDownTestSuite() {
    delete reference;
    delete big_inputs;
  }

  void SetUp() override {
    if (reference == nullptr) GTEST_SKIP() << "no input for the long run";
    ASSERT_TRUE(write_file(out, old));
  }

  pid_t start() {
    RunOptions options;
    options.cwd = elsewhere.path();  // a core dump (SIGQUIT) lands there
    return testing_support::start(LODMAKE_BIN, {"-o", out, big_inputs->file("big.elf")}, options);
  }

  // Waits until `seen` holds or the run has ended; false when it ended
  // first (or, failing the test, went on for a minute).
  static bool wait_until(pid_t pid, const std::function<bool()>& seen) {
    return testing_support::wait_until(pid, seen, std::chrono::microseconds(200),
                                       std::chrono::seconds(60));
  }
  bool temporary_file_present() { return testing_support::temporary_file_present(dir.path()); }
  bool output_replaced() { return stat_of(out).st_size == static_cast<off_t>(reference->size()); }

  // What a run stopped by `sig` may leave.
  void check_outcome(const RunResult& r, int sig, const std::string& when) {
    EXPECT_EQ(testing_support::directory_entries(dir.path()), std::vector<std::string>{"out.dyn"})
        << when;
    const Bytes now = read_file(out);
    if (r.signaled) {
      EXPECT_EQ(r.status, 128 + sig) << when;
      EXPECT_TRUE(now == old || now == *reference) << when << ": " << now.size() << " bytes";
    } else {
      // The signal came after the run had ended.
      EXPECT_EQ(r.status, 0) << when;
      EXPECT_TRUE(now == *reference) << when << ": " << now.size() << " bytes";
    }
  }

  static TempDir* big_inputs;
  static Bytes* reference;
  static std::chrono::steady_clock::duration run_time;

  TempDir dir;
  TempDir elsewhere;
  std::string out = dir.file("out.dyn");
  const Bytes old = Bytes(5000, 'o');
};

TempDir* InterruptedRunTest::big_inputs = nullptr;
Bytes* InterruptedRunTest::reference = nullptr;
std::chrono::steady_clock::duration InterruptedRunTest::run_time{};

TEST_F(InterruptedRunTest, SignalWhileTheTemporaryFileIsWritten) {
  int stopped_while_pending = 0;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    const pid_t pid = start();
    ASSERT_GT(pid, 0);
    const bool seen = wait_until(pid, [&] { return temporary_file_present(); });
    // Held still, the run is known to be writing when the signal comes.
    kill(pid, SIGSTOP);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT), 0);
    const bool pending = info.si_code == CLD_STOPPED && temporary_file_present();
    kill(pid, sig);
    kill(pid, SIGCONT);
    const RunResult r = testing_support::finish(pid);
    EXPECT_TRUE(seen) << "the run ended before its temporary file was seen";
    if (pending) {
      ++stopped_while_pending;
      EXPECT_TRUE(r.signaled) << sig;
      EXPECT_EQ(read_file(out), old) << sig;
    }
    check_outcome(r, sig, "signal " + std::to_string(sig));
    ASSERT_TRUE(write_file(out, old));
  }
  EXPECT_GT(stopped_while_pending, 0) << "no run was caught with its temporary file";
}

TEST_F(InterruptedRunTest, TermAtOnceOrAfterTheRename) {
  const pid_t early = start();
  ASSERT_GT(early, 0);
  kill(early, SIGTERM);
  RunResult r = testing_support::finish(early);
  EXPECT_TRUE(r.signaled);
  EXPECT_EQ(read_file(out), old);
  check_outcome(r, SIGTERM, "at once");

  const pid_t late = start();
  ASSERT_GT(late, 0);
  const bool replaced = wait_until(late, [&] { return output_replaced(); });
  kill(late, SIGTERM);
  r = testing_support::finish(late);
  EXPECT_EQ(read_file(out), *reference) << (replaced ? "seen replaced" : "ended first");
  check_outcome(r, SIGTERM, "after the rename");
}

TEST_F(InterruptedRunTest, TermAfterVaryingDelays) {
  // From the start of the run to past its end, in steps of a quarter of an
  // uninterrupted run.
  for (int step = 1; step <= 5; ++step) {
    const auto delay = run_time * step / 4;
    const pid_t pid = start();
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(delay);
    kill(pid, SIGTERM);
    const RunResult r = testing_support::finish(pid);
    check_outcome(
        r, SIGTERM,
        "after " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()) +
            " ms");
    ASSERT_TRUE(write_file(out, old));
  }
}
