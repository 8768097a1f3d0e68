// The command driver: the option scanner, the usage and version texts and
// the fixed order of one conversion.
#pragma once

namespace lodmake {

struct Run;
struct Options;
struct Requests;

// Runs one conversion for the command line in a fresh run; returns 0 after
// a written module. Every failure ends the run from inside the reporting
// code.
int lodmake_main(int argc, char** argv);

// The same, in the run given (tests and the fuzzer set its end hook).
int run_conversion(Run& run, char** argv);

constexpr int kEndOfOptions = -1;
constexpr const char* kOptionString = "a:hle:o:rtvS:R:W:E:!";

// The option scanner's position.
struct Scanner {
  int next_arg_index = 1;
  const char* option_arg = nullptr;
};

// Examines argv[scanner.next_arg_index]: an option letter (its parameter in
// scanner.option_arg), '?' for a rejected argument, or kEndOfOptions.
int scan_option(Scanner& scanner, char** argv, const char* options);

// Scans the options from argv[1] on and acts on each (collects requests,
// sets settings and severities, prints the texts asked for), stopping at
// the first argument that is not an option; returns its index.
int scan_command_line(Run& run, char** argv, Options& options, Requests& requests);

void print_usage();
[[noreturn]] void print_usage_and_exit(Run& run, Options& options);
void print_version(Options& options);

}  // namespace lodmake
