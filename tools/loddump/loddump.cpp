// loddump: shows module files (header, section table, relocation table,
// export table, a summary of the file's areas, hex dumps of sections),
// checks them against the rules of the format, and compares two modules.
//
// Exit status: 0 for well-formed modules, 1 when a rule is broken, 2 when
// a file cannot be read, a requested section is missing or the command line
// is wrong. With --diff: 0 same, 1 different, 2 trouble (a file that cannot
// be read, is no module or breaks a rule).
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include "kel/discrete.h"
#endif

#include "diff.h"
#include "format/module_reader.h"
#include "html.h"
#include "input_source.h"
#include "kel/kel_text.h"
#include "lodmake_version.h"
#include "module_view.h"
#include "output.h"

namespace {

using loddump::DumpRequest;
using module_reader::ModuleFile;

constexpr int kExitClean = 0;
constexpr int kExitBroken = 1;
constexpr int kExitTrouble = 2;

constexpr char kStandardInput[] = "-";

const char kHelp[] =
    "Usage: loddump [OPTION]... FILE...\n"
    "       loddump --diff FILE1 FILE2\n"
    "Show the header, the section table, the relocation table and the export\n"
    "table of each module file, then check that the file keeps the rules of the\n"
    "module format. Each relocation's kind is described from the relocation\n"
    "tables of the module's family. FILE - reads standard input.\n"
    "\n"
    "What to show (without any of these: header, sections, relocations, exports):\n"
    "  -H, --header             the header\n"
    "  -S, --sections           the section table\n"
    "  -r, --relocs             the relocation table\n"
    "  -e, --exports            the export table: names, sections, values\n"
    "  -s, --summary            bytes by area, relocations by kind and by section\n"
    "  -x, --hex-dump=SECTION   the contents of SECTION (a name or an ordinal) in\n"
    "                           hexadecimal, unit by unit; may be repeated\n"
    "Which entries to show:\n"
    "  -j, --section=SECTION    only this section, the relocations that patch it\n"
    "                           and the exports defined in it; may be repeated\n"
    "  -k, --kind=N             only relocations of kind N; may be repeated\n"
    "Other:\n"
    "  --json                   print one JSON array, an element per file, instead\n"
    "                           of tables\n"
    "  --html                   draw one FILE (or, with --diff, the size changes\n"
    "                           of the two) as one HTML document with inline SVG\n"
    "  --no-check               only show the contents, do not check the rules\n"
    "  --diff                   say how FILE2 differs from FILE1\n"
    "  -V, --version            print the version and exit\n"
    "  -h, --help               print this text and exit\n"
    "Short options may be grouped: -HS is -H -S, -Sj.text is -S -j .text.\n"
    "\n"
    "Every broken rule is reported on standard error as \"loddump: FILE: message\".\n"
    "Exit status: 0 for well-formed modules, 1 when a rule is broken, 2 when a\n"
    "file cannot be read, a section to dump or select is missing or the command\n"
    "line is wrong. With --diff: 0 when the modules are the same, 1 when they\n"
    "differ, 2 when a file cannot be read, is not a module or breaks a rule.\n";

struct Options {
  DumpRequest request;
  bool json = false;
  bool html = false;
  bool check = true;
  bool diff = false;
  std::vector<std::string> files;
};

std::string shown_name(const std::string& path) {
  return path == kStandardInput ? "(standard input)" : kel::shown(path);
}

void report(const std::string& path, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "loddump: %s: %s\n", shown_name(path).c_str(), message.c_str());
}

// The one line for a file that does not begin with the module magic, with
// what it seems to be instead; nothing when it does, or when it is shorter
// than a header (the checks say so in one line).
std::optional<std::string> foreign_file(const module_reader::ByteSource& source) {
  if (source.size() < kHeaderSize) return std::nullopt;
  std::array<std::uint8_t, 4> magic{};
  source.read(0, magic);
  if (std::equal(kModuleMagic, kModuleMagic + sizeof kModuleMagic, magic.begin())) {
    return std::nullopt;
  }
  std::string shown;
  for (std::size_t i = 0; i < sizeof kModuleMagic; ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%s0x%02x", i == 0 ? "" : " ", magic[i]);
    shown += hex;
  }
  std::string line = "not a module file: it begins with " + shown + ", not \"bFLT\"";
  static constexpr std::uint8_t kElfMagic[] = {0x7f, 'E', 'L', 'F'};
  if (std::equal(kElfMagic, kElfMagic + sizeof kElfMagic, magic.begin())) {
    line += "; this is an ELF file: convert it with lodmake first";
  }
  return line;
}

// The selectors among `selectors` that name no section of the module.
std::vector<std::string> unmatched(const ModuleFile& module,
                                   const std::vector<std::string>& selectors) {
  std::vector<std::string> out;
  for (const std::string& selector : selectors) {
    const bool found =
        std::any_of(module.sections.begin(), module.sections.end(),
                    [&](const auto& s) { return module_view::section_matches(s, selector); });
    if (!found) out.push_back(selector);
  }
  return out;
}

// Shows one file: as tables, or as an element of `json` when it is given.
// The rows are printed as they are read; the rules are checked after them,
// so that their messages follow the output as they always have.
int show_file(const std::string& path, const Options& options, loddump::JsonListing* json,
              bool& json_done) {
  // A file that cannot be shown: its one line, and its element in the JSON.
  auto refuse = [&](const std::string& problem, int status) {
    report(path, problem);
    if (json) json->failure(path, problem);
    return status;
  };
  std::string failure;
  const auto source = loddump::InputSource::open(path, failure);
  if (!source) return refuse(failure, kExitTrouble);
  if (const auto foreign = foreign_file(*source)) return refuse(*foreign, kExitBroken);

  const ModuleFile module = module_reader::parse_module(*source);
  if (!module.header_complete) {
    std::string first;
    module_reader::check_module(module, [&](const std::string& p) {
      if (first.empty()) first = p;
    });
    return refuse(first, kExitBroken);
  }

  if (json) {
    const loddump::CheckRun check = [&](const loddump::ProblemSink& sink) {
      module_reader::check_module(module, sink);
    };
    json->module(path, module, options.request, options.check ? &check : nullptr);
    json_done = true;
  } else if (options.html) {
    // The picture lists the first problems; every one goes to standard
    // error below.
    constexpr std::size_t kProblemsShown = 100;
    std::vector<std::string> problems;
    if (options.check) {
      module_reader::check_module(module, [&](const std::string& p) {
        if (problems.size() < kProblemsShown) problems.push_back(p);
      });
    }
    loddump::print_html(stdout, shown_name(path), module, problems);
  } else {
    loddump::print_text(stdout, shown_name(path), module, options.request);
  }
  int status = kExitClean;
  for (const std::string& selector : unmatched(module, options.request.hex_dumps)) {
    report(path, "no section " + kel::shown(selector) + " to dump");
    status = kExitTrouble;
  }
  for (const std::string& selector : unmatched(module, options.request.filter.sections)) {
    report(path, "no section " + kel::shown(selector) + " to select (-j)");
    status = kExitTrouble;
  }
  if (options.check) {
    const std::size_t problems =
        module_reader::check_module(module, [&](const std::string& p) { report(path, p); });
    if (problems != 0) status = std::max(status, kExitBroken);
  }
  return status;
}

// Shows one file; a read that fails partway (the file cut short while it is
// read) ends what was shown of it with the message, and the JSON element
// with it as its "error", and the next file follows.
int dump_file(const std::string& path, const Options& options, loddump::JsonListing* json) {
  bool json_done = false;
  try {
    return show_file(path, options, json, json_done);
  } catch (const module_reader::ReadError& e) {
    report(path, e.what());
    if (json && !json_done) json->end_with_error(path, e.what());
    return kExitTrouble;
  }
}

// A module read for --diff, with the file it is read from.
struct DiffInput {
  std::unique_ptr<loddump::InputSource> source;
  ModuleFile module;
};

// Reads a module for --diff; nullopt (after a message) when it cannot be
// read or is no module. A module that breaks a rule of the format has each
// problem named and sets `broken`: what is compared may then not be what it
// seems (a table cut short reads as records missing).
std::optional<DiffInput> read_module(const std::string& path, bool& broken) {
  std::string failure;
  DiffInput input;
  input.source = loddump::InputSource::open(path, failure);
  if (!input.source) {
    report(path, failure);
    return std::nullopt;
  }
  if (const auto foreign = foreign_file(*input.source)) {
    report(path, *foreign);
    return std::nullopt;
  }
  input.module = module_reader::parse_module(*input.source);
  const std::size_t problems =
      module_reader::check_module(input.module, [&](const std::string& p) { report(path, p); });
  if (!input.module.header_complete) return std::nullopt;
  if (problems != 0) broken = true;
  return input;
}

// The differences are printed even when a module is broken; the status is
// then trouble, whatever they are.
int diff_files(const std::string& first_path, const std::string& second_path, bool html) {
  bool broken = false;
  const auto first = read_module(first_path, broken);
  const auto second = read_module(second_path, broken);
  if (!first || !second) return kExitTrouble;
  // The picture says how the sizes differ; the count alone decides the status.
  const std::size_t lines =
      loddump::diff_modules(first->module, second->module, html ? nullptr : stdout);
  if (html) {
    loddump::print_html_diff(stdout, shown_name(first_path), first->module, shown_name(second_path),
                             second->module);
  }
  if (broken) return kExitTrouble;
  return lines == 0 ? kExitClean : kExitBroken;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "loddump: %s\n", message.c_str());
  std::fprintf(stderr, "Usage: loddump [OPTION]... FILE... (--help for more)\n");
  return kExitTrouble;
}

std::optional<std::uint32_t> parse_kind(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || text[0] == '-' || value > 255) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// An option of the command line: its short and long spelling, whether it
// takes a value, and what it does.
struct OptionRow {
  char short_name;  // 0: none
  const char* long_name;
  bool takes_value;
  int id;
};

enum OptionId {
  kHeader,
  kSections,
  kRelocs,
  kExports,
  kSummary,
  kHexDump,
  kSection,
  kKind,
  kJson,
  kHtml,
  kNoCheck,
  kDiff,
  kVersion,
  kHelpOption
};

constexpr OptionRow kOptionRows[] = {
    {'H', "header", false, kHeader},   {'S', "sections", false, kSections},
    {'r', "relocs", false, kRelocs},   {'e', "exports", false, kExports},
    {'s', "summary", false, kSummary}, {'x', "hex-dump", true, kHexDump},
    {'j', "section", true, kSection},  {'k', "kind", true, kKind},
    {0, "json", false, kJson},         {0, "html", false, kHtml},
    {0, "no-check", false, kNoCheck},  {0, "diff", false, kDiff},
    {'V', "version", false, kVersion}, {'h', "help", false, kHelpOption},
};

const OptionRow* find_long(const std::string& name) {
  for (const OptionRow& o : kOptionRows) {
    if (name == o.long_name) return &o;
  }
  return nullptr;
}

const OptionRow* find_short(char name) {
  for (const OptionRow& o : kOptionRows) {
    if (o.short_name != 0 && o.short_name == name) return &o;
  }
  return nullptr;
}

// Applies one option; returns an exit status when the run ends here.
std::optional<int> apply(const OptionRow& option, const std::string& value, Options& options,
                         bool& parts_chosen) {
  DumpRequest& r = options.request;
  auto choose = [&](bool DumpRequest::*part) {
    if (!parts_chosen) {
      r.header = r.sections = r.relocs = r.exports = false;
      parts_chosen = true;
    }
    if (part != nullptr) r.*part = true;
  };
  switch (option.id) {
    case kHeader:
      choose(&DumpRequest::header);
      break;
    case kSections:
      choose(&DumpRequest::sections);
      break;
    case kRelocs:
      choose(&DumpRequest::relocs);
      break;
    case kExports:
      choose(&DumpRequest::exports);
      break;
    case kSummary:
      choose(&DumpRequest::summary);
      break;
    case kHexDump:
      choose(nullptr);
      r.hex_dumps.push_back(value);
      break;
    case kSection:
      r.filter.sections.push_back(value);
      break;
    case kKind: {
      const auto kind = parse_kind(value);
      if (!kind) return usage_error("--kind needs a kind from 0 to 255, not '" + value + "'");
      r.filter.kinds.push_back(*kind);
      break;
    }
    case kJson:
      options.json = true;
      break;
    case kHtml:
      options.html = true;
      break;
    case kNoCheck:
      options.check = false;
      break;
    case kDiff:
      options.diff = true;
      break;
    case kVersion:
      std::printf("loddump %s\n", LODMAKE_VERSION_TEXT);
      return kExitClean;
    case kHelpOption:
      std::fputs(kHelp, stdout);
      return kExitClean;
    default:
      break;
  }
  return std::nullopt;
}

int run(int argc, char** argv) {
#ifdef _WIN32
  // loddump loads no library itself, but code of the C++ runtime linked
  // into it can load a system DLL by name: such a name is looked for in the
  // system directory only.
  kel::restrict_library_search();
#endif
  Options options;
  bool parts_chosen = false;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_done || arg == kStandardInput || arg.empty() || arg[0] != '-') {
      options.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    const OptionRow* option = nullptr;
    std::optional<std::string> value;
    if (arg.rfind("--", 0) == 0) {
      const std::size_t eq = arg.find('=');
      option = find_long(arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2));
      if (!option) return usage_error("unknown option " + arg.substr(0, eq));
      if (eq != std::string::npos) {
        if (!option->takes_value)
          return usage_error("--" + std::string(option->long_name) + " takes no value");
        value = arg.substr(eq + 1);
      }
    } else {
      // A cluster of short options, as "-HS": each letter an option until
      // one that takes a value, which takes the rest of the word ("-x.text")
      // or else the next word.
      for (std::size_t at = 1; at < arg.size(); ++at) {
        option = find_short(arg[at]);
        if (!option) {
          return usage_error("unknown option -" + arg.substr(at, 1) +
                             (arg.size() > 2 ? " in " + arg : std::string()));
        }
        if (!option->takes_value) {
          if (const auto done = apply(*option, "", options, parts_chosen)) return *done;
          continue;
        }
        if (at + 1 < arg.size()) {
          value = arg.substr(at + 1);
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          return usage_error("-" + arg.substr(at, 1) + " needs a value");
        }
        if (const auto done = apply(*option, *value, options, parts_chosen)) return *done;
        break;
      }
      continue;
    }
    if (option->takes_value && !value) {
      if (i + 1 >= argc) return usage_error(arg + " needs a value");
      value = argv[++i];
    }
    if (const auto done = apply(*option, value.value_or(""), options, parts_chosen)) return *done;
  }

  if (options.html) {
    // The picture is of whole modules: what the text views show or select
    // has no place in it.
    if (options.json) return usage_error("--html and --json are two forms: give one");
    if (parts_chosen || options.request.filter.active()) {
      return usage_error("--html draws the whole module: no -H, -S, -r, -e, -s, -x, -j or -k");
    }
    if (!options.diff && options.files.size() != 1) return usage_error("--html draws one file");
  }
  if (options.diff) {
    if (options.json) return usage_error("--diff prints text only, not --json");
    if (options.files.size() != 2) return usage_error("--diff compares exactly two files");
    return diff_files(options.files[0], options.files[1], options.html);
  }
  if (options.files.empty()) return usage_error("no file given");

  int status = kExitClean;
  std::optional<loddump::JsonListing> json;
  if (options.json) json.emplace(stdout);
  for (std::size_t n = 0; n < options.files.size(); ++n) {
    if (n != 0 && !json) std::printf("\n");
    status = std::max(status, dump_file(options.files[n], options, json ? &*json : nullptr));
    std::fflush(stdout);
  }
  if (json) json->close();
  return status;
}

}  // namespace

// A run that cannot get the memory it needs, or whose file cannot be read
// any more, ends with a message and status 2, never by a signal.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("loddump: out of memory\n", stderr);
  } catch (const loddump::SourceReadError& e) {
    report(e.name(), e.what());
  } catch (const module_reader::ReadError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "loddump: %s\n", e.what());
  }
  return kExitTrouble;
}
