#include "kel/kel_text.h"

#include <cstdint>
#include <cstring>

namespace kel {

namespace {

// The lead bytes of UTF-8 sequences: the range of leads, the length of
// their sequences and the range their second byte must lie in (which keeps
// out overlong forms, surrogates and code points above U+10FFFF); every
// later byte lies in 0x80 to 0xbf.
struct LeadRow {
  std::uint8_t first_lead;
  std::uint8_t last_lead;
  std::uint8_t length;
  std::uint8_t second_min;
  std::uint8_t second_max;
};

// clang-format off
constexpr LeadRow kLeadRows[] = {
    {0xc2, 0xdf, 2, 0x80, 0xbf},
    {0xe0, 0xe0, 3, 0xa0, 0xbf},
    {0xe1, 0xec, 3, 0x80, 0xbf},
    {0xed, 0xed, 3, 0x80, 0x9f},
    {0xee, 0xef, 3, 0x80, 0xbf},
    {0xf0, 0xf0, 4, 0x90, 0xbf},
    {0xf1, 0xf3, 4, 0x80, 0xbf},
    {0xf4, 0xf4, 4, 0x80, 0x8f},
};
// clang-format on

// The two bytes of a C1 control start with this lead, the second below
// kFirstPrintableAfterC1.
constexpr std::uint8_t kC1Lead = 0xc2;
constexpr std::uint8_t kFirstPrintableAfterC1 = 0xa0;

constexpr char kHexDigits[] = "0123456789abcdef";

const LeadRow* lead_row(std::uint8_t lead) {
  for (const LeadRow& row : kLeadRows) {
    if (lead >= row.first_lead && lead <= row.last_lead) return &row;
  }
  return nullptr;
}

constexpr bool is_continuation(std::uint8_t byte) {
  return byte >= 0x80 && byte <= 0xbf;
}

constexpr bool printable_ascii(std::uint8_t byte) {
  return byte >= 0x20 && byte < 0x7f && byte != '\\';
}

// Whether each of the eight bytes of `word` is printable_ascii. Each test
// sets the top bit of a byte's lane for some byte outside the range when
// there is one, and for none when there is none: below 0x20 (the lane
// borrows), above 0x7e (the lane carries into its top bit, or has it set)
// and equal to the backslash (its lane is zero after the exclusive or).
constexpr bool word_printable(std::uint64_t word) {
  constexpr std::uint64_t kLanes = 0x0101010101010101u;
  constexpr std::uint64_t kTops = 0x8080808080808080u;
  const std::uint64_t below = (word - kLanes * 0x20) & ~word & kTops;
  const std::uint64_t above = ((word + kLanes * (0x7f - 0x7e)) | word) & kTops;
  const std::uint64_t backslash_lanes = word ^ (kLanes * '\\');
  const std::uint64_t backslash = (backslash_lanes - kLanes) & ~backslash_lanes & kTops;
  return (below | above | backslash) == 0;
}

template <typename Word>
Word load(const std::uint8_t* at) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Whether every byte of the `size` bytes at `bytes` is printable_ascii,
// looked at eight at a time. The last word may overlap the one before; a
// text shorter than a word is looked at through loads that together cover
// it, the other lanes printable.
bool all_printable_ascii(const std::uint8_t* bytes, std::size_t size) {
  if (size >= 8) {
    for (std::size_t at = 0; size - at > 8; at += 8) {
      if (!word_printable(load<std::uint64_t>(bytes + at))) return false;
    }
    return word_printable(load<std::uint64_t>(bytes + size - 8));
  }
  if (size >= 4) {
    return word_printable(load<std::uint32_t>(bytes) |
                          std::uint64_t{load<std::uint32_t>(bytes + size - 4)} << 32);
  }
  if (size == 0) return true;
  constexpr std::uint64_t kPrintableLanes = 0x6161616161616100u;  // 'a', and lane 0 free
  return word_printable((kPrintableLanes & ~std::uint64_t{0xffffff}) | bytes[0] |
                        std::uint64_t{bytes[size / 2]} << 8 | std::uint64_t{bytes[size - 1]} << 16);
}

constexpr bool is_hex_digit(std::uint8_t byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') ||
         (byte >= 'A' && byte <= 'F');
}

// A backslash reads as the start of an escape when "x" and two hex digits
// follow it; only then is it escaped itself, so that a Windows path keeps
// its separators.
bool starts_escape_text(const std::uint8_t* bytes, std::size_t available) {
  return available >= 4 && bytes[1] == 'x' && is_hex_digit(bytes[2]) && is_hex_digit(bytes[3]);
}

// Whether the `count` bytes after the lead at `bytes` may follow it.
bool followers_valid(const LeadRow& row, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 1; i <= count; ++i) {
    const bool valid = i == 1 ? bytes[i] >= row.second_min && bytes[i] <= row.second_max
                              : is_continuation(bytes[i]);
    if (!valid) return false;
  }
  return true;
}

// The length of the printable sequence at `bytes` (`available` of them),
// 0 when its first byte is escaped.
std::size_t printable_length(const std::uint8_t* bytes, std::size_t available) {
  if (bytes[0] == '\\') return starts_escape_text(bytes, available) ? 0 : 1;
  if (bytes[0] < 0x80) return printable_ascii(bytes[0]) ? 1 : 0;
  const LeadRow* row = lead_row(bytes[0]);
  if (row == nullptr || available < row->length) return 0;
  if (!followers_valid(*row, bytes, row->length - 1u)) return 0;
  if (bytes[0] == kC1Lead && bytes[1] < kFirstPrintableAfterC1) return 0;
  return row->length;
}

const std::uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace

std::size_t shown_as_is(std::string_view text) {
  const std::uint8_t* bytes = bytes_of(text);
  const std::size_t size = text.size();
  std::size_t at = 0;
  // Most names are printable ASCII throughout; the others are looked at
  // byte by byte.
  if (all_printable_ascii(bytes, size)) return size;
  while (at < size) {
    if (printable_ascii(bytes[at])) {
      ++at;
      continue;
    }
    const std::size_t length = printable_length(bytes + at, size - at);
    if (length == 0) break;
    at += length;
  }
  return at;
}

void append_shown(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const std::size_t kept = shown_as_is(text);
    out.append(text.data(), kept);
    if (kept == text.size()) return;
    const auto byte = static_cast<std::uint8_t>(text[kept]);
    const char escape[] = {'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 0xf]};
    out.append(escape, sizeof escape);
    text.remove_prefix(kept + 1);
  }
}

std::string shown(std::string_view text) {
  std::string out;
  append_shown(out, text);
  return out;
}

void put_shown(std::string_view text, std::FILE* stream) {
  if (shown_as_is(text) == text.size()) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  const std::string escaped = shown(text);
  std::fwrite(escaped.data(), 1, escaped.size(), stream);
}

std::size_t cut_length(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  const std::size_t at = whole_length(text.substr(0, limit));
  if (at == limit) return limit;
  // The bytes from `at` start a sequence that the cut would split, unless
  // the whole text shows them invalid: then they are escaped one by one,
  // and any cut between them is whole.
  const LeadRow& row = *lead_row(static_cast<std::uint8_t>(text[at]));
  const bool complete =
      text.size() - at >= row.length && followers_valid(row, bytes_of(text) + at, row.length - 1u);
  return complete ? at : limit;
}

std::size_t whole_length(std::string_view cut) {
  const std::uint8_t* bytes = bytes_of(cut);
  const std::size_t size = cut.size();
  // A sequence is at most four bytes long, so an incomplete one starts in
  // the last three.
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const std::size_t at = size - back;
    if (is_continuation(bytes[at])) continue;
    const LeadRow* row = lead_row(bytes[at]);
    if (row == nullptr || row->length <= back) return size;
    return followers_valid(*row, bytes + at, back - 1) ? at : size;
  }
  return size;
}

}  // namespace kel
