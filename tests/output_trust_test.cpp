// What the output may never do, tried as root and as an ordinary user
// (uid 65534): overwrite the input before it has been read, follow what another user
// left in a shared directory, replace a descriptor's file instead of writing
// to it, fall back to writing in place for anything but permission, keep a
// module made from an input that changed meanwhile, leave a temporary file
// behind after a signal, lose the owner of a replaced file, or miscount a
// short write past 2 GiB.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/driver/driver.h"
#include "common/output/delivery_point.h"
#include "common/run/run.h"
#include "elf_writer.h"
#include "run_capture.h"
#include "test_support.h"

using testing_support::read_file;
using testing_support::report;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr uid_t kNobody = 65534;
constexpr uid_t kStranger = 12345;  // neither the caller nor any directory's owner

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// Who runs the tool.
enum class Caller { root, nobody };

std::string caller_name(const ::testing::TestParamInfo<Caller>& info) {
  return info.param == Caller::root ? "AsRoot" : "AsUser65534";
}

// A TALVE input with one exported function, the module of a plain run and
// of a run with -e main, and a directory for the outputs that the caller
// may write. Each test runs once as root and once as user 65534; a caller
// this machine cannot provide skips.
class TrustTest : public ::testing::TestWithParam<Caller> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as root and as user 65534";
    options.unprivileged = GetParam() == Caller::nobody;
    caller_uid = options.unprivileged ? kNobody : 0;
    // Everything the other user needs must be reachable.
    for (const TempDir* d : {&inputs, &dir}) ASSERT_EQ(chmod(d->path().c_str(), 0777), 0);
    elfgen::ElfBuilder b(elfgen::kMachineTalve);
    const std::uint32_t strtab = b.add_strtab();
    const std::uint32_t text_section =
        b.add_progbits(".text", Bytes(12, 0xAB), 48, 0x6 | elfgen::unit_flags(48));
    b.add_progbits(".data", Bytes(40, 0x5C), 32, 0x3 | elfgen::unit_flags(32));
    b.add_symtab(strtab);
    elfgen::Symbol main_symbol;
    main_symbol.name = "main";
    main_symbol.info = 0x12;  // global function
    main_symbol.shndx = static_cast<std::uint16_t>(text_section);
    b.add_symbol(main_symbol);
    ASSERT_TRUE(b.write(input));
    ASSERT_EQ(chmod(input.c_str(), 0666), 0);
    original = read_file(input);

    TempDir scratch;
    ASSERT_EQ(testing_support::run_lodmake({"-o", scratch.file("m.dyn"), input}).status, 0);
    module = read_file(scratch.file("m.dyn"));
    RunResult e = testing_support::run_lodmake({"-e", "main", "-o", scratch.file("e.dyn"), input});
    ASSERT_EQ(e.status, 0) << e.err;
    ASSERT_EQ(e.out, "Exporting: main\n");
    exported = read_file(scratch.file("e.dyn"));
    ASSERT_GT(module.size(), 100u);

    if (options.unprivileged) {
      // The probe runs the tool itself: the build tree may be out of reach.
      RunResult probe = testing_support::run_lodmake({"-v"}, options);
      if (probe.status != 0) {
        GTEST_SKIP() << "user 65534 cannot run " << LODMAKE_BIN << " (status " << probe.status
                     << ")";
      }
    }
  }

  // A run that would wait for ever (for a FIFO's reader, say) is ended
  // after 20 seconds with status 124.
  RunResult lodmake(const std::vector<std::string>& args) {
    std::vector<std::string> timed = {"20", LODMAKE_BIN};
    timed.insert(timed.end(), args.begin(), args.end());
    return testing_support::run("/usr/bin/timeout", timed, options);
  }
  // Runs `script` in sh as the caller, in `dir`, with $0 the tool and $1
  // the input.
  RunResult shell(const std::string& script) {
    RunOptions o = options;
    o.cwd = dir.path();
    return testing_support::run("/bin/sh", {"-c", script, LODMAKE_BIN, input}, o);
  }
  // Gives a file to the caller.
  void own(const std::string& path) { ASSERT_EQ(lchown(path.c_str(), caller_uid, caller_uid), 0); }

  RunOptions options;
  uid_t caller_uid = 0;
  TempDir inputs;
  std::string input = inputs.file("in.elf");
  Bytes original, module, exported;
  TempDir dir;
};

// ---- The input is never written into ------------------------------------

// A directory in which nobody, not even root, may make a file.
class LockedDirectory {
 public:
  LockedDirectory(const std::string& path, bool root) : path_(path), root_(root) {
    if (root_) {
      locked_ = testing_support::run("/usr/bin/chattr", {"+i", path_}).status == 0;
    } else {
      locked_ = chmod(path_.c_str(), 0555) == 0;
    }
  }
  ~LockedDirectory() {
    if (root_ && locked_) testing_support::run("/usr/bin/chattr", {"-i", path_});
  }
  LockedDirectory(const LockedDirectory&) = delete;
  LockedDirectory& operator=(const LockedDirectory&) = delete;
  bool locked() const { return locked_; }

 private:
  std::string path_;
  bool root_;
  bool locked_ = false;
};

class InputTest : public TrustTest {};

TEST_P(InputTest, OutputThatIsTheInputGetsTheWholeModule) {
  // The input lies in the output directory, writable by the caller; no
  // temporary file can be made there, so the input itself is written.
  const std::string in = dir.file("in.elf");
  ASSERT_TRUE(write_file(in, original));
  ASSERT_EQ(chmod(in.c_str(), 0644), 0);
  own(in);
  ASSERT_EQ(symlink("in.elf", dir.file("link").c_str()), 0);
  ASSERT_EQ(link(in.c_str(), dir.file("hard").c_str()), 0);
  // Through a descriptor too, the file ends where the module ends.
  struct Case {
    const char* what;
    std::string script;  // in the output directory; $0 is the tool
  };
  const std::vector<Case> cases = {
      {"the same name", "\"$0\" -o in.elf in.elf"},
      {"a link to it", "\"$0\" -o link in.elf"},
      {"a hard link of it", "\"$0\" -o hard in.elf"},
      {"a descriptor of it", "\"$0\" -o /proc/self/fd/3 in.elf 3<>in.elf"},
      {"standard output opened on it", "\"$0\" -o /dev/stdout in.elf 1<>in.elf"},
  };
  LockedDirectory locked(dir.path(), GetParam() == Caller::root);
  if (!locked.locked()) GTEST_SKIP() << "cannot make " << dir.path() << " refuse new files";
  for (const Case& c : cases) {
    ASSERT_TRUE(write_file(in, original));
    RunResult r = shell(c.script);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(read_file(in), module) << c.what;
  }
}

TEST_P(InputTest, InputReplacedByNameIsWritten) {
  // Where a temporary file can be made, the input's name gets the module
  // and the old file is read to the end undisturbed.
  const std::string in = dir.file("in.elf");
  ASSERT_TRUE(write_file(in, original));
  own(in);
  RunResult r = shell("\"$0\" -o in.elf in.elf");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(in), module);
}

INSTANTIATE_TEST_SUITE_P(Callers, InputTest, ::testing::Values(Caller::root, Caller::nobody),
                         caller_name);

// ---- Nobody else steers the output ----------------------------------------

class SharedDirectoryTest : public TrustTest {
 protected:
  void SetUp() override {
    TrustTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(mkdir(shared.c_str(), 0), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(open_dir.c_str(), 0), 0);
    ASSERT_EQ(chmod(open_dir.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(closed_dir.c_str(), 0700), 0);
  }
  std::string shared = dir.file("shared");      // like /tmp
  std::string open_dir = dir.file("open");      // anyone may write here
  std::string closed_dir = dir.file("closed");  // root's own
};

TEST_P(SharedDirectoryTest, WhatAnotherUserLeftIsNotFollowed) {
  enum class Owner { stranger, directory_owner, caller };
  struct Case {
    const char* what;
    mode_t dir_mode;  // of the shared directory
    // Makes the entry shared/out; returns the file it leads to ("" if none).
    std::function<std::string()> make;
    Owner owner;    // of shared/out
    bool followed;  // the module reaches the file it leads to
  };
  const std::string target = open_dir + "/target.dyn";
  const std::string out = shared + "/out";
  auto link_to = [&](const std::string& to) {
    return [&, to] {
      EXPECT_EQ(symlink(to.c_str(), out.c_str()), 0);
      return to;
    };
  };
  auto plain_file = [&] {
    EXPECT_TRUE(write_file(out, text("theirs")));
    EXPECT_EQ(chmod(out.c_str(), 0666), 0);
    return std::string();
  };
  const std::vector<Case> cases = {
      {"a stranger's link to a file", 01777, link_to(target), Owner::stranger, false},
      {"a stranger's dangling link into a closed directory", 01777,
       link_to(closed_dir + "/new.dyn"), Owner::stranger, false},
      {"a stranger's link to a device", 01777, link_to("/dev/null"), Owner::stranger, false},
      {"a stranger's FIFO", 01777,
       [&] {
         EXPECT_EQ(mkfifo(out.c_str(), 0666), 0);
         return std::string();
       },
       Owner::stranger, false},
      {"a stranger's file", 01777, plain_file, Owner::stranger, false},
      {"a stranger's file where the group may write", 01775, plain_file, Owner::stranger, false},
      {"the directory owner's link", 01777, link_to(target), Owner::directory_owner, true},
      {"the caller's own link", 01777, link_to(target), Owner::caller, true},
      {"a stranger's link where only the group may write", 01775, link_to(target), Owner::stranger,
       true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(chmod(shared.c_str(), c.dir_mode), 0);
    ASSERT_TRUE(write_file(target, text("old")));
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    const std::string led_to = c.make();
    const uid_t owner = c.owner == Owner::stranger          ? kStranger
                        : c.owner == Owner::directory_owner ? 0
                                                            : caller_uid;
    ASSERT_EQ(lchown(out.c_str(), owner, owner), 0) << c.what;
    const Bytes entry_before = S_ISREG(stat_of(out).st_mode) ? read_file(out) : Bytes();

    RunResult r = lodmake({"-o", out, input});
    if (c.followed) {
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
      EXPECT_EQ(read_file(led_to), module) << c.what;
    } else {
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_EQ(r.err, report("lm0058", "Error",
                              "Could not write to " + out + ": " + out +
                                  " belongs to another user in a shared sticky directory"))
          << c.what;
      EXPECT_EQ(read_file(target), text("old")) << c.what;
      EXPECT_FALSE(testing_support::file_exists(closed_dir + "/new.dyn")) << c.what;
      if (S_ISREG(stat_of(out).st_mode)) {
        EXPECT_EQ(read_file(out), entry_before) << c.what;
      }
    }
    ASSERT_EQ(unlink(out.c_str()), 0);
  }
}

// The same rule for a link anywhere on the way: a stranger's link in the
// shared directory that leads to a directory is not followed to the file
// named after it, however deep.
TEST_P(SharedDirectoryTest, AStrangersLinkInTheMiddleOfThePathIsNotFollowed) {
  const std::string link = shared + "/d";
  ASSERT_EQ(symlink(closed_dir.c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), kStranger, kStranger), 0);
  ASSERT_EQ(mkdir((closed_dir + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(chmod(closed_dir.c_str(), 0777), 0);  // the caller may write there
  ASSERT_EQ(chmod((closed_dir + "/sub").c_str(), 0777), 0);
  for (const std::string& out :
       {link + "/out.dyn", link + "/sub/out.dyn", link + "//./sub/out.dyn"}) {
    SCOPED_TRACE(out);
    const RunResult r = lodmake({"-o", out, input});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, report("lm0058", "Error",
                            "Could not write to " + out + ": " + link +
                                " belongs to another user in a shared sticky directory"));
    EXPECT_FALSE(testing_support::file_exists(closed_dir + "/out.dyn"));
    EXPECT_FALSE(testing_support::file_exists(closed_dir + "/sub/out.dyn"));
  }
  // The caller's own link there is followed.
  ASSERT_EQ(lchown(link.c_str(), caller_uid, caller_uid), 0);
  const RunResult r = lodmake({"-o", link + "/sub/out.dyn", input});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(closed_dir + "/sub/out.dyn"), module);
}

// A link the caller's own links lead to is held to the same rule: a
// stranger's link in the shared directory, reached through the caller's
// link (or a chain of them, or the output name itself as such a link), is
// not followed into the directory it names; the same link of the caller or
// of the directory's owner is.
TEST_P(SharedDirectoryTest, AStrangersLinkReachedThroughTheCallersLinksIsNotFollowed) {
  const std::string secret = dir.file("secret");  // the caller's own, closed to others
  ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
  own(secret);
  const std::string evil = shared + "/evil";
  ASSERT_EQ(symlink(secret.c_str(), evil.c_str()), 0);
  // The caller's links, in the output directory.
  struct Link {
    const char* name;
    std::string text;
  };
  for (const Link& l :
       {Link{"mylink", "shared/evil"}, Link{"abslink", evil}, Link{"mylink2", "mylink"},
        Link{"y.dyn", "mylink/y.dyn"}, Link{"toshared", "shared"}}) {
    ASSERT_EQ(symlink(l.text.c_str(), dir.file(l.name).c_str()), 0) << l.name;
    own(dir.file(l.name));
  }
  struct Case {
    const char* what;
    std::string out;      // in the output directory
    std::string refused;  // the link a refusal names
    std::string file;     // what the module is called in `secret` when followed
  };
  const std::vector<Case> cases = {
      {"through the caller's link", "mylink/out.dyn", "shared/evil", "out.dyn"},
      {"through the caller's link by an absolute name", "abslink/out.dyn", evil, "out.dyn"},
      {"through a chain of the caller's links", "mylink2/out.dyn", "shared/evil", "out.dyn"},
      {"an output name that is the caller's link through one", "y.dyn", "shared/evil", "y.dyn"},
      {"under the caller's link to the shared directory", "toshared/evil/out.dyn", "toshared/evil",
       "out.dyn"},
  };
  enum class Owner { stranger, directory_owner, caller };
  for (const Owner owner : {Owner::stranger, Owner::directory_owner, Owner::caller}) {
    const uid_t uid = owner == Owner::stranger          ? kStranger
                      : owner == Owner::directory_owner ? 0
                                                        : caller_uid;
    ASSERT_EQ(lchown(evil.c_str(), uid, uid), 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", the link of uid " + std::to_string(uid));
      const RunResult r = shell("\"$0\" -o " + c.out + " \"$1\"");
      if (owner == Owner::stranger) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, report("lm0058", "Error",
                                "Could not write to " + c.out + ": " + c.refused +
                                    " belongs to another user in a shared sticky directory"));
        EXPECT_EQ(testing_support::directory_entries(secret), std::vector<std::string>{});
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(secret + "/" + c.file), module);
        ASSERT_EQ(unlink((secret + "/" + c.file).c_str()), 0);
      }
    }
  }
}

// Another user's process that puts a link `at` leading to `to` and takes it
// away again, over and over, until it is destroyed.
class LinkSwapper {
 public:
  LinkSwapper(const std::string& at, const std::string& to, uid_t uid) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    const char* link_at = at.c_str();
    const char* link_to = to.c_str();
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here on.
      close(ready[0]);
      if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(1);
      for (bool told = false;;) {
        if (symlink(link_to, link_at) == 0 && !told) {
          told = write(ready[1], "+", 1) == 1;
          close(ready[1]);
        }
        unlink(link_at);
      }
    }
    close(ready[1]);
    char c = 0;
    // The first link made: the swapping is under way.
    started_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~LinkSwapper() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;
  bool started() const { return started_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

// A stranger swaps a link to the caller's private directory in and out of
// the shared directory while the caller writes under its name: whenever a
// run meets the link it refuses it, whenever it meets nothing it finds no
// directory, and no run, however the two interleave, writes through it.
TEST_P(SharedDirectoryTest, ALinkSwappedInAndOutIsNeverWrittenThrough) {
  const std::string secret = dir.file("secret");
  ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
  own(secret);
  const std::string race = shared + "/race";
  constexpr int kRuns = 200;
  LinkSwapper swapper(race, secret, kStranger);
  ASSERT_TRUE(swapper.started());
  for (int i = 0; i < kRuns; ++i) {
    const std::string out = race + "/out" + std::to_string(i) + ".dyn";
    const RunResult r = lodmake({"-o", out, input});
    ASSERT_EQ(r.status, 1) << "run " << i << ": " << r.err;
    // The link refused, or no directory by that name (its note depends on
    // what the name is when the note is written).
    const std::string refused = report("lm0058", "Error",
                                       "Could not write to " + out + ": " + race +
                                           " belongs to another user in a shared sticky directory");
    const std::string missing = report("lm0004", "Error", "Could not write to " + out) +
                                "lodmake: note: No such file or directory";
    EXPECT_TRUE(r.err == refused || r.err.rfind(missing, 0) == 0) << "run " << i << ": " << r.err;
  }
  EXPECT_EQ(testing_support::directory_entries(secret), std::vector<std::string>{});
}

TEST_P(SharedDirectoryTest, NamesThatCannotBeExaminedOrReadEndTheRun) {
  const std::string plain = open_dir + "/plain";
  ASSERT_TRUE(write_file(plain, text("x")));
  const std::string fifo = open_dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  own(fifo);
  struct Case {
    const char* what;
    std::string out;
    const char* identifier;
    std::string message;
    std::string note;  // the name at fault, when one is told
    bool root_too;
  };
  const std::vector<Case> cases = {
      {"a file as a directory", plain + "/out.dyn", "lm0059",
       "Could not write to " + plain + "/out.dyn: the name could not be examined: Not a directory",
       "Not a directory: " + plain + " is not a directory", true},
      {"a directory the caller may not search", closed_dir + "/out.dyn", "lm0059",
       "Could not write to " + closed_dir +
           "/out.dyn: the name could not be examined: Permission denied",
       "Permission denied: this user may not look into directory " + closed_dir, false},
      {"the caller's FIFO without a reader", fifo, "lm0060",
       "Could not write to " + fifo + ": no process reads the FIFO", "", true},
  };
  for (const Case& c : cases) {
    if (!c.root_too && GetParam() == Caller::root) continue;
    RunResult r = lodmake({"-o", c.out, input});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, report(c.identifier, "Error", c.message) +
                         (c.note.empty() ? "" : "lodmake: note: " + c.note + "\n"))
        << c.what;
  }
  EXPECT_EQ(testing_support::directory_entries(closed_dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Callers, SharedDirectoryTest,
                         ::testing::Values(Caller::root, Caller::nobody), caller_name);

// ---- Descriptor names write to the descriptor ------------------------------

class DescriptorTest : public TrustTest {};

TEST_P(DescriptorTest, WrittenInOrderFromTheCurrentPosition) {
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* what;
    std::string script;  // in the output directory; $0 the tool, $1 the input
    Bytes file;          // what the file "f" holds afterwards
    std::string err;
  };
  const std::vector<Case> cases = {
      {"standard output between two lines",
       "{ echo HEADER; \"$0\" -o /dev/stdout \"$1\"; echo TRAILER; } > f",
       cat({text("HEADER\n"), module, text("TRAILER\n")}), ""},
      {"standard output appending", "echo LOG > f; \"$0\" -o /dev/stdout \"$1\" >> f",
       cat({text("LOG\n"), module}), ""},
      {"standard error", "\"$0\" -o /dev/stderr \"$1\" 2> f", module, ""},
      {"/dev/fd/N between two lines",
       "exec 5> f; echo A >&5; \"$0\" -o /dev/fd/5 \"$1\"; echo B >&5",
       cat({text("A\n"), module, text("B\n")}), ""},
      {"/proc/thread-self/fd/N between two lines",
       "exec 5> f; echo A >&5; \"$0\" -o /proc/thread-self/fd/5 \"$1\"; echo B >&5",
       cat({text("A\n"), module, text("B\n")}), ""},
      {"/proc/self/fd/N of a deleted file",
       "exec 5<> g; rm g; \"$0\" -o /proc/self/fd/5 \"$1\" && cat /proc/self/fd/5 > f", module, ""},
      {"exports with the module on a pipe", "\"$0\" -e main -o /dev/stdout \"$1\" | cat > f",
       exported, "Exporting: main\n"},
      {"exports with the module on a file", "\"$0\" -e main -o /dev/stdout \"$1\" > f", exported,
       "Exporting: main\n"},
      // A regular file written through a descriptor that does not append
      // ends where the module ends, as if opened with truncation.
      {"/proc/self/fd/N over a longer file",
       "head -c 100000 /dev/zero | tr '\\0' z > f; exec 5<> f; \"$0\" -o /proc/self/fd/5 \"$1\"",
       module, ""},
      {"standard output read-write over a longer file",
       "head -c 100000 /dev/zero | tr '\\0' z > f; \"$0\" -o /dev/stdout \"$1\" 1<> f", module, ""},
      {"/dev/fd/N from a position in a longer file",
       "{ echo HEADER; head -c 100000 /dev/zero | tr '\\0' z; } > f; exec 5<> f; "
       "dd bs=7 count=1 <&5 >/dev/null 2>&1; \"$0\" -o /dev/fd/5 \"$1\"",
       cat({text("HEADER\n"), module}), ""},
      {"a descriptor open for reading only", "exec 5< \"$1\"; \"$0\" -o /dev/fd/5 \"$1\" > f",
       Bytes(),
       report("lm0004", "Error", "Could not write to /dev/fd/5") +
           "lodmake: note: Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    RunResult r = shell(c.script);
    EXPECT_EQ(r.status, c.err.rfind("lodmake:", 0) == 0 ? 1 : 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(read_file(dir.file("f")), c.file) << c.what;
    // Nothing made beside what the script made itself.
    EXPECT_EQ(testing_support::directory_entries(dir.path()), std::vector<std::string>{"f"})
        << c.what;
    ASSERT_EQ(unlink(dir.file("f").c_str()), 0);
  }
  EXPECT_EQ(read_file(input), original);
}

TEST_P(DescriptorTest, MemoryFileAndPlainExportsLine) {
  // A descriptor of a memory file, inherited as it is.
  const int memfd = memfd_create("module", 0);
  ASSERT_GE(memfd, 0);
  ASSERT_EQ(write(memfd, "AB", 2), 2);
  RunResult r = lodmake({"-o", "/proc/self/fd/" + std::to_string(memfd), input});
  EXPECT_EQ(r.status, 0) << r.err;
  Bytes got(module.size() + 10);
  const ssize_t n = pread(memfd, got.data(), got.size(), 0);
  close(memfd);
  ASSERT_GE(n, 0);
  got.resize(static_cast<std::size_t>(n));
  Bytes want = text("AB");
  want.insert(want.end(), module.begin(), module.end());
  EXPECT_EQ(got, want);

  // With the module in a file of its own, the line stays on standard output.
  r = lodmake({"-e", "main", "-o", dir.file("e.dyn"), input});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Exporting: main\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.file("e.dyn")), exported);
}

INSTANTIATE_TEST_SUITE_P(Callers, DescriptorTest, ::testing::Values(Caller::root, Caller::nobody),
                         caller_name);

// ---- Owners and modes of a replaced file ------------------------------------

class OwnerTest : public TrustTest {};

TEST_P(OwnerTest, ReplacedFileKeepsWhatTheCallerMayGive) {
  struct Case {
    const char* what;
    Caller caller;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    uid_t new_uid;
    gid_t new_gid;
    mode_t new_mode;
  };
  const std::vector<Case> cases = {
      {"root replacing another user's set-ID file", Caller::root, kNobody, kNobody, 06755, kNobody,
       kNobody, 06755},
      {"root replacing a file of one user and another group", Caller::root, kStranger, kNobody,
       02750, kStranger, kNobody, 02750},
      {"the owner, for a group it is not in", Caller::nobody, kNobody, 0, 06755, kNobody, kNobody,
       04755},
      {"the owner, for its own group", Caller::nobody, kNobody, kNobody, 06775, kNobody, kNobody,
       06775},
      {"another user's file in a directory anyone may write", Caller::nobody, 0, 0, 06755, kNobody,
       kNobody, 0755},
  };
  const std::string out = dir.file("out.dyn");
  for (const Case& c : cases) {
    if (c.caller != GetParam()) continue;
    ASSERT_TRUE(write_file(out, text("old")));
    ASSERT_EQ(chown(out.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(chmod(out.c_str(), c.mode), 0);
    RunResult r = lodmake({"-o", out, input});
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    const struct stat st = stat_of(out);
    EXPECT_EQ(st.st_uid, c.new_uid) << c.what;
    EXPECT_EQ(st.st_gid, c.new_gid) << c.what;
    EXPECT_EQ(st.st_mode & 07777, c.new_mode) << c.what << std::oct << ": " << st.st_mode;
    EXPECT_EQ(read_file(out), module) << c.what;
    ASSERT_EQ(unlink(out.c_str()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Callers, OwnerTest, ::testing::Values(Caller::root, Caller::nobody),
                         caller_name);

// ---- The in-place fallback is for permission only ---------------------------

// A small file system of its own, mounted for the test (root only).
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& at, const std::string& options) : at_(at) {
    mounted_ = mkdir(at_.c_str(), 0755) == 0 &&
               mount("lodmake-test", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

class FallbackTest : public TrustTest {};

TEST_P(FallbackTest, NoInodeLeftKeepsTheOldOutput) {
  SmallFileSystem fs(dir.file("fs"), "size=1m,nr_inodes=8,mode=0777");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  const std::string out = dir.file("fs/out.dyn");
  const Bytes old = Bytes(3000, 'o');
  ASSERT_TRUE(write_file(out, old));
  own(out);
  // Every inode taken: the temporary file cannot be made.
  for (int i = 0;; ++i) {
    const int fd = open(dir.file("fs/fill" + std::to_string(i)).c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      ASSERT_EQ(errno, ENOSPC);
      break;
    }
    close(fd);
  }
  RunResult r = lodmake({"-o", out, input});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0062", "Error",
                          "Could not create a temporary file beside " + out +
                              ": No space left on device") +
                       "lodmake: note: No space left on device: the file system of directory " +
                       dir.file("fs") + " has no room for a new file\n");
  EXPECT_EQ(read_file(out), old);
}

INSTANTIATE_TEST_SUITE_P(Callers, FallbackTest, ::testing::Values(Caller::root, Caller::nobody),
                         caller_name);

// ---- Runs stopped in the write window ----------------------------------------

// A long run (20 MB of contents, 12 MB of relocation records) that can be
// held still while its temporary file exists.
class WriteWindowTest : public ::testing::TestWithParam<Caller> {
 protected:
  static void SetUpTestSuite() {
    inputs = new TempDir;
    chmod(inputs->path().c_str(), 0755);
    RunResult g = testing_support::run(
        ELFGEN_BIN, {"--family", "talve", "--sections", "200", "--relocs", "1000000",
                     "--content-bytes", "20000000", inputs->file("big.elf")});
    ASSERT_EQ(g.status, 0) << g.err;
    chmod(inputs->file("big.elf").c_str(), 0644);
    RunResult r =
        testing_support::run_lodmake({"-o", inputs->file("ref.dyn"), inputs->file("big.elf")});
    ASSERT_EQ(r.status, 0) << r.err;
    reference = new Bytes(read_file(inputs->file("ref.dyn")));
  }
  static void TearDownTestSuite() {
    delete reference;
    delete inputs;
    reference = nullptr;
  }

  void SetUp() override {
    if (reference == nullptr) GTEST_SKIP() << "no input for the long run";
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as root and as user 65534";
    options.unprivileged = GetParam() == Caller::nobody;
    options.cwd = dir.path();  // a core dump lands there
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    if (options.unprivileged && testing_support::run_lodmake({"-v"}, options).status != 0) {
      GTEST_SKIP() << "user 65534 cannot run " << LODMAKE_BIN;
    }
    ASSERT_TRUE(write_file(input, testing_support::read_file(inputs->file("big.elf"))));
    ASSERT_EQ(chmod(input.c_str(), 0666), 0);
    ASSERT_TRUE(write_file(out, old));
    ASSERT_EQ(chmod(out.c_str(), 0666), 0);
  }

  // The temporary file's size; -1 while there is none.
  long long temporary_file_size() {
    for (const std::string& name : testing_support::directory_entries(dir.path())) {
      struct stat st {};
      if (name.rfind(".lodmake-", 0) == 0 && stat(dir.file(name).c_str(), &st) == 0) {
        return st.st_size;
      }
    }
    return -1;
  }
  bool temporary_file_present() { return temporary_file_size() >= 0; }
  // Starts the run (standard error into `err`) and holds it still once its
  // temporary file is there; false when it ended before.
  bool start_and_hold(pid_t& pid) {
    pid = testing_support::start(
        "/bin/sh", {"-c", "exec \"$0\" -o \"$1\" \"$2\" 2> \"$3\"", LODMAKE_BIN, out, input, err},
        options);
    if (pid <= 0) return false;
    if (!testing_support::wait_until(
            pid, [&] { return temporary_file_present(); }, std::chrono::microseconds(100),
            std::chrono::seconds(30))) {
      return false;
    }
    kill(pid, SIGSTOP);
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0) {
      return false;
    }
    return info.si_code == CLD_STOPPED && temporary_file_present();
  }

  static TempDir* inputs;
  static Bytes* reference;
  RunOptions options;
  TempDir dir;
  std::string input = dir.file("in.elf");
  std::string out = dir.file("out.dyn");
  std::string err = dir.file("err");
  const Bytes old = Bytes(5000, 'o');
};

TempDir* WriteWindowTest::inputs = nullptr;
Bytes* WriteWindowTest::reference = nullptr;

TEST_P(WriteWindowTest, NoTemporaryFileOutlivesASignal) {
  std::vector<int> signals = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,     SIGXCPU,
                              SIGXFSZ, SIGPIPE, SIGABRT, SIGSEGV,   SIGRTMIN + 1};
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // AddressSanitizer and ThreadSanitizer take SIGSEGV with a handler of their
  // own, which reports and exits with a status instead of ending the process
  // by the signal.
  std::erase(signals, SIGSEGV);
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  std::erase(signals, SIGSEGV);
#endif
#endif
  int held_count = 0;
  for (const int sig : signals) {
    pid_t pid = -1;
    const bool held = start_and_hold(pid);
    ASSERT_GT(pid, 0);
    kill(pid, sig);
    kill(pid, SIGCONT);
    const RunResult r = testing_support::finish(pid);
    std::vector<std::string> entries = testing_support::directory_entries(dir.path());
    std::erase_if(entries, [](const std::string& n) { return n.rfind("core", 0) == 0; });
    EXPECT_EQ(entries, (std::vector<std::string>{"err", "in.elf", "out.dyn"})) << strsignal(sig);
    if (held) {
      ++held_count;
      EXPECT_TRUE(r.signaled) << strsignal(sig);
      EXPECT_EQ(r.status, 128 + sig) << strsignal(sig);
      EXPECT_EQ(read_file(out), old) << strsignal(sig);
    }
    ASSERT_TRUE(write_file(out, old));
  }
  EXPECT_GT(held_count, 0) << "no run was caught with its temporary file";
}

TEST_P(WriteWindowTest, FileSizeLimitAtItsDefaultAction) {
  // The kernel ends the run with SIGXFSZ at the first write past the limit.
  options.file_size_limit = 1000000;
  options.file_size_signal = true;
  RunResult r = testing_support::run_lodmake({"-o", out, input}, options);
  EXPECT_TRUE(r.signaled);
  EXPECT_EQ(r.status, 128 + SIGXFSZ);
  std::vector<std::string> entries = testing_support::directory_entries(dir.path());
  std::erase_if(entries, [](const std::string& n) { return n.rfind("core", 0) == 0; });
  EXPECT_EQ(entries, (std::vector<std::string>{"in.elf", "out.dyn"}));
  EXPECT_EQ(read_file(out), old);
}

INSTANTIATE_TEST_SUITE_P(Callers, WriteWindowTest, ::testing::Values(Caller::root, Caller::nobody),
                         caller_name);

// ---- The input changed while the module is written ----------------------------

// The conversion run in this process, held by the run's delivery seam at the
// point where every area of the module is in the file and the input is not
// yet checked: a change made there must leave no module, whether the
// contents were copied ahead beside the conversion or after it.
class InputChangeTest : public ::testing::Test {
 protected:
  // The run in this process finds the installation of the build tree.
  void SetUp() override {
    const char* before = getenv("KEL_DSP");
    if (before != nullptr) installation_before = before;
    setenv("KEL_DSP", BUILD_DIR, 1);
  }
  void TearDown() override {
    if (installation_before) {
      setenv("KEL_DSP", installation_before->c_str(), 1);
    } else {
      unsetenv("KEL_DSP");
    }
  }

  // A TALVE input whose program data are `content_bytes` long, and the
  // module a plain run makes of it.
  void make_input(const std::string& content_bytes) {
    RunResult g =
        testing_support::run(ELFGEN_BIN, {"--family", "talve", "--sections", "8", "--relocs",
                                          "2000", "--content-bytes", content_bytes, input});
    ASSERT_EQ(g.status, 0) << g.err;
    RunResult r = testing_support::run_lodmake({"-o", dir.file("ref.dyn"), input});
    ASSERT_EQ(r.status, 0) << r.err;
    reference = read_file(dir.file("ref.dyn"));
    ASSERT_EQ(unlink(dir.file("ref.dyn").c_str()), 0);
    input_bytes = read_file(input);
  }

  // Converts the input into `out` (which holds `old`) in a fresh run that
  // calls `change` at the point; the points passed are added to `seen`.
  testing_support::Outcome convert(const std::function<void()>& change,
                                   std::vector<lodmake::DeliveryPoint>& seen) {
    EXPECT_TRUE(write_file(input, input_bytes));
    EXPECT_TRUE(write_file(out, old));
    const std::unique_ptr<lodmake::Run> run = testing_support::fresh_run();
    run->at_delivery_point = [&](lodmake::DeliveryPoint point) {
      seen.push_back(point);
      if (point == lodmake::DeliveryPoint::areas_written && change) change();
    };
    std::vector<std::string> args = {"lodmake", "-o", out, input};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return testing_support::capture_run([&] { lodmake::run_conversion(*run, argv.data()); });
  }

  TempDir dir;
  std::string input = dir.file("in.elf");
  std::string out = dir.file("out.dyn");
  const Bytes old = Bytes(5000, 'o');
  Bytes reference;
  Bytes input_bytes;
  std::optional<std::string> installation_before;
};

TEST_F(InputChangeTest, InputChangedWhileTheModuleIsWrittenLeavesNoModule) {
  using lodmake::DeliveryPoint;
  struct Shape {
    const char* what;
    const char* content_bytes;
    std::vector<DeliveryPoint> points;  // passed by a run that goes to its end
  };
  // 2 MB of contents are copied beside the conversion, 40 kB after it.
  const std::vector<Shape> shapes = {
      {"contents copied ahead",
       "2000000",
       {DeliveryPoint::contents_ahead, DeliveryPoint::areas_written}},
      {"contents copied after the conversion", "40000", {DeliveryPoint::areas_written}},
  };
  struct Change {
    const char* what;
    std::function<void(const std::string&)> change;  // null: the input stays as it is
  };
  const std::vector<Change> changes = {
      {"unchanged", nullptr},
      {"cut to half",
       [](const std::string& path) {
         ASSERT_EQ(truncate(path.c_str(), stat_of(path).st_size / 2), 0);
       }},
      {"emptied and grown back to its size",
       [](const std::string& path) {
         const off_t size = stat_of(path).st_size;
         ASSERT_EQ(truncate(path.c_str(), 0), 0);
         ASSERT_EQ(truncate(path.c_str(), size), 0);
       }},
      {"one byte rewritten",
       [](const std::string& path) {
         const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(pwrite(fd, "Z", 1, stat_of(path).st_size / 2), 1);
         close(fd);
       }},
  };
  for (const Shape& shape : shapes) {
    make_input(shape.content_bytes);
    for (const Change& c : changes) {
      SCOPED_TRACE(std::string(shape.what) + ", " + c.what);
      std::vector<DeliveryPoint> seen;
      const testing_support::Outcome outcome =
          convert(c.change ? std::function<void()>([&] { c.change(input); }) : nullptr, seen);
      EXPECT_EQ(seen, shape.points);
      EXPECT_EQ(testing_support::directory_entries(dir.path()),
                (std::vector<std::string>{"in.elf", "out.dyn"}));
      if (!c.change) {
        EXPECT_FALSE(outcome.ended) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(read_file(out), reference);
        continue;
      }
      EXPECT_TRUE(outcome.ended);
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.err,
                report("lm0063", "Error",
                       "Input file " + input +
                           " changed or could not be read while the module was written"));
      EXPECT_EQ(read_file(out), old);
    }
  }
}

// ---- A short write past 2 GiB --------------------------------------------

TEST(LargeShortWrite, CountPastTwoGiB) {
  // .data aligned to 2 GiB: the module is 2 GiB and 8 KiB long, its fill a
  // hole; the input stays small.
  constexpr std::uint32_t kTwoGiB = 0x80000000u;
  TempDir d;
  elfgen::ElfBuilder b(elfgen::kMachineOstrel);
  b.add_progbits(".text", Bytes(64, 0x11), 8, 0x6, 4);
  const std::uint32_t data = b.add_progbits(".data", Bytes(8192, 0x22), 8, 0x3, 4);
  b.add_symtab(b.add_strtab());
  Bytes elf = b.build();
  // sh_addralign of .data, in its section header (little-endian file).
  const std::uint32_t shoff = elf[32] | elf[33] << 8 | elf[34] << 16 | std::uint32_t{elf[35]} << 24;
  const std::size_t field = shoff + data * 40 + 32;
  ASSERT_LT(field + 4, elf.size());
  for (int i = 0; i < 4; ++i) elf[field + i] = static_cast<std::uint8_t>(kTwoGiB >> (8 * i));
  ASSERT_TRUE(write_file(d.file("in.elf"), elf));

  // Past the range of int: the old count printed as a negative number.
  for (const std::uint64_t limit : {std::uint64_t{kTwoGiB} + 100}) {
    RunOptions o;
    o.file_size_limit = limit;
    const std::string out = d.file("out.dyn");
    RunResult r = testing_support::run_lodmake({"-o", out, d.file("in.elf")}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report("lm0002", "Error",
                            "Write failed: Only wrote " + std::to_string(limit) + " bytes to " +
                                out + "\n") +
                         "lodmake: note: File too large: " + out +
                         " may not grow to the size of the module (a limit on file sizes)\n"
                         "lodmake: note: no module was written: " +
                         out + " is as it was before the run\n");
    EXPECT_FALSE(testing_support::file_exists(out));
  }
}

}  // namespace
