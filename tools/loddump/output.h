// loddump's two forms of output: tables for people, one JSON object per
// module for scripts.
#pragma once

#include <cstdio>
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

// `shown_name` heads the output; `given_name` is the name as given ("-" for
// standard input), which the JSON object carries.
void print_text(std::FILE* out, const std::string& shown_name,
                const module_reader::ModuleFile& module, const DumpRequest& request);
// `problems` is null when the rules were not checked.
void print_json(std::FILE* out, const std::string& given_name,
                const module_reader::ModuleFile& module, const DumpRequest& request,
                const std::vector<std::string>* problems);

// "0x0000002a": every offset and relocation word in the tables.
std::string hex32(std::uint64_t value);

}  // namespace loddump
