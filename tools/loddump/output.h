// loddump's two forms of output: tables for people, one JSON document for
// scripts.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "module_view.h"

namespace loddump {

// The parts of the text output a run shows, and the selections that apply
// to both forms.
struct DumpRequest {
  bool header = true;
  bool sections = true;
  bool relocs = true;
  bool exports = true;
  bool summary = false;
  std::vector<std::string> hex_dumps;  // section selectors, in command-line order
  module_view::Filter filter;
};

// `shown_name` heads the output.
void print_text(std::FILE* out, const std::string& shown_name,
                const module_reader::ModuleFile& module, const DumpRequest& request);

// Runs the rule checks, giving each broken rule's message to the sink.
using ProblemSink = std::function<void(const std::string&)>;
using CheckRun = std::function<void(const ProblemSink&)>;

// The --json document: one array with an element per file, in the order the
// files are given, printed as each file is read, each record as it is read.
// A module's element describes it; a file that cannot be read or is no
// module gets an element with its name and the problem.
class JsonListing {
 public:
  explicit JsonListing(std::FILE* out);
  JsonListing(const JsonListing&) = delete;
  JsonListing& operator=(const JsonListing&) = delete;
  // `given_name` is the name as given ("-" for standard input); `check`
  // gives the problems, and is null when the rules are not checked.
  void module(const std::string& given_name, const module_reader::ModuleFile& module,
              const DumpRequest& request, const CheckRun* check);
  void failure(const std::string& given_name, const std::string& problem);
  // Ends the element that module() left when a read failed partway with
  // `problem` as its "error"; or, when none is open, writes failure().
  void end_with_error(const std::string& given_name, const std::string& problem);
  // Ends the array.
  void close();

 private:
  void start_element();
  void end_element();

  std::FILE* out_;
  bool empty_ = true;
  bool element_open_ = false;  // begun by module(), not ended
};

// "0x0000002a": every offset and relocation word in the tables.
std::string hex32(std::uint64_t value);

}  // namespace loddump
