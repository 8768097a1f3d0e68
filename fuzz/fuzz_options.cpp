// Fuzz target: the option scanner and what the driver does with each option
// (alignment overrides, export requests, severity changes, the usage,
// version and catalogue texts), without ever loading an input.
//
// Input: the command line after the program name, its arguments separated
// by NUL bytes. A report that ends the run (a refused option value, -l)
// throws RunEnded from the end-run hook and is caught here.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/driver/driver.h"
#include "common/requests/requests.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"

using namespace lodmake;

namespace {

struct RunEnded {
  int status;
};

[[noreturn]] void throw_run_ended(int status) {
  throw RunEnded{status};
}

constexpr std::size_t kMaxArguments = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments{"lodmake"};
  std::string current;
  for (std::size_t i = 0; i < size && arguments.size() < kMaxArguments; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty() && arguments.size() < kMaxArguments) arguments.push_back(current);

  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  Run run;
  run.end_hook = throw_run_ended;
  Options options;
  Requests requests;
  int next = 1;
  try {
    next = scan_command_line(run, argv.data(), options, requests);
  } catch (const RunEnded&) {
  }
  // The scan stops at the first argument that is not an option, or after
  // the last; it never reads beyond the terminating null.
  if (next < 1 || static_cast<std::size_t>(next) >= argv.size()) std::abort();
  return 0;
}
