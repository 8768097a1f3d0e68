/*
 * Turns a command line into one load of the input and one write of the module. The options are
 * scanned first and leave their results in the globals here and in the request and error-handling
 * code, which the later steps read. The first argument that is not an option then names the input,
 * and the output name is derived from it unless -o gave one. Because this state is global, a
 * second scan in the same process needs reset_driver first.
 */
#include "driver.h"

#include <cstdio>
#include <cstring>

#include "alloc.h"
#include "error_handling.h"
#include "input_image.h"
#include "lodmake_version.h"
#include "module_writer.h"
#include "requests.h"

int next_arg_index = 1;
const char* option_arg = nullptr;
const char* input_path = nullptr;
const char* output_path = nullptr;
// Set by the usage and version texts alike; it keeps the usage from being printed twice and makes
// a run without an input end with status 0.
bool info_printed = false;
int trace_level = 0;

namespace {

// The input of the run lives until the process ends; held here so that it
// stays reachable (the leak checker of a sanitizer build looks at exit).
InputImage* run_image = nullptr;

constexpr const char* kUsageLines[] = {
    "Usage: lodmake [-hlrv] [-a name=number] [-o file] [-e sym] [-SRWE errnum] file",
    "  where:",
    "  -a name=number",
    "             Forces section name to have alignment number",
    "  -e sym     Emits a symbol table with sym exported",
    "  -h         Lists this information.",
    "  -l         Specifies 'lite' format (only .text/.data/.bss, at fixed widths)",
    "  -o file    Specifies the output file",
    "  -r         Emits remarks (if any)",
    "  -v         Emits version information",
    "  -S errnum  Suppresses diagnostic errnum",
    "  -R errnum  Makes diagnostic errnum a remark",
    "  -W errnum  Makes diagnostic errnum a warning",
    "  -E errnum  Makes diagnostic errnum an error",
};

constexpr const char* kToolName = "Elf to dynamically-loadable module tool";
constexpr const char* kToolVersion = LODMAKE_VERSION_TEXT;
constexpr const char* kLegalNotice =
    "Copyright (c) 2026 the lodmake developers. Distributed without any warranty.";

// input_path followed by ".dyn".
const char* default_output_path(const char* input) {
  const std::size_t length = std::strlen(input);
  // Four characters for ".dyn" and one for the terminator: "a.elf" needs 10 bytes.
  char* name = static_cast<char*>(alloc_zeroed(length + 5));
  std::snprintf(name, length + 5, "%s.dyn", input);
  return name;
}

}  // namespace

void scan_command_line(char** argv) {
  for (int letter; (letter = scan_option(argv, kOptionString)) != kEndOfOptions;) {
    switch (letter) {
      case 'a':
        add_alignment_override(option_arg);
        break;
      case 'e':
        add_export_request(option_arg);
        break;
      case 'h':
        if (!info_printed) {
          print_usage();
          info_printed = true;
        }
        break;
      case 'l':
        // No break is needed, since error_fatal does not return.
        error_fatal(lm0008);
      case 'o':
        output_path = option_arg;
        break;
      case 'r':
        error_set_remarks(true);
        break;
      case 't':
        ++trace_level;
        break;
      case 'v':
        print_version();
        break;
      case 'S':
        error_set_severity(option_arg, Suppressed);
        break;
      case 'R':
        error_set_severity(option_arg, Remark);
        break;
      case 'W':
        error_set_severity(option_arg, Warning);
        break;
      case 'E':
        error_set_severity(option_arg, Error);
        break;
      case '!':
        error_list();
        break;
      default:
        break;  // '?' and ':' : the scanner has said why
    }
  }
}

int scan_option(char** argv, const char* options) {
  const char* arg = argv[next_arg_index];
  if (arg == nullptr || arg[0] != '-' || arg[1] == '\0') return kEndOfOptions;
  // Stepping past the argument before judging it lets the scan go on after a rejected one.
  ++next_arg_index;

  const char letter = arg[1];
  const char* rest = arg + 2;
  const char* found = std::strchr(options, letter);
  if (found == nullptr) {
    std::fprintf(stderr, "Option character '%c' not accepted\n", letter);
    return '?';
  }
  // A colon after the letter in the option string marks one that takes a parameter. Other letters
  // must stand alone, so "-rv" is rejected as a whole.
  if (found[1] != ':') {
    if (*rest != '\0') {
      std::fprintf(stderr, "Option character '%c' does not accept param '%s'\n", letter, rest);
      return '?';
    }
    return letter;
  }
  if (*rest != '\0') {
    option_arg = rest;
    return letter;
  }
  const char* next = argv[next_arg_index];
  // A following argument that begins with '-' is not taken as the parameter: "-o -r" reports a
  // missing one and "-r" is scanned next. Attached text has no such limit, so "-o-r" names the
  // output "-r".
  if (next != nullptr && next[0] != '-') {
    option_arg = next;
    ++next_arg_index;
    return letter;
  }
  std::fprintf(stderr, "Expected parameter for option '%c'\n", letter);
  return '?';
}

void print_usage() {
  for (const char* line : kUsageLines) std::fprintf(stderr, "%s\n", line);
}

void print_usage_and_exit() {
  if (!info_printed) print_usage();
  info_printed = true;
  end_run(1);
}

void print_version() {
  std::fprintf(stderr, "%s\n", kToolName);
  std::fprintf(stderr, "Version %s\n", kToolVersion);
  std::fprintf(stderr, "%s\n", kLegalNotice);
  info_printed = true;
}

void reset_driver() {
  next_arg_index = 1;
  option_arg = nullptr;
  input_path = nullptr;
  output_path = nullptr;
  info_printed = false;
  trace_level = 0;
  reset_requests();
  error_reset();
}

int lodmake_main(int /*argc*/, char** argv) {
  // Must come before anything is written to stderr; unbuffered, each message is out even if the
  // run ends right after it.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  scan_command_line(argv);

  // The scan stops at a lone "-" too, so that can be the input name; at the end of the arguments
  // this is argv's closing null.
  input_path = argv[next_arg_index];
  if (input_path == nullptr) {
    // With -h or -v alone the run did what was asked, so it ends with 0; otherwise the usage is
    // printed and the status is 1.
    if (info_printed) end_run(0);
    print_usage_and_exit();
  }
  if (output_path == nullptr) output_path = default_output_path(input_path);

  run_image = load_input(input_path);
  write_module(*run_image, output_path, export_requests, export_count, alignment_overrides);
  return 0;
}
