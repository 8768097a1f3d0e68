// The test helpers on Linux: running the built tools as a user would (with
// their environment, limits and user), the check of loddump's JSON, and
// scratch directories. What both platforms share is test_support.cpp.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "test_support.h"

// Runs programs in child processes for the tests and turns their wait status into a RunResult.
// run() forks, drains both output pipes and then reaps the child; start(), wait_until() and
// finish() split that work so that a test can act while the program runs. Both ways go through
// exec_child, which applies the options after the fork and so leaves the test process's own limits
// and user alone. JSON printed by loddump is gathered along the way and validated in one go when
// GoogleTest tears down its environments.
extern char** environ;

namespace testing_support {

namespace {

// Starts from the test process's own variables and lays the requested changes over them. The map
// keeps one entry per name, so a changed variable replaces the inherited one instead of appearing
// twice.
std::vector<std::string> make_environment(const RunOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    // The split is at the first equals sign, since a value may hold more of them: "A=b=c" is the
    // variable A with the value "b=c".
    const char* eq = std::strchr(*e, '=');
    if (!eq) continue;
    vars[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// In a forked child: sets up the streams, the limits and the user, then
// runs the program.
[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& args,
                             const RunOptions& options, int out_fd, int err_fd) {
  // The caller's descriptors are close-on-exec; their copies on 1 and 2
  // are not.
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  // With /dev/null as standard input the program reads end-of-file at once and cannot wait for a
  // terminal.
  int devnull = open("/dev/null", O_RDONLY);
  if (devnull >= 0) dup2(devnull, 0);
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
  if (options.file_size_limit != 0) {
    // Both dispositions survive execve, whereas a handler function would be reset, so the choice
    // made here is what the program runs with.
    signal(SIGXFSZ, options.file_size_signal ? SIG_DFL : SIG_IGN);
    const rlimit limit{options.file_size_limit, options.file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
  }
  if (options.process_limit != 0) {
    // The hard limit is lowered together with the soft one, so that a program without privileges
    // cannot raise it again.
    const rlimit limit{options.process_limit, options.process_limit};
    if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(127);
  }
  if (options.unprivileged) {
    const auto user = static_cast<uid_t>(options.unprivileged_user);
    // The user is changed last: once root is given up, the process may no longer change its
    // groups.
    if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) _exit(127);
  }
  std::vector<std::string> env = make_environment(options);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  // The pointers lead into the strings of env, which must therefore stay unchanged until execve;
  // the null entry after them ends the list.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The path is used as it stands, with no search of PATH. execve returns only on failure, and
  // _exit then leaves without running the exit handlers or flushing the stdio buffers copied from
  // the test process.
  execve(program.c_str(), argv.data(), envp.data());
  _exit(127);
}

// A death by signal follows the shell's convention: signal 9 gives 137. The signaled flag tells
// this apart from a program that exits with 137 itself.
RunResult status_of(int wstatus) {
  RunResult result;
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signaled = true;
    result.status = 128 + WTERMSIG(wstatus);
  }
  return result;
}

}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  RunResult result;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return result;

  pid_t pid = fork();
  if (pid == 0) exec_child(program, args, options, out_pipe[1], err_pipe[1]);
  // The parent must drop its copies of the write ends, or the reads below would never see
  // end-of-file.
  close(out_pipe[1]);
  close(err_pipe[1]);

  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buf[65536];
  // Both pipes are served in turn as data arrives. Reading one to its end first could hang, with
  // the child blocked on the other, full pipe.
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll ignores a negative descriptor, so the finished stream drops out while the other
        // goes on.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int wstatus = 0;
  // Reaping comes after both streams have closed, when the child can no longer block on its
  // output.
  waitpid(pid, &wstatus, 0);
  RunResult ended = status_of(wstatus);
  ended.out = std::move(result.out);
  ended.err = std::move(result.err);
  return ended;
}

RunResult run_lodmake(const std::vector<std::string>& args, const RunOptions& options) {
  return run(LODMAKE_BIN, args, options);
}

namespace {

// The JSON documents loddump printed in this test program, one per run,
// validated together when the program ends: one run of the validator rather
// than one per output.
class LoddumpJsonCheck : public testing::Environment {
 public:
  static LoddumpJsonCheck& instance() {
    // Creating the object on first use keeps it independent of the order in which static objects
    // are initialised.
    static LoddumpJsonCheck* check = [] {
      auto* created = new LoddumpJsonCheck;
      testing::AddGlobalTestEnvironment(created);  // owned by GoogleTest from here
      return created;
    }();
    return *check;
  }
  void add(const std::string& text) { outputs_.push_back(text); }

  // Writes each collected text to a numbered file, then calls the validator with the schema first
  // and the documents after it. The files last until dir goes out of scope, after the validator
  // has finished.
  void TearDown() override {
    if (outputs_.empty()) return;
    TempDir dir;
    std::vector<std::string> args{JSON_VALIDATOR, LODDUMP_SCHEMA};
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
      const std::string path = dir.file("output-" + std::to_string(i) + ".json");
      const std::string& text = outputs_[i];
      ASSERT_TRUE(write_file(path, std::vector<std::uint8_t>(text.begin(), text.end())));
      args.push_back(path);
    }
    const RunResult check = run(PYTHON3_BIN, args);
    EXPECT_EQ(check.status, 0) << "loddump's JSON does not keep docs/loddump.schema.json:\n"
                               << check.err << check.out;
  }

 private:
  std::vector<std::string> outputs_;
};

// Registered before the tests run, so that its TearDown runs after them.
[[maybe_unused]] const bool kJsonCheckRegistered = (LoddumpJsonCheck::instance(), true);

}  // namespace

RunResult run_loddump(const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result = run(LODDUMP_BIN, args, options);
  // A run that printed nothing has no document to validate, so it is left out.
  if (std::find(args.begin(), args.end(), "--json") != args.end() && !result.out.empty()) {
    collect_loddump_json(result.out);
  }
  return result;
}

void collect_loddump_json(const std::string& text) {
  LoddumpJsonCheck::instance().add(text);
}

pid_t start(const std::string& program, const std::vector<std::string>& args,
            const RunOptions& options) {
  const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devnull < 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) exec_child(program, args, options, devnull, devnull);
  close(devnull);
  return pid;
}

RunResult finish(pid_t pid) {
  int wstatus = 0;
  if (waitpid(pid, &wstatus, 0) != pid) return RunResult{};
  return status_of(wstatus);
}

bool wait_until(pid_t pid, const std::function<bool()>& seen, std::chrono::microseconds interval,
                std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The condition is asked before the program's state and the deadline are looked at, so even a
    // limit of zero asks once.
    if (seen()) return true;
    siginfo_t info{};
    // WNOWAIT leaves an ended child to be reaped later. With WNOHANG the call also succeeds when
    // the child is still running, and then si_pid stays 0, hence the comparison.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(interval);
  }
  kill(pid, SIGKILL);
  ADD_FAILURE() << "process " << pid << " still running after " << limit.count()
                << " ms of waiting, and what was awaited not seen: killed";
  return false;
}

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the six X characters, so it needs a buffer it may change.
  std::string tmpl = (std::filesystem::temp_directory_path() / "lodmake-test-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  path_ = made ? made : "";
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // A test may leave read-only directories behind; make them removable.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A link is not followed: chmod would change what it leads to.
    if (!it->is_symlink(ec) && it->is_directory(ec)) chmod(it->path().c_str(), 0700);
  }
  // The iteration covers what lies below path_, not the directory itself.
  chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace testing_support
