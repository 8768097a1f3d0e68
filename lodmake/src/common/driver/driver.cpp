#include "common/driver/driver.h"

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "common/exports/exports.h"
#include "common/input/input_image.h"
#include "common/input/input_loader.h"
#include "common/output/output_file.h"
#include "common/requests/requests.h"
#include "common/run/alloc.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"
#include "common/writer/module_writer.h"
#include "kel/discrete.h"
#include "kel/kel_text.h"
#include "lodmake_version.h"

namespace lodmake {

namespace {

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
const char* default_output_path(Run& run, const char* input) {
  const std::size_t length = std::strlen(input);
  char* name = static_cast<char*>(alloc_zeroed(run, length + 5));
  std::snprintf(name, length + 5, "%s.dyn", input);
  return name;
}

// Says so when arguments follow the input name: the scan stops at the input,
// so options placed after it (in.elf -o out.mod) never take effect.
void note_unexamined_arguments(char** rest, const char* input) {
  int count = 0;
  while (rest[count] != nullptr) ++count;
  if (count == 0) return;
  note(
      "%d argument%s after the input file %s %s not examined, beginning with '%s'; options go "
      "before the input file",
      count, count == 1 ? "" : "s", input, count == 1 ? "is" : "are", rest[0]);
}

// The short option of each long name that users try, with what it does.
struct LongOptionHint {
  const char* name;
  const char* short_form;
};

constexpr LongOptionHint kLongOptionHints[] = {
    {"output", "-o FILE gives the output name"},
    {"help", "-h lists the options"},
    {"version", "-v prints the version"},
    {"export", "-e SYM exports a symbol"},
    {"align", "-a NAME=NUMBER sets a section's alignment"},
    {"alignment", "-a NAME=NUMBER sets a section's alignment"},
    {"remarks", "-r emits remarks"},
    {"lite", "-l asks for the lite format"},
    {"suppress", "-S ERRNUM suppresses a diagnostic"},
    {"remark", "-R ERRNUM makes a diagnostic a remark"},
    {"warning", "-W ERRNUM makes a diagnostic a warning"},
    {"error", "-E ERRNUM makes a diagnostic an error"},
};

// After "Option character '-' not accepted": what the user meant by a long
// option or a lone "--".
void note_long_option(const char* arg) {
  const char* name = arg + 2;
  if (*name == '\0') {
    note(
        "'--' does not end the options: they end at the first argument that does not begin "
        "with '-', which names the input file");
    return;
  }
  const std::size_t length = std::strcspn(name, "=");
  for (const LongOptionHint& hint : kLongOptionHints) {
    if (std::strlen(hint.name) == length && std::strncmp(hint.name, name, length) == 0) {
      note("long options are not read: %s", hint.short_form);
      return;
    }
  }
  note("long options are not read: -h lists the options, each a single letter");
}

// The word for the parameter of an option letter, as the usage text has it.
const char* parameter_word(char letter) {
  switch (letter) {
    case 'a':
      return "NAME=NUMBER";
    case 'e':
      return "SYM";
    case 'o':
      return "FILE";
    default:
      return "ERRNUM";
  }
}

// After "Option character 'r' does not accept param 'v'" when the rest of
// the argument is more option letters (-rv): how the options are given one
// by one. Nothing when it is not (-h2).
void note_grouped_options(const char* arg, const char* options) {
  std::string apart = std::string("-") + arg[1];
  for (const char* c = arg + 2; *c != '\0'; ++c) {
    const char* found = *c != ':' ? std::strchr(options, *c) : nullptr;
    if (found == nullptr) return;
    apart += std::string(" -") + *c;
    if (found[1] == ':') {
      // A letter with a parameter takes the rest as it, as -ofile does.
      apart += c[1] != '\0' ? std::string(c + 1) : std::string(" ") + parameter_word(*c);
      break;
    }
  }
  note("give options one at a time: %s", apart.c_str());
}

}  // namespace

int scan_command_line(Run& run, char** argv, Options& options, Requests& requests) {
  // Room for the export requests at once: a command line can hold tens of
  // thousands of them.
  std::size_t export_options = 0;
  for (char** arg = argv; *arg != nullptr; ++arg) {
    if ((*arg)[0] == '-' && (*arg)[1] == 'e') ++export_options;
  }
  if (!requests.exports.reserve(export_options)) error_fatal<Diag::OutOfMemory>(run);
  Scanner scanner;
  const char*& option_arg = scanner.option_arg;
  for (int letter; (letter = scan_option(scanner, argv, kOptionString)) != kEndOfOptions;) {
    switch (letter) {
      case 'a':
        add_alignment_override(run, requests, option_arg);
        break;
      case 'e':
        add_export_request(run, requests, option_arg);
        break;
      case 'h':
        if (!options.info_printed) {
          print_usage();
          options.info_printed = true;
        }
        break;
      case 'l':
        error_fatal<Diag::LiteFormatUnavailable>(run);
      case 'o':
        options.output_path = option_arg;
        break;
      case 'r':
        error_set_remarks(run, true);
        break;
      case 't':
        ++options.trace_level;
        break;
      case 'v':
        print_version(options);
        break;
      case 'S':
        error_set_severity(run, option_arg, Suppressed);
        break;
      case 'R':
        error_set_severity(run, option_arg, Remark);
        break;
      case 'W':
        error_set_severity(run, option_arg, Warning);
        break;
      case 'E':
        error_set_severity(run, option_arg, Error);
        break;
      case '!':
        error_list(run);
        break;
      default:
        break;  // '?' and ':' : the scanner has said why
    }
  }
  return scanner.next_arg_index;
}

int scan_option(Scanner& scanner, char** argv, const char* options) {
  int& next_arg_index = scanner.next_arg_index;
  const char*& option_arg = scanner.option_arg;
  const char* arg = argv[next_arg_index];
  if (arg == nullptr || arg[0] != '-' || arg[1] == '\0') return kEndOfOptions;
  ++next_arg_index;

  const char letter = arg[1];
  const char* rest = arg + 2;
  // The letter and the rest as these messages show them: a control byte
  // of the argument cannot reach the terminal. Made only for a message, not
  // for each option that is read.
  const auto shown_letter = [&letter] { return kel::shown(std::string_view(&letter, 1)); };
  const char* found = std::strchr(options, letter);
  if (found == nullptr) {
    std::fprintf(stderr, "Option character '%s' not accepted\n", shown_letter().c_str());
    if (letter == '-') note_long_option(arg);
    return '?';
  }
  if (found[1] != ':') {
    if (*rest != '\0') {
      std::fprintf(stderr, "Option character '%s' does not accept param '%s'\n",
                   shown_letter().c_str(), kel::shown(rest).c_str());
      note_grouped_options(arg, options);
      return '?';
    }
    return letter;
  }
  if (*rest != '\0') {
    option_arg = rest;
    return letter;
  }
  const char* next = argv[next_arg_index];
  if (next != nullptr && next[0] != '-') {
    option_arg = next;
    ++next_arg_index;
    return letter;
  }
  std::fprintf(stderr, "Expected parameter for option '%s'\n", shown_letter().c_str());
  return '?';
}

void print_usage() {
  for (const char* line : kUsageLines) std::fprintf(stderr, "%s\n", line);
}

void print_usage_and_exit(Run& run, Options& options) {
  if (!options.info_printed) print_usage();
  options.info_printed = true;
  end_run(run, 1);
}

void print_version(Options& options) {
  std::fprintf(stderr, "%s\n", kToolName);
  std::fprintf(stderr, "Version %s\n", kToolVersion);
  std::fprintf(stderr, "%s\n", kLegalNotice);
  options.info_printed = true;
}

namespace {

// The file names once the options are read: the input's at `input_index`
// (without one the run ends, after the usage text unless -h or -v printed
// something), the output's (the input's with ".dyn" unless -o gave one),
// a note for the arguments after the input's, and whether the "Exporting"
// lines must go to standard error because the module goes to standard
// output.
void settle_file_names(Run& run, char** argv, int input_index, Options& options) {
  options.input_path = argv[input_index];
  if (options.input_path == nullptr) {
    if (options.info_printed) end_run(run, 0);
    print_usage_and_exit(run, options);
  }
  if (options.output_path == nullptr) {
    options.output_path = default_output_path(run, options.input_path);
  }
  note_unexamined_arguments(argv + input_index + 1, options.input_path);
  options.exports_on_stderr = OutputFile::same_file_or_pipe(options.output_path, STDOUT_FILENO);
}

// The stages of a run in order, one a line, from the command line to the
// written module.
int run_stages(Run& run, char** argv) {
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  Options options;
  Requests requests;
  const int input_index = scan_command_line(run, argv, options, requests);
  settle_file_names(run, argv, input_index, options);
  // The input stays open until the module is written: the exports' names
  // are read through the reader, and the relocations converted from the
  // tables it holds, in place in its mapping.
  const MappedInputGuard guard(run, options.input_path);
  Input input;
  InputImage& image = load_input(run, input, options.input_path);
  ModuleOutput output(run, input, options);
  ExportTable exports(requests.exports);
  if (!requests.exports.empty()) {
    // The contents go into the file while the requests are resolved.
    output.start_contents(image, requests);
    exports = resolve_exports(run, input.reader, image, requests.exports,
                              options.exports_on_stderr ? stderr : stdout);
    append_export_sections(run, image);
  }
  write_module(run, input, options, requests, exports, output);
  close_input(input);
  return 0;
}

}  // namespace

int run_conversion(Run& run, char** argv) {
  // Memory that runs out in a standard container ends the run as any other
  // shortage does, after the stages' own cleanup has run.
  try {
    return run_stages(run, argv);
  } catch (const std::bad_alloc&) {
    error_fatal<Diag::OutOfMemory>(run);
  }
}

int lodmake_main(int /*argc*/, char** argv) {
  Run run;
  // The support library's failure messages get their notes in the tool's
  // form.
  kel::set_note_writer([](const char* text) { note("%s", text); });
  return run_conversion(run, argv);
}

}  // namespace lodmake
