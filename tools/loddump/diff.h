// How two modules differ, area by area: the header, the section table, the
// contents of each section, the relocation table and the export table.
#pragma once

#include <string>
#include <vector>

#include "format/module_reader.h"

namespace loddump {

// One line per difference, each "what: old -> new" or "what: only in the
// first/second module"; empty when the files hold the same bytes.
std::vector<std::string> diff_modules(const module_reader::ModuleFile& first,
                                      const module_reader::ModuleFile& second);

}  // namespace loddump
