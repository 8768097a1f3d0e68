// How two modules differ, area by area: the header, the section table, the
// contents of each section, the relocation table and the export table.
#pragma once

#include <cstddef>
#include <cstdio>

#include "format/module_reader.h"

namespace loddump {

// Prints one line per difference to `out` as it is found, each "what: old
// -> new" or "what: only in the first/second module", and returns how many;
// none when the files hold the same bytes. With `out` null the lines are
// only counted.
std::size_t diff_modules(const module_reader::ModuleFile& first,
                         const module_reader::ModuleFile& second, std::FILE* out);

}  // namespace loddump
