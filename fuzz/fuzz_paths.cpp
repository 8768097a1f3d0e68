// Fuzz target: the path utilities in both styles.
//
// Input: byte 0 chooses the style (bit 0) and the split of the rest into
// up to four texts for join_path (bits 1-2 give how many parts); the rest,
// up to its first NUL byte or split at NUL bytes, gives the texts.
//
// Checked for every text: normalize_path never lengthens; resolve_dots is at
// most two characters longer than what it was given and leaves its argument
// alone; join_path is no longer than its parts with separators;
// path_dir_part is no longer than its argument; last_component points into
// its argument, after every separator. Every text is measured with strlen
// inside an exactly sized block, so a missing terminator is an overrun the
// sanitizers see; the leak checker sees every new text that is not freed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kel/kel_path.h"

namespace {

using kel::PathStyle;

constexpr std::size_t kMaxParts = 4;

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_paths: %s\n", what);
  std::abort();
}

// A private, exactly sized copy, so that the sanitizers see any write past
// the text's own terminator.
char* copy_of(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

bool is_separator(char c, PathStyle style) {
  return style == PathStyle::posix ? c == '/' : (c == '\\' || c == '/' || c == ':');
}

void check_one(const std::string& text, PathStyle style) {
  // normalize_path works in place and never lengthens.
  char* normal = copy_of(text);
  char* result = kel::normalize_path(normal, style);
  check(result == normal, "normalize_path returns its argument");
  const std::size_t normal_length = std::strlen(normal);
  check(normal_length <= text.size(), "normalize_path lengthened the text");

  // resolve_dots leaves its argument alone and gains at most two characters.
  char* resolved = kel::resolve_dots(normal, style);
  check(resolved != nullptr && resolved != normal, "resolve_dots returns a new text");
  check(std::strlen(resolved) <= normal_length + 2, "resolve_dots gained more than two");
  check(std::strlen(normal) == normal_length, "resolve_dots changed its argument");
  std::free(resolved);

  // resolve_dots of the raw text, too (the installation discovery hands it
  // joined texts that need not be normal).
  char* raw = copy_of(text);
  char* raw_resolved = kel::resolve_dots(raw, style);
  check(std::strlen(raw_resolved) <= text.size() + 2, "resolve_dots gained more than two");
  std::free(raw_resolved);
  std::free(raw);

  // last_component lies in the text and no separator follows it.
  const char* last = kel::last_component(normal, style);
  check(last >= normal && last <= normal + normal_length, "last_component outside the text");
  for (const char* p = last; *p != '\0'; ++p)
    check(!is_separator(*p, style), "separator after last_component");

  // path_dir_part is normal and no longer than the text.
  char* dir = kel::path_dir_part(text.c_str(), style);
  const std::size_t dir_length = std::strlen(dir);
  check(dir_length <= text.size(), "path_dir_part longer than the text");
  std::free(dir);

  std::free(normal);
}

void check_join(const std::vector<std::string>& parts, PathStyle style) {
  const char* p[kMaxParts] = {};
  std::size_t total = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    p[i] = parts[i].c_str();
    total += parts[i].size() + 1;
  }
  char* joined = nullptr;
  switch (parts.size()) {
    case 1:
      joined = kel::join_path({p[0]}, style);
      break;
    case 2:
      joined = kel::join_path({p[0], p[1]}, style);
      break;
    case 3:
      joined = kel::join_path({p[0], p[1], p[2]}, style);
      break;
    default:
      joined = kel::join_path({p[0], p[1], p[2], p[3]}, style);
      break;
  }
  check(joined != nullptr, "join_path gave nothing");
  check(std::strlen(joined) <= total, "join_path longer than its parts and separators");
  std::free(joined);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const PathStyle style = (data[0] & 1) ? PathStyle::windows : PathStyle::posix;
  const std::size_t wanted_parts = ((data[0] >> 1) & 3) + 1;

  // The texts: the rest split at NUL bytes.
  std::vector<std::string> parts;
  std::string current;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      parts.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  parts.push_back(current);

  for (const std::string& text : parts) check_one(text, style);
  for (std::size_t start = 0; start < parts.size(); start += wanted_parts) {
    const std::size_t end =
        start + wanted_parts < parts.size() ? start + wanted_parts : parts.size();
    check_join(std::vector<std::string>(parts.begin() + static_cast<std::ptrdiff_t>(start),
                                        parts.begin() + static_cast<std::ptrdiff_t>(end)),
               style);
  }
  return 0;
}
