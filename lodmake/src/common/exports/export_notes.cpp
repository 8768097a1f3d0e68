#include "common/exports/export_notes.h"

#include <elf.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "common/elf/elf_records.h"
#include "common/input/input_image.h"
#include "common/input/input_loader.h"
#include "common/run/error_handling.h"

namespace lodmake {

namespace {

// The largest distance a suggestion may have, whatever the name's length.
constexpr std::size_t kFarthest = 3;

// How far a candidate may be from a name of `length` characters: one edit
// for every three characters, at least one, at most kFarthest.
constexpr std::size_t distance_allowed(std::size_t length) {
  return std::clamp<std::size_t>(length / 3, 1, kFarthest);
}

char folded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_but_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return folded(x) == folded(y); });
}

bool exportable(const SymbolEntry& symbol) {
  return symbol.binding() == STB_GLOBAL &&
         (symbol.type() == STT_FUNC || symbol.type() == STT_OBJECT) &&
         symbol.st_shndx != SHN_UNDEF && symbol.st_shndx < SHN_LORESERVE;
}

}  // namespace

std::size_t bounded_edit_distance(std::string_view a, std::string_view b, std::size_t limit) {
  const std::size_t beyond = limit + 1;
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > limit) return beyond;
  if (a.size() > kLongestComparedName + kFarthest || b.size() > kLongestComparedName + kFarthest) {
    return beyond;
  }
  // Three rows of the table (row i - 2, i - 1 and i, for the swaps), each
  // cell capped at `beyond`; cells outside the band stay `beyond`.
  constexpr std::size_t kRow = kLongestComparedName + kFarthest + 1;
  std::array<std::array<std::size_t, kRow>, 3> rows{};
  for (auto& row : rows) row.fill(beyond);
  for (std::size_t j = 0; j <= std::min(b.size(), limit); ++j) rows[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    auto& row = rows[i % 3];
    const auto& above = rows[(i + 2) % 3];
    const auto& two_above = rows[(i + 1) % 3];
    row.fill(beyond);
    const std::size_t first = i > limit ? i - limit : 0;
    const std::size_t last = std::min(b.size(), i + limit);
    std::size_t smallest = beyond;
    if (first == 0) row[0] = std::min(i, beyond);
    for (std::size_t j = std::max<std::size_t>(first, 1); j <= last; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      std::size_t d = std::min({above[j] + 1, row[j - 1] + 1, above[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d = std::min(d, two_above[j - 2] + 1);
      }
      row[j] = std::min(d, beyond);
      smallest = std::min(smallest, row[j]);
    }
    if (first == 0) smallest = std::min(smallest, row[0]);
    if (smallest > limit) return beyond;
  }
  return std::min(rows[a.size() % 3][b.size()], beyond);
}

void note_nearest_symbol(const ElfReader& reader, const InputImage& image, const char* name) {
  const std::size_t length = strnlen(name, kLongestComparedName + 1);
  if (length > kLongestComparedName) return;
  const InputSection* symtab = image.symtab;
  if (symtab == nullptr || !symtab->has_contents()) return;
  const std::string_view wanted(name, length);
  const std::size_t allowed = distance_allowed(length);

  const char* best = nullptr;
  // 0 for a name that differs in letter case only, else the distance.
  std::size_t best_rank = allowed + 1;
  const std::span<const std::uint8_t> symbols = symtab->bytes();
  const std::size_t count = symbols.size() / kSymbolSize;
  for (std::size_t i = 0; i < count && best_rank != 0; ++i) {
    const SymbolEntry symbol = read_symbol(symbols.data() + i * kSymbolSize);
    if (!exportable(symbol)) continue;
    const char* candidate = lookup_name(reader, symbol.st_name);
    if (candidate == nullptr || *candidate == '\0') continue;
    const std::string_view text(candidate,
                                strnlen(candidate, kLongestComparedName + kFarthest + 1));
    std::size_t rank = 0;
    if (!same_but_case(wanted, text)) {
      rank = bounded_edit_distance(wanted, text, std::min(allowed, best_rank - 1));
      // A name as short as the distance shares nothing with the request.
      if (rank == 0 || rank >= length) continue;
    }
    if (rank < best_rank) {
      best = candidate;
      best_rank = rank;
    }
  }
  if (best != nullptr) note("did you mean %s?", best);
}

}  // namespace lodmake
