// Names as the tools show them: printable ASCII and UTF-8 as written,
// everything else as \xNN; and where a name may be cut without splitting a
// UTF-8 sequence.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "kel/kel_text.h"

namespace {

struct ShownCase {
  const char* label;
  std::string_view input;
  std::string_view expected;
};

// clang-format off
const ShownCase kShownCases[] = {
    {"empty", "", ""},
    {"plain ASCII", ".data", ".data"},
    {"every printable ASCII byte but the backslash", " !~azAZ09{}[]'\"%", " !~azAZ09{}[]'\"%"},
    {"backslash", "a\\b", "a\\b"},
    {"Windows path", "C:\\dsp\\x.elf", "C:\\dsp\\x.elf"},
    {"backslash at the end", "dir\\", "dir\\"},
    {"text that reads as an escape", "\\x1b", "\\x5cx1b"},
    {"text that reads as an escape, upper case", "a\\xFF", "a\\x5cxFF"},
    {"backslash, x and one hex digit", "\\xa", "\\xa"},
    {"backslash before one that starts an escape", "\\\\x41", "\\\\x5cx41"},
    {"two-byte UTF-8", "caf\xc3\xa9", "caf\xc3\xa9"},
    {"three-byte UTF-8", "\xe2\x82\xac" "5", "\xe2\x82\xac" "5"},
    {"four-byte UTF-8", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    {"largest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    {"last code point before the surrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
    {"first code point after the surrogates", "\xee\x80\x80", "\xee\x80\x80"},
    {"first printable after the C1 controls", "\xc2\xa0", "\xc2\xa0"},
    {"terminal title and clear screen",
     ".da\x1b]0;TITLE\a\x1b[2J\x1b[31mta",
     ".da\\x1b]0;TITLE\\x07\\x1b[2J\\x1b[31mta"},
    {"NUL", std::string_view("a\0b", 3), "a\\x00b"},
    {"BEL", "\a", "\\x07"},
    {"tab, line feed, carriage return", "\t\n\r", "\\x09\\x0a\\x0d"},
    {"unit separator", "\x1f", "\\x1f"},
    {"DEL", "x\x7fy", "x\\x7fy"},
    {"C1 control CSI", "\xc2\x9b" "2J", "\\xc2\\x9b2J"},
    {"lone continuation byte", "a\x80z", "a\\x80z"},
    {"two-byte sequence cut at the end", "ab\xc3", "ab\\xc3"},
    {"four-byte sequence cut at the end", "\xf0\x9f\x98", "\\xf0\\x9f\\x98"},
    {"lead followed by ASCII", "\xe2(x", "\\xe2(x"},
    {"overlong two-byte NUL", "\xc0\x80", "\\xc0\\x80"},
    {"overlong two-byte slash", "\xc1\xaf", "\\xc1\\xaf"},
    {"overlong three-byte form", "\xe0\x9f\xbf", "\\xe0\\x9f\\xbf"},
    {"overlong four-byte form", "\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf"},
    {"first surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"last surrogate", "\xed\xbf\xbf", "\\xed\\xbf\\xbf"},
    {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"byte above 0xf4", "\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80"},
    {"0xff", "\xff", "\\xff"},
    {"escapes between kept UTF-8", "\xc3\xa9\x1b\xc3\xa9", "\xc3\xa9\\x1b\xc3\xa9"},
};
// clang-format on

TEST(ShownText, EscapesWhatIsNotPrintable) {
  for (const ShownCase& c : kShownCases) {
    EXPECT_EQ(kel::shown(c.input), c.expected) << c.label;
  }
}

// The count of bytes kept as they are stops at the first escaped byte; the
// whole name when nothing is escaped.
TEST(ShownText, KeptStartEndsAtTheFirstEscape) {
  for (const ShownCase& c : kShownCases) {
    const std::size_t kept = kel::shown_as_is(c.input);
    EXPECT_EQ(c.input.substr(0, kept), c.expected.substr(0, kept)) << c.label;
    if (kept < c.input.size()) {
      EXPECT_EQ(c.expected.substr(kept, 2), "\\x") << c.label;
    } else {
      EXPECT_EQ(c.input, c.expected) << c.label;
    }
  }
}

// Names are looked at eight bytes at a time, a short name or a tail through
// loads that overlap: every byte value, at every place of a name of every
// length up to two words and a half, is judged as it is on its own. A byte
// that is never printable alone (a control, DEL, a byte of 0x80 and above
// with no followers) stops the kept start there; a printable one, and a
// backslash that no "x" and two hex digits follow, keep the whole name.
TEST(ShownText, EveryByteAtEveryPlaceOfNamesOfEveryLength) {
  for (std::size_t length = 1; length <= 20; ++length) {
    const std::string plain(length, 'a');
    for (std::size_t place = 0; place < length; ++place) {
      for (int value = 0; value < 256; ++value) {
        std::string name = plain;
        name[place] = static_cast<char>(value);
        const bool printable = (value >= 0x20 && value < 0x7f);
        ASSERT_EQ(kel::shown_as_is(name), printable ? name.size() : place)
            << "byte 0x" << std::hex << value << " at " << std::dec << place << " of " << length;
      }
    }
    // A backslash that starts an escape's text is escaped itself, wherever
    // the word boundary falls.
    for (std::size_t place = 0; place + 4 <= length; ++place) {
      std::string name = plain;
      name.replace(place, 4, "\\x1b");
      EXPECT_EQ(kel::shown_as_is(name), place) << place << " of " << length;
    }
  }
  EXPECT_EQ(kel::shown_as_is(""), 0u);
}

TEST(ShownText, AppendKeepsWhatIsThere) {
  std::string out = "name: ";
  kel::append_shown(out, "a\x1b");
  EXPECT_EQ(out, "name: a\\x1b");
}

TEST(ShownText, PutWritesTheEscapedText) {
  for (const ShownCase& c : kShownCases) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    kel::put_shown(c.input, stream);
    std::string written(c.expected.size() + 8, '\0');
    std::rewind(stream);
    written.resize(std::fread(written.data(), 1, written.size(), stream));
    std::fclose(stream);
    EXPECT_EQ(written, c.expected) << c.label;
  }
}

struct CutCase {
  const char* label;
  std::string_view text;
  std::size_t limit;
  std::size_t expected;
};

// clang-format off
const CutCase kCutCases[] = {
    {"shorter than the limit", "abc", 8, 3},
    {"exactly the limit", "abc", 3, 3},
    {"ASCII cut anywhere", "abcdef", 4, 4},
    {"cut to nothing", "abc", 0, 0},
    {"two-byte sequence kept whole", "a\xc3\xa9z", 3, 3},
    {"two-byte sequence not split", "a\xc3\xa9z", 2, 1},
    {"three-byte sequence not split after its lead", "a\xe2\x82\xac", 2, 1},
    {"three-byte sequence not split before its end", "a\xe2\x82\xac", 3, 1},
    {"four-byte sequence not split", "\xf0\x9f\x98\x80!", 3, 0},
    {"four-byte sequence kept whole", "\xf0\x9f\x98\x80!", 4, 4},
    {"invalid bytes cut anywhere", "\xff\xff\xff", 2, 2},
    {"lone continuations cut anywhere", "a\x80\x80\x80\x80", 4, 4},
    {"surrogate start cut anywhere", "a\xed\xa0\x80", 3, 3},
    {"lead then ASCII cut after the lead", "a\xc3z", 2, 2},
    {"three-byte start that the text leaves invalid", "a\xe2\x82z", 2, 2},
};
// clang-format on

TEST(CutText, NeverSplitsASequence) {
  for (const CutCase& c : kCutCases) {
    EXPECT_EQ(kel::cut_length(c.text, c.limit), c.expected) << c.label;
  }
}

// A text that a buffer cut: an incomplete sequence at its end is dropped,
// anything else stays.
TEST(CutText, WholeLengthDropsAnIncompleteEnd) {
  const CutCase cases[] = {
      {"ASCII", "abc", 0, 3},
      {"complete two-byte end", "a\xc3\xa9", 0, 3},
      {"lead alone at the end", "a\xc3", 0, 1},
      {"three-byte start", "a\xe2\x82", 0, 1},
      {"four-byte start", "a\xf0\x9f\x98", 0, 1},
      {"complete four-byte end", "\xf0\x9f\x98\x80", 0, 4},
      {"invalid start stays", "a\xe0\x80", 0, 3},
      {"lone continuation stays", "a\x80", 0, 2},
      {"byte above 0xf4 stays", "a\xf8", 0, 2},
      {"empty", "", 0, 0},
  };
  for (const CutCase& c : cases) {
    EXPECT_EQ(kel::whole_length(c.text), c.expected) << c.label;
  }
}

}  // namespace
