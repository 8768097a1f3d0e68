// Names as the tools show them in messages and listings. A name comes from
// a file or the command line and may hold any bytes; shown, it cannot move
// the cursor, set the window title or leave a terminal in another state.
//
// Printable ASCII and printable UTF-8 (sequences of two to four bytes, as
// UTF-8 allows them) stay as they are. Every other byte is written as
// "\xNN" with two lower-case hex digits: the C0 controls (0x00 to 0x1f),
// DEL (0x7f), the two bytes of a C1 control (U+0080 to U+009F), and every
// byte that is not part of a valid sequence (a lone continuation byte, a
// sequence cut short, an overlong form, a surrogate, a byte above 0xf4).
// A backslash that "x" and two hex digits follow is written as "\x5c", so
// that a shown name reads back to exactly one byte string; any other
// backslash stays, as in a Windows path.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace kel {

// How many bytes at the start of `text` are shown as they are; the length
// of `text` when nothing in it is escaped. A plain scan, cheap enough for
// every name a run prints.
std::size_t shown_as_is(std::string_view text);

// Appends `text` as shown to `out`: at most four times its length.
void append_shown(std::string& out, std::string_view text);

// `text` as shown.
std::string shown(std::string_view text);

// Writes `text` as shown to `stream`; a name with nothing to escape is
// written as it is, without a copy.
void put_shown(std::string_view text, std::FILE* stream);

// Where a text is best cut to keep at most `limit` of its bytes: `limit`,
// or less so that no UTF-8 sequence is cut in half; the whole length when
// the text is not longer than `limit`.
std::size_t cut_length(std::string_view text, std::size_t limit);

// The length of `cut` without the start of a UTF-8 sequence that the cut
// left incomplete at its end. For a text that was cut to fit a buffer.
std::size_t whole_length(std::string_view cut);

}  // namespace kel
