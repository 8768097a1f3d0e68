// The command driver: the option scanner, the usage and version texts and
// the fixed order of one conversion.
#pragma once

namespace lodmake {

struct Run;

// Runs one conversion for the command line in a fresh run; returns 0 after
// a written module. Every failure ends the run from inside the reporting
// code.
int lodmake_main(int argc, char** argv);

// The same, in the run given (tests and the fuzzer set its end hook).
int run_conversion(Run& run, char** argv);

constexpr int kEndOfOptions = -1;
constexpr const char* kOptionString = "a:hle:o:rtvS:R:W:E:!";

// Examines argv[run.scanner.next_arg_index]: an option letter, '?' for a
// rejected argument, or kEndOfOptions.
int scan_option(Run& run, char** argv, const char* options);

// Scans the options from argv[next_arg_index] on and acts on each (collects
// requests, sets severities, prints the texts asked for), stopping at the
// first argument that is not an option. Leaves next_arg_index there.
void scan_command_line(Run& run, char** argv);

void print_usage();
[[noreturn]] void print_usage_and_exit(Run& run);
void print_version(Run& run);

}  // namespace lodmake
