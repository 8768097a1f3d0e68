// The note of an export request (-e) that names no symbol: the nearest
// name that could be exported.
#pragma once

#include <cstddef>
#include <string_view>

namespace lodmake {

struct ElfReader;
struct InputImage;

// The longest requested name that is compared with the symbols; a longer
// one gets no suggestion. Each comparison costs at most a few cells per
// character of this length, whatever the symbols' names.
constexpr std::size_t kLongestComparedName = 64;

// The edit distance of `a` and `b` (insertions, deletions, substitutions
// and swaps of neighbours, one each) when it is at most `limit`; limit + 1
// when it is more. Only the cells within `limit` of the diagonal are
// computed.
std::size_t bounded_edit_distance(std::string_view a, std::string_view b, std::size_t limit);

// After "lm0014" for `name`: "did you mean NAME?" with the global function
// or object of the input's symbol table whose name is nearest, when one is
// near enough: the same name in other letter case first, else the smallest
// edit distance, the first in the table on a tie. One pass over the
// symbols, read through the open reader.
void note_nearest_symbol(const ElfReader& reader, const InputImage& image, const char* name);

}  // namespace lodmake
