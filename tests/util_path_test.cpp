// Path utilities in both styles, and the growable text buffer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kel/kel_path.h"

namespace {

using kel::PathStyle;

// Tables of inputs and expected texts drive the path functions, and the style is an argument, so
// both sets of rules run in one build. normalize_path rewrites the caller's buffer, resolve_dots,
// join_path and path_dir_part return allocated text that the caller frees, and last_component
// points into its argument. Tests of the growable buffer follow at the end and compare its chunk
// count with the text length after appends.
constexpr PathStyle W = PathStyle::windows;
constexpr PathStyle P = PathStyle::posix;

struct TextCase {
  const char* input;
  const char* expected;
};

std::string normalized(const char* input, PathStyle style) {
  // A buffer of exactly the input's size: the result must never be longer.
  const std::size_t size = std::strlen(input) + 1;
  // On the heap at the exact size, so that a memory checker can catch a write past the terminator.
  auto buf = std::make_unique<char[]>(size);
  std::memcpy(buf.get(), input, size);
  char* result = kel::normalize_path(buf.get(), style);
  // The result has to begin where the buffer does, even if a long prefix goes away, as when
  // /DEV/FS/d becomes d: in the Windows style.
  EXPECT_EQ(result, buf.get());
  return result;
}

// Takes over an allocated text, copies it and frees it. A null becomes a visible marker, so the
// comparison fails with a message instead of crashing; free accepts null.
std::string owned(char* text) {
  std::string s = text ? text : "<null>";
  std::free(text);
  return s;
}

// Separators turn into backslashes, runs collapse and a trailing one is dropped, except after a
// drive letter or when it is the whole path. Two leading separators followed by a lone letter mean
// a drive, so \\d\work gives d:\work, while a longer name such as \\server keeps both. The
// /dev/fs/ and /cygdrive/ prefixes also need exactly one letter after them: \dev\fs\cd stays as it
// is.
TEST(NormalizePath, WindowsRules) {
  const TextCase cases[] = {
      {"D:/tools//dsp/", "D:\\tools\\dsp"},
      {"\\\\d", "d:\\"},
      {"\\\\d\\work", "d:\\work"},
      {"\\\\d\\", "d:\\"},
      {"//d/work", "d:\\work"},
      {"\\\\\\x", "\\\\x"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\server\\\\share\\", "\\\\server\\share"},
      {"\\\\1\\x", "\\\\1\\x"},  // no letter: stays a network path
      {"/DEV/FS/d", "d:"},
      {"\\dev\\fs\\d\\x\\y", "d:\\x\\y"},
      {"\\dev\\fs\\cd", "\\dev\\fs\\cd"},
      {"\\dev\\fs\\", "\\dev\\fs"},
      {"\\CygDrive\\e", "e:"},
      {"\\cygdrive\\e\\", "e:"},
      {"/cygdrive/d/src/", "d:\\src"},
      {"/cygdrive/dx/src", "\\cygdrive\\dx\\src"},
      {"d:\\", "d:\\"},
      {"d:\\\\", "d:\\"},
      {"1:\\", "1:"},
      {"\\", "\\"},
      {"\\\\", "\\"},
      {"\\\\\\\\", "\\"},
      {"a\\\\\\b//c", "a\\b\\c"},
      {"d:", "d:"},
      {"", ""},
  };
  for (const TextCase& c : cases)
    EXPECT_EQ(normalized(c.input, W), c.expected) << "input " << c.input;
}

// Here runs of slashes collapse and a trailing slash goes unless it is the root. Drive letters,
// backslashes and the prefixes get no special treatment, and dot components stay, since removing
// them is the work of resolve_dots.
TEST(NormalizePath, PosixRules) {
  const TextCase cases[] = {
      {"/usr//lib/", "/usr/lib"},
      {"//srv/share", "/srv/share"},  // no network-path form
      {"///", "/"},
      {"/", "/"},
      {"//", "/"},
      {"a\\b\\", "a\\b\\"},  // backslash is an ordinary character
      {"/cygdrive/d/src/", "/cygdrive/d/src"},
      {"/dev/fs/d", "/dev/fs/d"},
      {"C:/x//", "C:/x"},
      {"rel/./x/", "rel/./x"},
      {"", ""},
  };
  for (const TextCase& c : cases)
    EXPECT_EQ(normalized(c.input, P), c.expected) << "input " << c.input;
}

// A .. cancels the component before it. At a root there is nothing left to cancel and it vanishes,
// so d:\a\..\..\b gives d:\b; in a relative path the surplus is kept, so a\..\..\b gives ..\b.
// Relative results that do not begin with .. get a leading .\, and a text without any separator
// comes back unchanged.
TEST(ResolveDots, WindowsRules) {
  const TextCase cases[] = {
      {"D:\\tc\\bin\\.\\System", "D:\\tc\\bin\\System"},
      {"d:\\a\\..\\..\\b", "d:\\b"},
      {"d:\\x\\..\\..", "d:\\"},
      {"\\a\\.\\b\\..\\e", "\\a\\e"},
      {"a/b/./e/", ".\\a\\b\\e"},
      {"a\\..\\..\\b", "..\\b"},
      {"x\\..\\y", ".\\y"},
      {".\\..", ".."},
      {".\\..\\..", "..\\.."},
      {"a\\..", "."},
      {"\\..", "\\"},
      {"d:x\\y", "d:.\\x\\y"},
      {"\\\\server\\share\\x", "\\server\\share\\x"},
      {"VexoCommon.dll", "VexoCommon.dll"},
      {".\\VexoCommon.dll", ".\\VexoCommon.dll"},
      {".", "."},
      {"..", ".."},
      {"d:..", "d:.."},  // no separator: unchanged
  };
  for (const TextCase& c : cases)
    EXPECT_EQ(owned(kel::resolve_dots(c.input, W)), c.expected) << "input " << c.input;
}

// The same rules with the slash as the only separator. A drive prefix is plain text, so d:x/y
// counts as relative and becomes ./d:x/y.
TEST(ResolveDots, PosixRules) {
  const TextCase cases[] = {
      {"/opt/tc/bin/./System", "/opt/tc/bin/System"},
      {"/a/../../b", "/b"},
      {"/x/../..", "/"},
      {"/a/./b/../e", "/a/e"},
      {"a/b/./e/", "./a/b/e"},
      {"a/../../b", "../b"},
      {"x/../y", "./y"},
      {"./..", ".."},
      {"/..", "/"},
      {"//srv/x", "/srv/x"},
      {"d:x/y", "./d:x/y"},
      {"a\\..\\b", "a\\..\\b"},  // no separator in this style
      {"libVexoCommon.so", "libVexoCommon.so"},
      {"./libVexoCommon.so", "./libVexoCommon.so"},
  };
  for (const TextCase& c : cases)
    EXPECT_EQ(owned(kel::resolve_dots(c.input, P)), c.expected) << "input " << c.input;
}

TEST(ResolveDots, LeavesItsArgumentAlone) {
  const char input[] = "x/../y";
  // The added prefix can make the result longer than the input, so this function needs its own
  // allocation and cannot work in place as normalize_path does.
  char* result = kel::resolve_dots(input, W);
  EXPECT_STREQ(input, "x/../y");
  EXPECT_NE(result, input);
  EXPECT_STREQ(result, ".\\y");
  std::free(result);
  // A relative path grows by two characters.
  char* grown = kel::resolve_dots("a/b", P);
  EXPECT_STREQ(grown, "./a/b");
  std::free(grown);
}

// Pieces are joined with one separator, but none is added after a bare drive, because d:x and d:\x
// are different paths. Empty pieces are skipped, and the joined text is normalized, which turns
// D:/tools//dsp/ into D:\tools\dsp. Dot components survive.
TEST(JoinPath, WindowsRules) {
  EXPECT_EQ(owned(kel::join_path({"d:", "x"}, W)), "d:x");
  EXPECT_EQ(owned(kel::join_path({"D:\\tools\\dsp", "System", "libelf.dll"}, W)),
            "D:\\tools\\dsp\\System\\libelf.dll");
  EXPECT_EQ(owned(kel::join_path({"dir\\", "f"}, W)), "dir\\f");
  EXPECT_EQ(owned(kel::join_path({"a", "", "b"}, W)), "a\\b");
  EXPECT_EQ(owned(kel::join_path({"D:\\tc\\bin", ".", "System"}, W)), "D:\\tc\\bin\\.\\System");
  EXPECT_EQ(owned(kel::join_path({"", "System"}, W)), "System");
  EXPECT_EQ(owned(kel::join_path({"D:/tools//dsp/", "System/"}, W)), "D:\\tools\\dsp\\System");
  EXPECT_EQ(owned(kel::join_path({"only"}, W)), "only");
}

TEST(JoinPath, PosixRules) {
  EXPECT_EQ(owned(kel::join_path({"/opt/tc", "System", "libelf.so"}, P)),
            "/opt/tc/System/libelf.so");
  // A drive colon means nothing in this style, so the separator is added.
  EXPECT_EQ(owned(kel::join_path({"d:", "x"}, P)), "d:/x");
  EXPECT_EQ(owned(kel::join_path({"dir/", "f"}, P)), "dir/f");
  EXPECT_EQ(owned(kel::join_path({"a", "", "b"}, P)), "a/b");
  EXPECT_EQ(owned(kel::join_path({"", "System"}, P)), "System");
  EXPECT_EQ(owned(kel::join_path({"/", "System"}, P)), "/System");
  EXPECT_EQ(owned(kel::join_path({"/opt/tc/bin", "../", "System"}, P)), "/opt/tc/bin/../System");
}

// In the Windows style the backslash and the drive colon end a prefix but the forward slash does
// not: a/b is returned whole. A path that ends in a separator has an empty last component.
TEST(LastComponent, BothStyles) {
  struct Case {
    const char* path;
    PathStyle style;
    const char* component;
  };
  const Case cases[] = {
      {"D:\\tc\\tool.exe", W, "tool.exe"},
      {"D:tool.exe", W, "tool.exe"},
      {"tool.exe", W, "tool.exe"},
      {"D:\\tc\\", W, ""},
      {"a/b", W, "a/b"},
      {"/opt/tc/lodmake", P, "lodmake"},
      {"d:tool", P, "d:tool"},
      {"a\\b", P, "a\\b"},
      {"/opt/", P, ""},
      {"", P, ""},
  };
  for (const Case& c : cases) {
    const char* at = kel::last_component(c.path, c.style);
    EXPECT_STREQ(at, c.component) << c.path;
    EXPECT_GE(at, c.path);
    // Equality is allowed, because an empty component points at the terminator.
    EXPECT_LE(at, c.path + std::strlen(c.path));
  }
}

TEST(PathDirPart, BothStyles) {
  struct Case {
    const char* path;
    PathStyle style;
    const char* dir;
  };
  const Case cases[] = {
      {"D:\\tc\\bin\\tool.exe", W, "D:\\tc\\bin"},
      {"D:\\tool.exe", W, "D:\\"},
      {"D:tool.exe", W, "D:"},
      {"tool.exe", W, ""},
      {"D:\\tc\\", W, "D:\\tc"},
      {"/opt/tc/bin/lodmake", P, "/opt/tc/bin"},
      {"/lodmake", P, "/"},
      {"lodmake", P, ""},
      {"/opt/tc/", P, "/opt/tc"},
      {"d:tool", P, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(owned(kel::path_dir_part(c.path, c.style)), c.dir) << c.path;
}

TEST(CompareNocase, IgnoresCaseUpToN) {
  // Only the first eight characters count, so the ninth, the d of the first text, is not compared
  // with the terminator of the second.
  EXPECT_EQ(kel::compare_nocase("\\DEV\\fs\\d", "\\dev\\FS\\", 8), 0);
  EXPECT_EQ(kel::compare_nocase("abc", "abd", 3), -1);
  EXPECT_EQ(kel::compare_nocase("abd", "ABC", 3), 1);
  EXPECT_EQ(kel::compare_nocase("abX", "ABy", 2), 0);
  EXPECT_EQ(kel::compare_nocase("ab", "AB", 5), 0);  // both end before n
  EXPECT_EQ(kel::compare_nocase("ab", "abc", 3), -1);
  EXPECT_EQ(kel::compare_nocase("abc", "ab", 3), 1);
  // The direction of case folding matters for characters between the two alphabets: lower-casing
  // would compare 0x5F with 0x61 and give -1.
  EXPECT_EQ(kel::compare_nocase("_", "a", 1), 1);  // upper-cased: 0x5F against 0x41
}

TEST(StringBuffer, GrowsByOneChunkWhenCharsFillIt) {
  kel::StringBuffer* b = kel::buffer_create(0);
  // A size of 0 selects chunks of 256, of which one character is kept for the terminator.
  EXPECT_EQ(b->chunk_size, 256u);
  EXPECT_EQ(b->chunk_count, 1u);
  EXPECT_EQ(b->max_chars, 255u);
  EXPECT_STREQ(b->chars, "");
  std::string expected;
  for (int i = 1; i <= 300; ++i) {
    const char ch = static_cast<char>('a' + i % 26);
    kel::buffer_append_char(b, ch);
    expected += ch;
    // Character 255 fills the first chunk together with the terminator, so character 256 is the
    // first that needs another.
    ASSERT_EQ(b->chunk_count, i < 256 ? 1u : 2u) << "after char " << i;
  }
  EXPECT_EQ(b->max_chars, 511u);
  EXPECT_EQ(b->char_count, 300u);
  EXPECT_EQ(std::string(b->chars), expected);
  // Appending a terminator character adds nothing to the count.
  kel::buffer_append_char(b, '\0');
  EXPECT_EQ(b->char_count, 300u);
  kel::buffer_free(b);
}

TEST(StringBuffer, TextAppendGrowsToFit) {
  struct Case {
    std::uint32_t size;
    std::size_t first;
    std::size_t second;
    std::uint32_t chunks_after_first;
    std::uint32_t chunks_after_second;
  };
  // The chunk count is the total length divided by the chunk size, plus one. With size 1, 3
  // characters need 3 / 1 + 1 = 4 chunks, and 5 need 6.
  const Case cases[] = {
      {8, 7, 1, 1, 2},     // 8 chars: (8 / 8) + 1 chunks
      {8, 8, 8, 2, 3},     // 16 chars: 3 chunks
      {0, 1000, 0, 4, 4},  // 1000 / 256 + 1
      {0, 255, 0, 1, 1},  {1, 3, 2, 4, 6},
  };
  for (const Case& c : cases) {
    kel::StringBuffer* b = kel::buffer_create(c.size);
    const std::string one(c.first, 'x');
    const std::string two(c.second, 'y');
    kel::buffer_append_text(b, one.c_str());
    EXPECT_EQ(b->chunk_count, c.chunks_after_first) << c.size << "/" << c.first;
    kel::buffer_append_text(b, two.c_str());
    EXPECT_EQ(b->chunk_count, c.chunks_after_second) << c.size << "/" << c.first << "/" << c.second;
    EXPECT_EQ(b->char_count, c.first + c.second);
    // Holds after every growth: 4 chunks of size 1 leave room for 3 characters and the terminator.
    EXPECT_EQ(b->max_chars, b->chunk_count * b->chunk_size - 1);
    EXPECT_EQ(std::string(b->chars), one + two);
    kel::buffer_free(b);
  }
}

}  // namespace
