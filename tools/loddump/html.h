// loddump --html: a module as a picture. One self-contained HTML document
// (inline SVG and CSS, nothing fetched, no script) on the output stream:
// the file drawn to scale, the load image, where the relocations patch each
// section and where the exports lie; or, for two modules, the size change of
// every section and area.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "format/module_reader.h"

namespace loddump {

// `shown_name` heads the document; `problems` are the broken rules, listed
// in it (empty when the rules were not checked or all are kept).
void print_html(std::FILE* out, const std::string& shown_name,
                const module_reader::ModuleFile& module, const std::vector<std::string>& problems);

// The size of every section and area of `first` beside that of `second`,
// sections matched by name.
void print_html_diff(std::FILE* out, const std::string& first_name,
                     const module_reader::ModuleFile& first, const std::string& second_name,
                     const module_reader::ModuleFile& second);

}  // namespace loddump
