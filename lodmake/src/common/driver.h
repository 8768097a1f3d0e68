// The command driver: the option scanner, the usage and version texts and
// the fixed order of one conversion.
#pragma once

// Runs one conversion for the command line; returns 0 after a written
// module. Every failure ends the run from inside the reporting code.
int lodmake_main(int argc, char** argv);

constexpr int kEndOfOptions = -1;
constexpr const char* kOptionString = "a:hle:o:rtvS:R:W:E:!";

// Scanner state.
extern int next_arg_index;
extern const char* option_arg;

// Examines argv[next_arg_index]: an option letter, '?' for a rejected
// argument, or kEndOfOptions.
int scan_option(char** argv, const char* options);

// Scans the options from argv[next_arg_index] on and acts on each (collects
// requests, sets severities, prints the texts asked for), stopping at the
// first argument that is not an option. Leaves next_arg_index there.
void scan_command_line(char** argv);

void print_usage();
[[noreturn]] void print_usage_and_exit();
void print_version();

// Settings made while the command line is scanned.
extern const char* input_path;
extern const char* output_path;
extern bool info_printed;

// Resets every setting for another scan (tests, fuzzing).
void reset_driver();
