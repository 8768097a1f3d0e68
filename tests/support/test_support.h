// Helpers shared by the tests: running the built tools as a user would, and
// scratch directories.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  bool signaled = false;
  std::string out;  // standard output
  std::string err;  // standard error
};

struct RunOptions {
  // Environment changes: a value sets the variable, nullopt removes it.
  std::map<std::string, std::optional<std::string>> env;
  std::string cwd;  // empty: the current directory
  // Largest file the child may write (RLIMIT_FSIZE; SIGXFSZ is ignored, so
  // a write past it fails with EFBIG). 0: no limit.
  std::uint64_t file_size_limit = 0;
  // With a file size limit: leave SIGXFSZ at its default action, so that a
  // write past the limit ends the child by that signal.
  bool file_size_signal = false;
  // The child gives up root before it starts the program: user and group
  // `unprivileged_user`, no supplementary groups. A child that cannot exits
  // with 127.
  bool unprivileged = false;
  std::uint32_t unprivileged_user = 65534;
  // Processes and threads the child's user may have (RLIMIT_NPROC, set before
  // it gives up root; root itself is not held to it). 0: no limit.
  std::uint64_t process_limit = 0;
};

// Runs `program` with `args` (argv[0] is the program path) and captures
// both streams.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});
RunResult run_lodmake(const std::vector<std::string>& args, const RunOptions& options = {});
// Every --json output that run_loddump captures is checked against the
// JSON Schema of docs/loddump.schema.json with a real validator, once all
// tests of the program have run; a failure fails the program.
RunResult run_loddump(const std::vector<std::string>& args, const RunOptions& options = {});
// Adds loddump JSON output captured some other way to that check.
void collect_loddump_json(const std::string& text);

// Starts `program` without waiting for it; its standard streams go to
// /dev/null. Returns the process id, or -1.
pid_t start(const std::string& program, const std::vector<std::string>& args,
            const RunOptions& options = {});
// Waits for a started program; `out` and `err` stay empty.
RunResult finish(pid_t pid);
// Asks `seen` every `interval` until it holds (true) or the started program
// has ended (false); an ended program is left for finish() to collect. A
// wait longer than `limit` fails the test: the program, still running, is
// killed (finish() collects it) and the answer is false.
bool wait_until(pid_t pid, const std::function<bool()>& seen, std::chrono::microseconds interval,
                std::chrono::milliseconds limit);

// A fresh directory removed (with its contents) at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::string& path);
bool file_exists(const std::string& path);
// The names of the entries of `dir`, sorted.
std::vector<std::string> directory_entries(const std::string& dir);
// Whether `dir` holds a temporary file that a run of the tool has not put
// in its place (yet).
bool temporary_file_present(const std::string& dir);

// The report line of a diagnostic, as printed on standard error.
std::string report(const std::string& identifier, const std::string& severity,
                   const std::string& message);

}  // namespace testing_support
