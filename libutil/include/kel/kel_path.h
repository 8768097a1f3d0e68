// Path utilities and the growable text buffer used to assemble paths.
//
// Every operation exists for two path styles: the Windows style ("\"
// separators, drive letters, the "\dev\fs\" and "\cygdrive\" prefixes) and
// the native POSIX style ("/" separator, no drives, no prefix rewriting).
#pragma once

#include <cstdint>
#include <initializer_list>

namespace kel {

enum class PathStyle { windows, posix };

struct StringBuffer {
  char* chars;
  std::uint32_t char_count;
  std::uint32_t chunk_size;
  std::uint32_t chunk_count;
  std::uint32_t max_chars;
};

StringBuffer* buffer_create(std::uint32_t size);
void buffer_append_char(StringBuffer* buffer, char ch);
void buffer_append_text(StringBuffer* buffer, const char* text);
void buffer_free(StringBuffer* buffer);

// Rewrites `path` in place; the result is never longer.
char* normalize_path(char* path, PathStyle style = PathStyle::posix);
// Resolves "." and ".." components. Returns a new text (the caller frees it
// with std::free); the argument is left alone, so a relative path that gains
// its leading "./" never overruns it.
char* resolve_dots(const char* path, PathStyle style = PathStyle::posix);
// Joins the parts with the style's separator and normalises the result.
// Returns a new text (std::free).
char* join_path(std::initializer_list<const char*> parts, PathStyle style = PathStyle::posix);
// Position where the last component of `path` begins.
const char* last_component(const char* path, PathStyle style = PathStyle::posix);
// The directory part of `path`, normalised; a new text (std::free).
char* path_dir_part(const char* path, PathStyle style = PathStyle::posix);
int compare_nocase(const char* text, const char* prefix, std::size_t n);

}  // namespace kel
