// The note of a severity option (-S -R -W -E) whose argument names no entry
// of the catalogue: the two forms an entry is named by.
#pragma once

#include <string>

namespace lodmake {

// The note after "lm0051" for `text`: for the number of an entry given in
// another form ("54", "LM54"), that entry's two names; otherwise the range
// of names and where they are listed. It holds no text of the argument.
std::string entry_names_text(const char* text);

}  // namespace lodmake
