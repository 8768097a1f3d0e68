// Path texts in two styles, and the growable text buffer that assembles them.
//
// Windows style: "\" separates components ("/" is accepted and rewritten),
// a path may start with a drive letter and ":", a leading "\\" names a
// network path, and the "\\d\", "\dev\fs\d\" and "\cygdrive\d\" forms are
// rewritten to the drive form "d:\".
//
// POSIX style: "/" is the only separator; "\" and ":" are ordinary name
// characters; there are no drives and no prefixes to rewrite. A leading "//"
// is collapsed like any other run of separators: Linux treats it as the root.

#include "kel/kel_path.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kel/except.h"
#include "kel/kel_list.h"

namespace kel {
namespace {

constexpr std::uint32_t kDefaultChunk = 256;

bool is_letter(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

unsigned char upper(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

char separator(PathStyle style) {
  return style == PathStyle::windows ? '\\' : '/';
}

bool is_separator(char ch, PathStyle style) {
  return style == PathStyle::windows ? (ch == '\\' || ch == '/') : ch == '/';
}

// Windows style: every "/" becomes "\".
void unify_separators(char* path) {
  for (char* p = path; *p; ++p) {
    if (*p == '/') *p = '\\';
  }
}

// Reduces every run of separators to one; in Windows style a run at the very
// start is kept as two, so that a network path keeps its leading "\\".
void collapse_separators(char* path, PathStyle style) {
  const char sep = separator(style);
  char* out = path;
  const char* in = path;
  while (*in) {
    if (*in != sep) {
      *out++ = *in++;
      continue;
    }
    const char* run = in;
    while (*in == sep) ++in;
    const bool leading = run == path;
    *out++ = sep;
    if (leading && style == PathStyle::windows && in - run >= 2) *out++ = sep;
  }
  *out = '\0';
}

// "<prefix><letter>" followed by "\" or the end, at the start of `path`:
// rewritten to "<letter>:" and the rest. Returns true when it applied.
bool rewrite_drive_prefix(char* path, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  if (compare_nocase(path, prefix, n) != 0) return false;
  if (!is_letter(path[n])) return false;
  if (path[n + 1] != '\\' && path[n + 1] != '\0') return false;
  path[0] = path[n];
  path[1] = ':';
  std::memmove(path + 2, path + n + 1, std::strlen(path + n + 1) + 1);
  return true;
}

bool is_text(const TextListNode* node, const char* text) {
  return std::strcmp(node->text, text) == 0;
}

TextListNode* as_text_node(ListNode* node) {
  return reinterpret_cast<TextListNode*>(node);
}

// Grows `buffer` to `chunks` whole chunks; the record and its text are freed
// before the out-of-memory stop.
void buffer_grow(StringBuffer* buffer, std::uint64_t chunks) {
  if (chunks == 0) chunks = 1;
  const std::uint64_t bytes = chunks * buffer->chunk_size;
  void* grown =
      bytes <= UINT32_MAX ? std::realloc(buffer->chars, static_cast<std::size_t>(bytes)) : nullptr;
  if (!grown) {
    std::free(buffer->chars);
    std::free(buffer);
    oom_handler();
  }
  buffer->chars = static_cast<char*>(grown);
  buffer->chunk_count = static_cast<std::uint32_t>(chunks);
  buffer->max_chars = static_cast<std::uint32_t>(bytes - 1);
}

}  // namespace

int compare_nocase(const char* text, const char* prefix, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char a = upper(text[i]);
    const unsigned char b = upper(prefix[i]);
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return 0;
  }
  return 0;
}

StringBuffer* buffer_create(std::uint32_t size) {
  if (size == 0) size = kDefaultChunk;
  auto* buffer = static_cast<StringBuffer*>(std::calloc(1, sizeof(StringBuffer)));
  if (!buffer) oom_handler();
  buffer->chars = static_cast<char*>(std::malloc(size));
  if (!buffer->chars) {
    std::free(buffer);
    oom_handler();
  }
  buffer->chars[0] = '\0';
  buffer->char_count = 0;
  buffer->chunk_size = size;
  buffer->chunk_count = 1;
  buffer->max_chars = size - 1;
  return buffer;
}

void buffer_append_char(StringBuffer* buffer, char ch) {
  if (ch == '\0') return;
  if (buffer->char_count == buffer->max_chars)
    buffer_grow(buffer, std::uint64_t{buffer->chunk_count} + 1);
  buffer->chars[buffer->char_count++] = ch;
  buffer->chars[buffer->char_count] = '\0';
}

void buffer_append_text(StringBuffer* buffer, const char* text) {
  if (!text || !*text) return;
  const std::size_t length = std::strlen(text);
  const std::uint64_t total = std::uint64_t{buffer->char_count} + length;
  if (total > buffer->max_chars) buffer_grow(buffer, total / buffer->chunk_size + 1);
  std::memcpy(buffer->chars + buffer->char_count, text, length + 1);
  buffer->char_count = static_cast<std::uint32_t>(total);
}

void buffer_free(StringBuffer* buffer) {
  if (!buffer) return;
  std::free(buffer->chars);
  std::free(buffer);
}

char* normalize_path(char* path, PathStyle style) {
  if (!path) return nullptr;
  const char sep = separator(style);
  if (style == PathStyle::windows) {
    unify_separators(path);
    // "\\d" or "\\d\..." names drive d.
    if (path[0] == '\\' && path[1] == '\\' && is_letter(path[2]) &&
        (path[3] == '\\' || path[3] == '\0')) {
      path[0] = path[2];
      path[1] = ':';
      path[2] = '\\';
    }
  }
  collapse_separators(path, style);
  const std::size_t length = std::strlen(path);
  if (length >= 2 && path[length - 1] == sep) {
    const bool drive_root =
        style == PathStyle::windows && length == 3 && is_letter(path[0]) && path[1] == ':';
    if (!drive_root) path[length - 1] = '\0';
  }
  if (style == PathStyle::windows) {
    if (!rewrite_drive_prefix(path, "\\dev\\fs\\")) rewrite_drive_prefix(path, "\\cygdrive\\");
  }
  return path;
}

char* resolve_dots(const char* path, PathStyle style) {
  if (!path) return nullptr;
  bool has_separator = false;
  for (const char* p = path; *p; ++p) has_separator = has_separator || is_separator(*p, style);
  if (!has_separator) return dup_text(path);

  const char sep = separator(style);
  char* work = dup_text(path);
  if (style == PathStyle::windows) unify_separators(work);

  char* rest = work;
  char drive = '\0';
  if (style == PathStyle::windows && is_letter(rest[0]) && rest[1] == ':') {
    drive = rest[0];
    rest += 2;
  }
  ListHeader parts;
  list_init(&parts);
  const bool absolute = *rest == sep;
  if (absolute) {
    ++rest;
  } else {
    text_list_add(&parts, ".", nullptr);
  }
  while (*rest) {
    char* end = std::strchr(rest, sep);
    if (end) *end = '\0';
    if (*rest) text_list_add(&parts, rest, nullptr);
    if (!end) break;
    rest = end + 1;
  }

  for (ListNode* link = parts.head; link->succ;) {
    ListNode* next = link->succ;
    TextListNode* part = as_text_node(link);
    const bool first = parts.head == link;
    if (is_text(part, ".")) {
      if (!(first && !absolute)) text_list_remove(&parts, part);
    } else if (is_text(part, "..")) {
      if (first) {
        if (absolute) text_list_remove(&parts, part);
      } else {
        TextListNode* before = as_text_node(link->pred);
        if (is_text(before, ".")) {
          text_list_remove(&parts, before);
        } else if (!is_text(before, "..")) {
          text_list_remove(&parts, before);
          text_list_remove(&parts, part);
        }
      }
    }
    link = next;
  }

  StringBuffer* rebuilt = buffer_create(0);
  if (drive) {
    buffer_append_char(rebuilt, drive);
    buffer_append_char(rebuilt, ':');
  }
  if (absolute) buffer_append_char(rebuilt, sep);
  while (parts.head->succ) {
    TextListNode* part = as_text_node(parts.head);
    buffer_append_text(rebuilt, part->text);
    text_list_remove(&parts, part);
    if (parts.head->succ) buffer_append_char(rebuilt, sep);
  }
  char* result = dup_text(rebuilt->chars);
  buffer_free(rebuilt);
  std::free(work);
  return result;
}

char* join_path(std::initializer_list<const char*> parts, PathStyle style) {
  const char sep = separator(style);
  StringBuffer* joined = buffer_create(0);
  bool first = true;
  for (const char* part : parts) {
    if (!first && joined->char_count > 0) {
      const char last = joined->chars[joined->char_count - 1];
      if (style == PathStyle::posix || last != ':') buffer_append_char(joined, sep);
    }
    buffer_append_text(joined, part);
    first = false;
  }
  char* result = dup_text(joined->chars);
  buffer_free(joined);
  return normalize_path(result, style);
}

const char* last_component(const char* path, PathStyle style) {
  if (!path) return nullptr;
  const char* start = path;
  for (const char* p = path; *p; ++p) {
    const bool ends_component = style == PathStyle::windows ? (*p == '\\' || *p == ':') : *p == '/';
    if (ends_component) start = p + 1;
  }
  return start;
}

char* path_dir_part(const char* path, PathStyle style) {
  if (!path) return nullptr;
  char* copy = dup_text(path);
  char* component = const_cast<char*>(last_component(copy, style));
  if (*component) *component = '\0';
  return normalize_path(copy, style);
}

}  // namespace kel
