// loddump run as a user would: tables, JSON, check messages, exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "format/module_format.h"
#include "lodmake_version.h"
#include "module_builder.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using module_builder::bytes_of;
using module_builder::Section;
using testing_support::run_loddump;
using testing_support::TempDir;

// Four sections and one relocation of kind 9 that patches section 3 and
// refers to section 1.
Bytes sample_module(std::uint32_t arch) {
  // RelocRecord holds offset, value, kind, base and place in that order, so the one record reads
  // offset 0x10, value 0x20, kind 9, base 1 (.data), place 3 (.rodata). Tests below spell out
  // these names, sizes and ordinals, and misaligned_module() depends on where the contents land,
  // so a change here has to be carried into their expected texts.
  return module_builder::build(
      arch,
      {Section{".text", 10, 4, 1, kSectionFlagExec, bytes_of("ABCDEFGHIJ")},
       Section{".data", 8, 16, 2, 0, Bytes{1, 2, 3, 4, 5, 6, 7, 8}},
       Section{".bss", 4096, 0, 1, kSectionFlagNoBits, {}},
       Section{".rodata", 4, 4, kUnitWidth32, 0, Bytes{9, 9, 9, 9}}},
      {RelocRecord{0x10, 0x20, 9, 1, 3}});
}

// std::getline drops the newline and adds no empty line after a final one, so "a\nb\n" gives two
// lines and an empty text gives none. Tests that compare a position with lines.size() rely on
// this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Index of the first line that starts with `prefix` after leading blanks.
std::size_t find_line(const std::vector<std::string>& lines, const std::string& prefix) {
  // The match is made at the first character that is not a blank, so indented and right-aligned
  // headings are found as well, and blank lines are passed over. When nothing matches, the result
  // is lines.size(), one past the last valid index: callers compare it with the size before they
  // index.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t start = lines[i].find_first_not_of(' ');
    if (start != std::string::npos && lines[i].compare(start, prefix.size(), prefix) == 0) return i;
  }
  return lines.size();
}

// Braces and brackets outside strings balance, strings end, escapes are known.
bool json_well_nested(const std::string& text) {
  // The stack holds the brackets still open, innermost last. A closing bracket must match the last
  // entry: for "[{}]" it grows to "[{", shrinks to "[" and ends empty. Commas, colons and numbers
  // pass unexamined, since this looks at nesting and strings alone.
  std::string stack;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        if (i + 1 >= text.size() ||
            std::string("\"\\/bfnrtu").find(text[i + 1]) == std::string::npos) {
          return false;
        }
        ++i;
      } else if (c == '"') {
        in_string = false;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        // JSON forbids raw control characters inside strings. The cast matters where char is
        // signed: a UTF-8 byte such as 0xc3 would otherwise compare as negative and be rejected as
        // a control character.
        return false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      stack += c;
    } else if (c == '}' || c == ']') {
      // The empty check comes first because back() on an empty string is undefined. It also
      // catches a closing bracket that nothing opened.
      if (stack.empty() || stack.back() != (c == '}' ? '{' : '[')) return false;
      stack.pop_back();
    }
  }
  // Text that stops inside a string or with a bracket still open fails here, which is how a
  // document cut off in the middle is noticed.
  return !in_string && stack.empty();
}

// The columns are checked by position, not by splitting at blanks: each expected cell is looked up
// at the place where its heading stands in the heading line. Cells such as "16-bit units" hold
// blanks themselves, so splitting would shift what follows them.
TEST(Loddump, TextShowsHeaderSectionsAndRelocationsInColumns) {
  TempDir dir;
  const std::string path = dir.file("m.dyn");
  ASSERT_TRUE(testing_support::write_file(path, sample_module(kArchTalve)));
  const auto r = run_loddump({path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  const auto lines = lines_of(r.out);
  const std::size_t arch = find_line(lines, "arch ");
  ASSERT_LT(arch, lines.size()) << r.out;
  EXPECT_NE(lines[arch].find("2 (TALVE)"), std::string::npos) << lines[arch];
  EXPECT_LT(find_line(lines, "section_count"), lines.size());
  EXPECT_NE(lines[find_line(lines, "section_count")].find(" 4"), std::string::npos);

  const std::size_t head = find_line(lines, "Nr ");
  // The heading and its four rows occupy head to head + 4, so head + 5 may equal the number of
  // lines but not pass it. A heading that was not found gives head equal to lines.size() and fails
  // here too, before lines[head] is read.
  ASSERT_LE(head + 5, lines.size()) << r.out;
  const std::string& heading = lines[head];
  const std::size_t name_col = heading.find("Name");
  struct Row {
    const char* name;
    const char* size;
    const char* unit;  // unit width code, then bits
    const char* units;
    const char* flags;
  };
  // The third member spans two columns, with the padding between them: .rodata has width code 5
  // and 32 bits. The code is not the bit count divided by eight, so the two values have to be
  // expected separately.
  const Row rows[] = {{".text", "10", "1     8", "bytes", "exec"},
                      {".data", "8", "2    16", "16-bit units", "-"},
                      {".bss", "4096", "1     8", "bytes", "nobits"},
                      {".rodata", "4", "5    32", "32-bit units", "-"}};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string& line = lines[head + 1 + i];
    EXPECT_EQ(line.find(rows[i].name), name_col) << line;
    // Right-aligned columns end where their heading ends.
    EXPECT_EQ(line.size(), heading.size()) << line;
    // One past the last letter of the heading. A right-aligned value ends there, so its text
    // starts its own length earlier: "4096" starts under the S of "Size", "10" two characters
    // further right.
    const std::size_t size_end = heading.find("Size") + 4;
    EXPECT_EQ(
        line.substr(size_end - std::string(rows[i].size).size(), std::string(rows[i].size).size()),
        rows[i].size)
        << line;
    EXPECT_NE(line.find(rows[i].unit), std::string::npos) << line;
    // Units is a left-aligned column, so the text has to start exactly below its heading.
    // Comparing the position, rather than asking whether the text occurs, is what makes this a
    // check of the layout.
    EXPECT_EQ(line.find(rows[i].units), heading.find("Units")) << line;
    // Read at the column: unit words such as "16-bit units" hold a "-" too.
    const std::string flags = rows[i].flags;
    EXPECT_EQ(line.substr(heading.find("Flags"), flags.size()), flags) << line;
  }
  EXPECT_NE(lines[head + 1].find("0x"), std::string::npos);

  // The relocation table is found by its own first heading, "Index", because the section table's
  // heading starts with "Nr". The single record of sample_module() is the line right after it.
  const std::size_t reloc_head = find_line(lines, "Index ");
  ASSERT_LT(reloc_head + 1, lines.size()) << r.out;
  const std::string& reloc = lines[reloc_head + 1];
  EXPECT_NE(reloc.find("0x00000010"), std::string::npos) << reloc;
  EXPECT_NE(reloc.find("0x00000020"), std::string::npos) << reloc;
  EXPECT_EQ(reloc.find("1 (.data)"), lines[reloc_head].find("Base")) << reloc;
  EXPECT_EQ(reloc.find("3 (.rodata)"), lines[reloc_head].find("Place")) << reloc;
  EXPECT_EQ(reloc.find("absolute, 32-bit field at bit 0 of a 48-bit word, no range"),
            lines[reloc_head].find("Kind description"))
      << reloc;
}

// Section names in the tables as lodmake's messages show them: printable
// UTF-8 and a plain backslash as they are; control bytes, bytes outside
// UTF-8 and a backslash that would read as an escape as \xNN.
TEST(Loddump, TextShowsNamesAsLodmakeDoes) {
  struct Case {
    const char* label;
    std::string name;
    std::string shown;
  };
  // The literals are split after \xa9 because a hex escape takes as many hex digits as follow: the
  // e of "es" would be read as part of it. In the last case the backslash before b stays, while
  // the one before x41 becomes \x5c, so a reader cannot take the name's own text for an escaped
  // byte.
  const Case cases[] = {
      {"UTF-8",
       ".donn\xc3\xa9"
       "es",
       ".donn\xc3\xa9"
       "es"},
      {"controls", ".d\x1b]0;T\a", ".d\\x1b]0;T\\x07"},
      {"backslashes and a byte outside UTF-8", "a\\b\\x41\xe9", "a\\b\\x5cx41\\xe9"},
  };
  TempDir dir;
  const std::string path = dir.file("n.dyn");
  for (const Case& c : cases) {
    // The section has size 0 and no contents, so the name is what varies between the cases. The
    // same path is written again each time, and each run reads the file just written.
    ASSERT_TRUE(testing_support::write_file(
        path, module_builder::build(kArchOstrel, {Section{c.name, 0, 4, 1, 0, {}}})));
    const auto r = run_loddump({path});
    EXPECT_EQ(r.status, 0) << c.label << ": " << r.err;
    const auto lines = lines_of(r.out);
    const std::size_t head = find_line(lines, "Nr ");
    ASSERT_LT(head + 1, lines.size()) << c.label << ": " << r.out;
    // The shown form must start in the Name column. A raw control byte or a different escape would
    // make the search fail or land elsewhere.
    EXPECT_EQ(lines[head + 1].find(c.shown), lines[head].find("Name")) << c.label << ": " << r.out;
  }
}

TEST(Loddump, NamesTheOstrelFamily) {
  TempDir dir;
  const std::string path = dir.file("o.dyn");
  ASSERT_TRUE(testing_support::write_file(path, sample_module(kArchOstrel)));
  const auto r = run_loddump({path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1 (Ostrel)"), std::string::npos) << r.out;
  // The same kind 9 means something else to the Ostrel loader.
  EXPECT_NE(r.out.find("absolute, bias 0, not truncating, no range"), std::string::npos) << r.out;
  // The TALVE text for kind 9 speaks of a 48-bit word. Its absence shows that the description came
  // from the Ostrel table and not from the other family's.
  EXPECT_EQ(r.out.find("48-bit word"), std::string::npos) << r.out;
}

TEST(Loddump, JsonCarriesTheFieldsAndEscapesNames) {
  TempDir dir;
  const std::string path = dir.file("j.dyn");
  ASSERT_TRUE(testing_support::write_file(path, sample_module(kArchTalve)));
  const auto r = run_loddump({"--json", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(json_well_nested(r.out)) << r.out;
  // rfind with position 0 can match at the very start only, so this is a "starts with" test. It
  // pins the array bracket, the indentation and schema_version as the first member.
  EXPECT_EQ(r.out.rfind("[\n  {\n    \"schema_version\": 3,\n", 0), 0u) << r.out;
  for (const char* key :
       {"\"arch\": 2", "\"arch_name\": \"TALVE\"", "\"section_count\": 4", "\"reloc_count\": 1",
        "\"name\": \".rodata\"", "\"unit_width\": 5", "\"unit_bits\": 32", "\"nobits\": true",
        "\"kind\": 9", "\"base_section\": 1", "{\"ordinal\": 1, \"name\": \".data\"}",
        "\"place_section\": 3", "{\"ordinal\": 3, \"name\": \".rodata\"}", "\"problems\": []",
        "\"unit_text\": \"bytes\"", "\"unit_text\": \"16-bit units\"",
        "\"unit_text\": \"32-bit units\"",
        "\"kind_text\": \"absolute, 32-bit field at bit 0 of a 48-bit word, no range\""}) {
    EXPECT_NE(r.out.find(key), std::string::npos) << key << "\n" << r.out;
  }

  // Names as written: UTF-8 as it is; a control, a byte outside UTF-8 and a
  // backslash that reads as an escape as the text \xNN, with the exact
  // bytes beside; quotes and backslashes escaped for JSON.
  struct NameCase {
    std::string name;
    std::string json;  // the members that must be there
  };
  // The expected texts pass through two layers. First a byte that cannot be shown becomes \xNN,
  // then JSON doubles the backslash, so byte 0x01 is written \\x01 in the output. When the shown
  // name differs from the stored bytes, name_bytes follows in hex: q is 71, the quote 22, and the
  // last byte e9. In the first case name_offset follows the name directly, which proves that
  // name_bytes is left out there.
  const NameCase names[] = {
      {"c\xc3\xbcunte", "\"name\": \"c\xc3\xbcunte\", \"name_offset\""},
      {std::string("q\"uo\\te\x01") + "\xe9",
       "\"name\": \"q\\\"uo\\\\te\\\\x01\\\\xe9\", \"name_bytes\": \"7122756f5c746501e9\""},
      {"a\\x41", "\"name\": \"a\\\\x5cx41\", \"name_bytes\": \"615c783431\""},
  };
  for (const NameCase& c : names) {
    const std::string odd_path = dir.file("odd.dyn");
    ASSERT_TRUE(testing_support::write_file(
        odd_path, module_builder::build(kArchOstrel, {Section{c.name, 0, 4, 1, 0, {}}})));
    const auto o = run_loddump({"--json", odd_path});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(json_well_nested(o.out)) << o.out;
    EXPECT_NE(o.out.find(c.json), std::string::npos) << c.json << "\n" << o.out;
  }
}

// What loddump says about one relocation kind of one family.
struct KindCase {
  // The architecture number written into the module's header. It selects the table that explains
  // the kind, so the same kind may appear once per family with different texts.
  std::uint32_t arch;
  std::uint8_t kind;
  const char* text;
  // Keys of the relocation's JSON object that must be there, and keys that
  // must not.
  std::vector<std::string> json_has;
  std::vector<std::string> json_lacks;
};

// These key lists are copied into kKindCases when that array is initialised. Objects of one source
// file are initialised in the order of their definitions, so the lists have to stay above the
// array; moved below it, they would be read before they were constructed.
const std::vector<std::string> kTalveOnly = {"\"kind_word_bits\"", "\"kind_field_bits\"",
                                             "\"kind_field_shift\""};
const std::vector<std::string> kOstrelOnly = {"\"kind_bias\"", "\"kind_truncating\""};
// One key common to both families' checks, the ranges, and one key specific to each family. A kind
// without a description must carry none of them: only the statement that it is not known.
const std::vector<std::string> kKnownOnly = {"\"kind_absolute\"", "\"kind_range\"",
                                             "\"kind_word_bits\"", "\"kind_bias\""};

// The order of the rows matters within one family: the test turns its n-th row into relocation n
// and expects it in the n-th table line. A range named x2 ends at twice its field's limits, for
// example Unsigned10x2 at 1023 * 2 = 2046 and Signed24x2 at -8388608 * 2 = -16777216. A kind
// should appear once per family, because the JSON describes each kind in a table and not per
// record.
const KindCase kKindCases[] = {
    {kArchTalve,
     1,
     "absolute, 24-bit field at bit 0 of a 48-bit word, range Unsigned24 (0..16777215)",
     {"\"kind_known\": true", "\"kind_absolute\": true", "\"kind_range\": \"Unsigned24\"",
      "\"kind_range_signed\": false", "\"kind_range_min\": 0", "\"kind_range_max\": 16777215",
      "\"kind_word_bits\": 48", "\"kind_field_bits\": 24", "\"kind_field_shift\": 0"},
     kOstrelOnly},
    {kArchTalve,
     22,
     "relative, 6-bit field at bit 27 of a 48-bit word, range Signed6 (-32..31)",
     {"\"kind_absolute\": false", "\"kind_range_signed\": true", "\"kind_range_min\": -32",
      "\"kind_range_max\": 31", "\"kind_field_bits\": 6", "\"kind_field_shift\": 27"},
     kOstrelOnly},
    {kArchTalve,
     26,
     "relative, 24-bit field at bit 0 of a 48-bit word, range Signed24 (-8388608..8388607)",
     {"\"kind_range\": \"Signed24\"", "\"kind_range_min\": -8388608"},
     {}},
    {kArchTalve,
     45,
     "absolute, 6-bit field at bit 11 of a 32-bit word, range Unsigned6 (0..63)",
     {"\"kind_word_bits\": 32", "\"kind_field_shift\": 11"},
     {}},
    {kArchTalve,
     49,
     "absolute, 7-bit field at bit 0 of a 32-bit word, range Unsigned7 (0..127)",
     {"\"kind_range_max\": 127"},
     {}},
    {kArchTalve,
     41,
     "absolute, 16-bit field at bit 24 of a 48-bit word, range Unsigned16 (0..65535)",
     {"\"kind_field_shift\": 24"},
     {}},
    {kArchTalve,
     57,
     "absolute, 16-bit field at bit 0 of a 16-bit word, range Unsigned16 (0..65535)",
     {"\"kind_word_bits\": 16"},
     {}},
    {kArchTalve,
     13,
     "absolute, 32-bit field at bit 0 of a 32-bit word, no range",
     {"\"kind_range\": null", "\"kind_range_signed\": null", "\"kind_range_min\": null",
      "\"kind_range_max\": null"},
     {}},
    // Kinds that no map row yields, the closing row's 0, and beyond the table.
    {kArchTalve, 14, "unknown kind", {"\"kind_known\": false"}, kKnownOnly},
    {kArchTalve, 58, "unknown kind", {"\"kind_known\": false"}, kKnownOnly},
    {kArchTalve, 0, "unknown kind", {"\"kind_known\": false"}, kKnownOnly},
    {kArchTalve, 255, "unknown kind", {"\"kind_known\": false"}, kKnownOnly},
    {kArchOstrel,
     2,
     "absolute, bias 2, not truncating, range Unsigned16 (0..65535)",
     {"\"kind_known\": true", "\"kind_bias\": 2", "\"kind_truncating\": false",
      "\"kind_range\": \"Unsigned16\""},
     kTalveOnly},
    {kArchOstrel,
     17,
     "relative, bias 2, truncating, range Unsigned10x2 (0..2046)",
     {"\"kind_absolute\": false", "\"kind_bias\": 2", "\"kind_truncating\": true"},
     kTalveOnly},
    {kArchOstrel,
     13,
     "relative, bias 0, truncating, range Unsigned6x2 (0..126)",
     {"\"kind_range_max\": 126", "\"kind_range_signed\": false"},
     {}},
    {kArchOstrel,
     16,
     "relative, bias 0, truncating, range Signed24x2 (-16777216..16777214)",
     {"\"kind_range_min\": -16777216", "\"kind_range_max\": 16777214"},
     {}},
    {kArchOstrel,
     20,
     "relative, bias 0, truncating, range Signed32 (-2147483648..2147483647)",
     {"\"kind_range_min\": -2147483648", "\"kind_range_max\": 2147483647"},
     {}},
    {kArchOstrel,
     10,
     "absolute, bias 0, truncating, range Unsigned16 (0..65535)",
     {"\"kind_truncating\": true"},
     {}},
    // No range: nothing is reported as truncated, whatever the table's flag.
    {kArchOstrel,
     9,
     "absolute, bias 0, not truncating, no range",
     {"\"kind_truncating\": false", "\"kind_range\": null"},
     kTalveOnly},
    {kArchOstrel, 21, "unknown kind", {"\"kind_known\": false"}, kKnownOnly},
    {kArchOstrel, 0, "unknown kind", {"\"kind_known\": false"}, kKnownOnly},
    // A module of neither family has no tables to describe its kinds.
    {7, 9, "unknown kind", {"\"kind_known\": false"}, kKnownOnly},
};

// The line of the JSON relocation array that holds relocation `index`.
std::string json_relocation_line(const std::string& out, std::size_t index) {
  // The comma closes the number, so a search for index 1 does not stop at index 10. The search
  // starts at the "relocations" member, which keeps an equal key in an earlier part of the
  // document from matching.
  const std::string key = "{\"index\": " + std::to_string(index) + ",";
  const std::size_t relocations = out.find("\"relocations\"");
  const std::size_t at = out.find(key, relocations);
  // Both results are tested after the searches: a find that starts at npos simply returns npos, so
  // the order does no harm. The empty string means "this record is not listed", which
  // FiltersBySectionAndKind uses to see which records a filter hid.
  if (relocations == std::string::npos || at == std::string::npos) return "";
  return out.substr(at, out.find('\n', at) - at);
}

// The line of the JSON table of kinds that describes `kind`.
std::string json_kind_line(const std::string& out, std::uint32_t kind) {
  // The key runs on into "kind_text" because the summary's counts also hold objects that begin
  // with a kind, as in {"kind": 13, "count": 4. Without that part the wrong object could be
  // returned.
  const std::string key = "{\"kind\": " + std::to_string(kind) + ", \"kind_text\"";
  const std::size_t kinds = out.find("\"kinds\": [");
  const std::size_t at = out.find(key, kinds);
  if (kinds == std::string::npos || at == std::string::npos) return "";
  return out.substr(at, out.find('\n', at) - at);
}

// For each architecture one module is built with one relocation per expected row. The text table
// is then read by line and the JSON by key, so both outputs are compared with the same row of
// kKindCases.
TEST(Loddump, DescribesEachKindFromItsFamilysTables) {
  TempDir dir;
  // The 7 is written as std::uint32_t because the elements of a braced list in a range-for must
  // have one type; a plain 7 would be an int and the list would not compile.
  for (const std::uint32_t arch : {kArchTalve, kArchOstrel, std::uint32_t{7}}) {
    std::vector<const KindCase*> cases;
    std::vector<RelocRecord> relocs;
    for (const KindCase& c : kKindCases) {
      if (c.arch != arch) continue;
      cases.push_back(&c);
      // The offset is the number of records added so far, so it equals the record's index. TALVE
      // has the most rows, twelve, which gives offsets 0 to 11 within the 16 bytes of .text.
      relocs.push_back(RelocRecord{static_cast<std::uint32_t>(relocs.size()), 0, c.kind, 0, 0});
    }
    const std::string path = dir.file("kinds" + std::to_string(arch) + ".dyn");
    ASSERT_TRUE(testing_support::write_file(
        path, module_builder::build(arch, {Section{".text", 16, 4, 1, 0, Bytes(16, 0)}}, relocs)));
    // The status depends on the architecture alone. The TALVE and Ostrel modules also hold kinds
    // without a description, such as 255 and 21, and still have to end with 0.
    const int status = arch == 7 ? 1 : 0;  // the checker refuses the unknown arch

    const auto text = run_loddump({path});
    EXPECT_EQ(text.status, status) << text.err;
    const auto lines = lines_of(text.out);
    const std::size_t head = find_line(lines, "Index ");
    ASSERT_LT(head + cases.size(), lines.size()) << text.out;
    const std::size_t column = lines[head].find("Kind description");
    ASSERT_NE(column, std::string::npos) << lines[head];

    const auto json = run_loddump({"--json", path});
    EXPECT_EQ(json.status, status) << json.err;
    EXPECT_TRUE(json_well_nested(json.out)) << json.out;

    for (std::size_t i = 0; i < cases.size(); ++i) {
      const KindCase& c = *cases[i];
      SCOPED_TRACE("arch " + std::to_string(arch) + " kind " + std::to_string(c.kind));
      // substr throws when its start lies past the end of the string. Limiting the start to the
      // line's length turns a line that is too short into an empty text, and so into a failed
      // expectation with a message. The description is the last column, hence no length is given.
      EXPECT_EQ(lines[head + 1 + i].substr(std::min(column, lines[head + 1 + i].size())), c.text);
      // The record names its kind; the table of kinds describes it.
      EXPECT_NE(json_relocation_line(json.out, i).find("\"kind\": " + std::to_string(c.kind) + ","),
                std::string::npos)
          << json.out;
      const std::string object = json_kind_line(json.out, c.kind);
      EXPECT_NE(object.find("\"kind_text\": \"" + std::string(c.text) + "\""), std::string::npos)
          << object;
      for (const std::string& key : c.json_has) {
        EXPECT_NE(object.find(key), std::string::npos) << key << "\n" << object;
      }
      for (const std::string& key : c.json_lacks) {
        EXPECT_EQ(object.find(key), std::string::npos) << key << "\n" << object;
      }
    }
  }
}

TEST(Loddump, NamesUnitWidthsInWords) {
  struct Case {
    std::uint32_t code;
    const char* text;
  };
  // The code is not always the width in bits divided by eight: 5 stands for 32 bits. The hex dumps
  // below show the same code as five stored bytes per unit. Code 0 has to be accepted as well and
  // be named in words.
  const Case cases[] = {{0, "no unit width"}, {1, "bytes"},        {2, "16-bit units"},
                        {3, "24-bit units"},  {5, "32-bit units"}, {6, "48-bit units"}};
  std::vector<Section> sections;
  for (const Case& c : cases) {
    // The code is part of the name, so ".s5" is the section with width code 5. The JSON part of
    // the test finds its object by that name, while the text part relies on the sections keeping
    // the order of the cases.
    sections.push_back(Section{".s" + std::to_string(c.code), 4, 4, c.code, 0, {}});
  }
  TempDir dir;
  const std::string path = dir.file("units.dyn");
  ASSERT_TRUE(testing_support::write_file(path, module_builder::build(kArchTalve, sections)));
  const auto json = run_loddump({"--json", path});
  const auto text = run_loddump({path});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(text.status, 0) << text.err;
  const auto lines = lines_of(text.out);
  const std::size_t head = find_line(lines, "Nr ");
  ASSERT_LT(head + std::size(cases), lines.size()) << text.out;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    const std::string name = "\"name\": \".s" + std::to_string(cases[i].code) + "\"";
    const std::size_t at = json.out.find(name);
    ASSERT_NE(at, std::string::npos) << json.out;
    // The object is cut at the end of its line, so a unit_text that belongs to the next section
    // cannot satisfy the expectation.
    const std::string object = json.out.substr(at, json.out.find('\n', at) - at);
    EXPECT_NE(object.find("\"unit_text\": \"" + std::string(cases[i].text) + "\""),
              std::string::npos)
        << object;
    EXPECT_EQ(lines[head + 1 + i].find(cases[i].text), lines[head].find("Units"))
        << lines[head + 1 + i];
  }
}

// One command line with what it should leave behind. A null out_has means that standard output is
// not looked at, whereas a null err_has is itself an expectation: nothing may be written there.
struct ExitCase {
  const char* what;
  std::vector<std::string> args;  // "FILE" stands for the module's path
  Bytes contents;                 // empty: the file is not created
  int status;
  const char* out_has;  // nullptr: no expectation
  const char* err_has;  // nullptr: standard error stays empty
};

// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter. It keeps test lists and failure messages to the case's name in place of the bytes of
// the whole struct.
void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.what;
}

Bytes misaligned_module() {
  Bytes file = sample_module(kArchTalve);
  // The table's position is read from the header, so the function goes on working when names are
  // added to sample_module(). Its first entry belongs to section 0.
  const std::uint32_t table = load_be32(file.data() + kHeaderSectionTableOffset);
  // The second word of an entry is its content offset. The header takes 56 bytes, the names with
  // their NULs 25, which is rounded up to 84, and four entries of 28 bytes end at 196, or 0xc4.
  // Adding 2 gives the 0xc6 that the messages in kExitCases quote.
  store_be32(file.data() + table + 4, load_be32(file.data() + table + 4) + 2);
  return file;
}

class LoddumpExit : public testing::TestWithParam<ExitCase> {};

TEST_P(LoddumpExit, Status) {
  const ExitCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("case.dyn");
  if (!c.contents.empty()) {
    ASSERT_TRUE(testing_support::write_file(path, c.contents));
  }
  std::vector<std::string> args;
  // Only an argument that is exactly "FILE" is replaced. The temporary directory is not known
  // until the test runs, so the table cannot hold the real path.
  for (const auto& a : c.args) args.push_back(a == "FILE" ? path : a);
  const auto r = run_loddump(args);
  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.out_has) {
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
  }
  if (c.err_has) {
    std::string expected = c.err_has;
    // The message may or may not name the file. Four is the length of "FILE", and the first
    // occurrence is replaced, so an expected text should not hold the word more than once.
    const std::size_t at = expected.find("FILE");
    if (at != std::string::npos) expected.replace(at, 4, path);
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(r.err, "");
  }
}

// The three statuses are separate answers: 0 when the file was shown and passed its checks or they
// were switched off, 1 when the file itself breaks a rule, 2 for a wrong command line, a file that
// cannot be opened or a section that does not exist. A file with a broken rule is still shown, as
// "Sections (4)" in the misaligned case demands.
const ExitCase kExitCases[] = {
    {"clean", {"FILE"}, sample_module(kArchTalve), 0, "Sections (4)", nullptr},
    {"misaligned_contents",
     {"FILE"},
     misaligned_module(),
     1,
     "Sections (4)",
     "loddump: FILE: section 0 (.text): content_offset 0xc6 is not a multiple of 4\n"},
    {"misaligned_in_json",
     {"--json", "FILE"},
     misaligned_module(),
     1,
     "\"section 0 (.text): content_offset 0xc6 is not a multiple of 4\"",
     "loddump: FILE: section 0 (.text): content_offset 0xc6"},
    {"no_check", {"--no-check", "FILE"}, misaligned_module(), 0, "Sections (4)", nullptr},
    {"shorter_than_header",
     {"FILE"},
     Bytes(20, 0),
     1,
     nullptr,
     "loddump: FILE: file: 20 bytes, shorter than the 56-byte header\n"},
    {"missing_file", {"FILE"}, {}, 2, nullptr, "loddump: FILE: cannot open"},
    {"no_file", {}, {}, 2, nullptr, "Usage: loddump"},
    {"unknown_option",
     {"--frobnicate", "FILE"},
     sample_module(kArchTalve),
     2,
     nullptr,
     "unknown option --frobnicate"},
    {"help", {"--help"}, {}, 0, "Usage: loddump [OPTION]... FILE...", nullptr},
    {"grouped_options", {"-HS", "FILE"}, sample_module(kArchTalve), 0, "Sections (4)", nullptr},
    {"unknown_option_in_group",
     {"-Hq", "FILE"},
     sample_module(kArchTalve),
     2,
     nullptr,
     "loddump: unknown option -q in -Hq\n"},
    {"group_value_missing",
     {"FILE", "-Sx"},
     sample_module(kArchTalve),
     2,
     nullptr,
     "loddump: -x needs a value\n"},
    // A section to select that the module lacks is trouble, as one to dump.
    {"unknown_section_to_select",
     {"-j", "nosuch", "FILE"},
     sample_module(kArchTalve),
     2,
     "Sections (0 of 4)",
     "loddump: FILE: no section nosuch to select (-j)\n"},
    {"unknown_section_to_dump",
     {"-x", "nosuch", "FILE"},
     sample_module(kArchTalve),
     2,
     nullptr,
     "loddump: FILE: no section nosuch to dump\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, LoddumpExit, testing::ValuesIn(kExitCases),
                         [](const testing::TestParamInfo<ExitCase>& i) {
                           // The returned text becomes part of the test's name. GoogleTest accepts
                           // letters, digits and underscores there and wants each name once per
                           // suite, so the "what" of a new case has to follow that.
                           return std::string(i.param.what);
                         });

}  // namespace

namespace {

// ---- the export table ------------------------------------------------------

// Two exports, ab (in section 0 at 0x7) and x (in section 1 at 0x105), in
// the export sections of the family, with their records in the order the
// writer emits them: for each export the name record, then the value record.
Bytes export_module(std::uint32_t arch, std::vector<RelocRecord> relocs = {}) {
  // The two families store the same two exports differently, so unit sizes and kinds are chosen
  // from this flag, while the section order (.text, .data, .expstr, .expsym) stays the same. Base
  // and place numbers in the records below rely on that order.
  const bool talve = arch == kArchTalve;
  Bytes names;
  // The length 5 is needed because the string holds a NUL in its middle; built from the literal
  // alone it would end after "ab". Counted in units, "ab" starts at 0 and "x" at 3, and 3 is the
  // value of the second name record.
  for (const char c : std::string("ab\0x\0", 5)) {
    if (talve) {
      // A character fills one 32-bit unit of five stored bytes, with its code in the fourth. The
      // five characters thus take 25 bytes here, against 5 in an Ostrel module, while their
      // positions in units are equal.
      names.insert(names.end(), {0, 0, 0, static_cast<std::uint8_t>(c), 0});
    } else {
      names.push_back(static_cast<std::uint8_t>(c));
    }
  }
  const std::uint32_t unit = talve ? kUnitWidth32 : 1;
  // An entry is two fields. For TALVE these are two units of five bytes: 10 bytes, stride 2, value
  // field at unit 1. For Ostrel they are two fields of four byte-sized units: 8 bytes, stride 8,
  // value field at unit 4.
  const std::uint32_t entry = talve ? 10 : 8;
  const std::uint32_t stride = talve ? 2 : 8;  // units of .expsym per entry
  const std::uint32_t value_at = talve ? 1 : 4;
  // Both numbers stand for an absolute 32-bit address without a range in their own family;
  // kKindCases describes 13 for TALVE and 9 for Ostrel. Kind 13 in an Ostrel module is relative
  // and limited to 0..126.
  const std::uint8_t kind = talve ? 13 : 9;
  // An empty list means "use the regular records", so a module without any relocation cannot be
  // asked for. In a name record the value is the position in .expstr and the base is 2; in a value
  // record the base is the section that defines the export. Every record here patches .expsym,
  // section 3.
  if (relocs.empty()) {
    relocs = {RelocRecord{0, 0, kind, 2, 3}, RelocRecord{value_at, 0x7, kind, 0, 3},
              RelocRecord{stride, 3, kind, 2, 3},
              RelocRecord{stride + value_at, 0x105, kind, 1, 3}};
  }
  // The contents of .expsym are zeros. What an export is called and where it lies is therefore
  // found in the relocation records alone, and the expected rows show that loddump reads it from
  // there.
  return module_builder::build(
      arch,
      {Section{".text", 12, 4, talve ? 6u : 1u, kSectionFlagExec, Bytes(12, 0x11)},
       Section{".data", 8, 4, unit, 0, Bytes(8, 0x22)},
       Section{".expstr", static_cast<std::uint32_t>(names.size()), 4, unit, 0, names},
       Section{".expsym", 2 * entry, 4, unit, 0, Bytes(2 * entry, 0)}},
      relocs);
}

// In the text rows, "Records" gives the indices of the name record and the value record, with "-"
// for one that is missing. The JSON keys are fragments of one line, so they have to follow the
// order in which loddump writes the members.
struct ExportCase {
  const char* what;
  Bytes module;
  // The rows of the export table: name, section, value, records.
  std::vector<std::vector<std::string>> rows;
  // Keys each export's JSON object must hold, in ordinal order.
  std::vector<std::string> json;
};

void PrintTo(const ExportCase& c, std::ostream* os) {
  *os << c.what;
}

// In the damaged module the first name record points to position 40 of a .expstr that holds 5
// bytes, so the name is unreadable while its value is still shown. The second entry has a name
// record but no value record, which gives dashes in the text and null in the JSON. Neither changes
// the exit status from 0.
const ExportCase kExportCases[] = {
    {"talve",
     export_module(kArchTalve),
     {{"ab", "0 (.text)", "0x00000007", "0, 1"}, {"x", "1 (.data)", "0x00000105", "2, 3"}},
     {"\"name\": \"ab\", \"name_position\": 0, \"section\": 0, \"section_name\": \".text\", "
      "\"value\": 7, \"name_record\": 0, \"value_record\": 1",
      "\"name\": \"x\", \"name_position\": 3, \"section\": 1, \"section_name\": \".data\", "
      "\"value\": 261, \"name_record\": 2, \"value_record\": 3"}},
    {"ostrel",
     export_module(kArchOstrel),
     {{"ab", "0 (.text)", "0x00000007", "0, 1"}, {"x", "1 (.data)", "0x00000105", "2, 3"}},
     {"\"name\": \"ab\", \"name_position\": 0, \"section\": 0",
      "\"name\": \"x\", \"name_position\": 3"}},
    // A name record that points past the names, and an entry whose value
    // record is missing.
    {"damaged",
     export_module(kArchOstrel, {RelocRecord{0, 40, 9, 2, 3}, RelocRecord{4, 0x7, 9, 0, 3},
                                 RelocRecord{8, 3, 9, 2, 3}}),
     {{"(unreadable)", "0 (.text)", "0x00000007", "0, 1"}, {"x", "-", "-", "2, -"}},
     {"\"name\": null, \"name_position\": 40",
      "\"section\": null, \"section_name\": null, "
      "\"value\": null, \"name_record\": 2, "
      "\"value_record\": null"}},
};

class LoddumpExports : public testing::TestWithParam<ExportCase> {};

TEST_P(LoddumpExports, TableAndJson) {
  const ExportCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("e.dyn");
  ASSERT_TRUE(testing_support::write_file(path, c.module));

  const auto text = run_loddump({"--exports", path});
  EXPECT_EQ(text.status, 0) << text.err;
  const auto lines = lines_of(text.out);
  const std::size_t head = find_line(lines, "Nr ");
  ASSERT_LT(head + c.rows.size(), lines.size()) << text.out;
  EXPECT_NE(text.out.find("Exports (2):"), std::string::npos) << text.out;
  const char* headings[] = {"Name", "Section", "Value", "Records"};
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    const std::string& line = lines[head + 1 + i];
    for (std::size_t col = 0; col < 4; ++col) {
      const std::string& cell = c.rows[i][col];
      std::size_t at = lines[head].find(headings[col]);
      // "Value" has 5 letters. A cell of 10 characters such as 0x00000007 starts 5 places before
      // the heading, and a lone "-" stands under the heading's last letter.
      if (col == 2) at = at + 5 - cell.size();  // right-aligned under "Value"
      EXPECT_EQ(line.substr(at, cell.size()), cell) << line;
    }
  }
  // Only the export table was asked for.
  EXPECT_EQ(text.out.find("Sections ("), std::string::npos) << text.out;

  const auto json = run_loddump({"--json", path});
  EXPECT_EQ(json.status, 0) << json.err;
  const std::size_t exports = json.out.find("\"exports\": [");
  ASSERT_NE(exports, std::string::npos) << json.out;
  for (std::size_t i = 0; i < c.json.size(); ++i) {
    // Other arrays hold objects that begin with an ordinal too, the section names among them, so
    // the search starts at the "exports" member. Cutting at the newline afterwards keeps the
    // comparison within one export.
    const std::string key = "{\"ordinal\": " + std::to_string(i) + ",";
    const std::size_t at = json.out.find(key, exports);
    ASSERT_NE(at, std::string::npos) << json.out;
    const std::string object = json.out.substr(at, json.out.find('\n', at) - at);
    EXPECT_NE(object.find(c.json[i]), std::string::npos) << c.json[i] << "\n" << object;
  }
}

INSTANTIATE_TEST_SUITE_P(Modules, LoddumpExports, testing::ValuesIn(kExportCases),
                         [](const testing::TestParamInfo<ExportCase>& case_info) {
                           return std::string(case_info.param.what);
                         });

// The export records of a module lodmake wrote name the symbols asked for
// with -e, in the order asked, with the sections that define them.
// A UTF-8 name goes through lodmake and loddump as written: the text view
// prints it as lodmake printed it, and a JSON reader gets the very string.
TEST(Loddump, Utf8NamesAsWritten) {
  TempDir dir;
  for (const char* preset : {"talve-sample", "ostrel-sample"}) {
    SCOPED_TRACE(preset);
    const std::string elf = dir.file("in.elf");
    ASSERT_EQ(testing_support::run(ELFGEN_BIN, {"--preset", preset, elf}).status, 0);
    // "counter" becomes "c\u00fcunte": seven bytes either way.
    std::vector<std::uint8_t> bytes = testing_support::read_file(elf);
    // The length 8 takes in the terminating NUL, so the search finds the whole name and not the
    // start of a longer one.
    const std::string from("counter", 8);
    const std::string name = "c\xc3\xbcunte";
    const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    ASSERT_NE(at, bytes.end());
    // Seven bytes replace seven and the NUL stays where it was. The string table keeps its size,
    // so offsets stored elsewhere in the ELF file remain right without being touched.
    std::copy(name.begin(), name.end(), at);
    ASSERT_TRUE(testing_support::write_file(elf, bytes));

    const std::string module = dir.file("d\xc3\xbcr.dyn");
    const auto made = testing_support::run_lodmake({"-e", name, "-o", module, elf});
    ASSERT_EQ(made.status, 0) << made.err;
    // The message may come on either stream, so both are searched together. If it is missing the
    // test stops here, because the module's name would then tell nothing about loddump.
    ASSERT_NE((made.out + made.err).find("Exporting: " + name + "\n"), std::string::npos)
        << made.out << made.err;

    const auto text = run_loddump({"-e", module});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("Module file " + module + " ("), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  " + name + "  "), std::string::npos) << text.out;

    const std::string json_file = dir.file("out.json");
    const auto json = run_loddump({"--json", module});
    EXPECT_EQ(json.status, 0) << json.err;
    ASSERT_TRUE(testing_support::write_file(json_file, {json.out.begin(), json.out.end()}));
    // An independent JSON reader judges the output. The pattern [d] accepts an array of exactly
    // one element and raises otherwise, which gives a status other than 0. The last field printed
    // tells whether any export carries a key ending in _bytes; the name can be shown as it is, so
    // "False" is expected.
    const auto read = testing_support::run(
        "/usr/bin/env",
        {"python3", "-c",
         "import json, sys\n"
         "[d] = json.load(open(sys.argv[1], encoding='utf-8'))\n"
         "names = [e['name'] for e in d['exports']]\n"
         "sys.stdout.buffer.write((d['file'] + '|' + ','.join(names) + '|' +\n"
         "    str(any(k.endswith('_bytes') for e in d['exports'] for k in e))).encode())\n",
         json_file});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, module + "|" + name + "|False");
  }
}

TEST(Loddump, ExportsOfAConvertedModule) {
  struct Family {
    const char* preset;
    std::vector<std::string> exports;
    std::vector<std::string> sections;
  };
  // The exports are listed in the order of the -e options, and ordinals have to follow it: "table"
  // in .data comes before "main" in .text. Position n in one list belongs to position n in the
  // other.
  const Family families[] = {
      {"talve-sample", {"table", "main", "counter"}, {"1 (.data)", "0 (.text)", "1 (.data)"}},
      {"ostrel-sample", {"init", "table"}, {"0 (.text)", "1 (.data)"}}};
  TempDir dir;
  for (const Family& f : families) {
    SCOPED_TRACE(f.preset);
    const std::string elf = dir.file(std::string(f.preset) + ".elf");
    // No -o is passed to lodmake below, so the module is expected at the input's path with ".dyn"
    // added. If that default changed, loddump would find no file here.
    const std::string module = elf + ".dyn";
    ASSERT_EQ(testing_support::run(ELFGEN_BIN, {"--preset", f.preset, elf}).status, 0);
    std::vector<std::string> args;
    for (const std::string& name : f.exports) {
      args.push_back("-e");
      args.push_back(name);
    }
    args.push_back(elf);
    ASSERT_EQ(testing_support::run_lodmake(args).status, 0);

    const auto r = run_loddump({"-e", module});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = lines_of(r.out);
    const std::size_t head = find_line(lines, "Nr ");
    ASSERT_LT(head + f.exports.size(), lines.size()) << r.out;
    for (std::size_t i = 0; i < f.exports.size(); ++i) {
      const std::string& line = lines[head + 1 + i];
      // The comparison includes one blank after the name. Without it a longer name that merely
      // starts with the expected one would pass.
      EXPECT_EQ(line.substr(lines[head].find("Name"), f.exports[i].size() + 1), f.exports[i] + " ")
          << line;
      EXPECT_EQ(line.substr(lines[head].find("Section"), f.sections[i].size()), f.sections[i])
          << line;
    }
    EXPECT_EQ(run_loddump({"--json", module}).status, 0);
  }
}

// ---- hex dumps ---------------------------------------------------------------

struct DumpCase {
  const char* what;
  std::vector<std::string> args;   // before the file
  std::vector<std::string> lines;  // expected lines, in order, after the heading
  int status;
};

void PrintTo(const DumpCase& c, std::ostream* os) {
  *os << c.what;
}

// Counting from 0x41 gives the letters A, B, C and so on, so the hex column and the text column of
// a dump can be checked against each other by eye. 18 bytes end at 0x52, the letter R.
Bytes counting(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(0x41 + i);
  return out;
}

Bytes dump_module() {
  return module_builder::build(
      kArchTalve,
      {Section{".code", 18, 4, 6, kSectionFlagExec, counting(18)},
       Section{".half", 6, 4, 2, 0, counting(6)}, Section{".text", 17, 4, 1, 0, counting(17)},
       Section{".bss", 64, 4, 1, kSectionFlagNoBits, {}},
       Section{".expstr", 10, 4, kUnitWidth32, 0, Bytes{0, 0, 0, 'a', 0, 0, 0, 0, 0, 0}}});
}

// The offset column counts units, not bytes. The second line of .code therefore starts at
// 0x00000002 after twelve bytes, while that of .text starts at 0x00000010 after sixteen. Short
// last lines are padded so that the text column stays in place, and a byte that is not printable
// appears there as a dot.
const DumpCase kDumpCases[] = {
    // 48-bit units: two to a line, offsets count units.
    {"units_of_48_bits",
     {"-x", ".code"},
     {"Hex dump of section 0 (.code), 48-bit units, 6 bytes per unit:",
      "  0x00000000  414243444546 4748494a4b4c  ABCDEFGHIJKL",
      "  0x00000002  4d4e4f505152               MNOPQR"},
     0},
    {"units_of_16_bits_by_ordinal",
     {"--hex-dump=1"},
     {"Hex dump of section 1 (.half), 16-bit units, 2 bytes per unit:",
      "  0x00000000  4142 4344 4546                           ABCDEF"},
     0},
    {"bytes",
     {"-x", ".text"},
     {"Hex dump of section 2 (.text), bytes, 1 byte per unit:",
      "  0x00000000  41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP",
      "  0x00000010  51                                               Q"},
     0},
    // The export names of a TALVE module take 5 bytes per 32-bit unit.
    {"talve_export_names",
     {"-x", ".expstr"},
     {"Hex dump of section 4 (.expstr), 32-bit units, 5 bytes per unit:",
      "  0x00000000  0000006100 0000000000             ...a......"},
     0},
    {"no_contents",
     {"-x", ".bss"},
     {"Hex dump of section 3 (.bss), bytes, 1 byte per unit:",
      "  (uninitialised data: no contents stored)"},
     0},
    {"missing_section", {"-x", ".nosuch"}, {}, 2},
};

class LoddumpHexDump : public testing::TestWithParam<DumpCase> {};

TEST_P(LoddumpHexDump, ShowsUnits) {
  const DumpCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("d.dyn");
  ASSERT_TRUE(testing_support::write_file(path, dump_module()));
  std::vector<std::string> args = c.args;
  args.push_back(path);
  const auto r = run_loddump(args);
  EXPECT_EQ(r.status, c.status) << r.err;
  const auto lines = lines_of(r.out);
  // An empty list marks the case of a section that does not exist. The return keeps the layout
  // checks and the JSON run from being applied to it.
  if (c.lines.empty()) {
    EXPECT_NE(r.err.find("no section .nosuch to dump"), std::string::npos) << r.err;
    return;
  }
  const std::size_t head = find_line(lines, "Hex dump");
  ASSERT_LE(head + c.lines.size(), lines.size()) << r.out;
  for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(lines[head + i], c.lines[i]);
  // The dump has to be the last thing printed: a further line, such as an extra row for a section
  // that ends exactly at a line's end, would fail here.
  EXPECT_EQ(head + c.lines.size(), lines.size()) << r.out;
  // Only the dump was asked for.
  EXPECT_EQ(r.out.find("Header:"), std::string::npos) << r.out;

  args.insert(args.begin(), "--json");
  const auto json = run_loddump(args);
  EXPECT_NE(json.out.find("\"hex_dumps\": ["), std::string::npos) << json.out;
}

INSTANTIATE_TEST_SUITE_P(Sections, LoddumpHexDump, testing::ValuesIn(kDumpCases),
                         [](const testing::TestParamInfo<DumpCase>& case_info) {
                           return std::string(case_info.param.what);
                         });

TEST(Loddump, HexDumpInJsonListsUnits) {
  TempDir dir;
  const std::string path = dir.file("d.dyn");
  ASSERT_TRUE(testing_support::write_file(path, dump_module()));
  // A section may be given by ordinal or by name, and -x may be repeated; each gets its own
  // object. For .bss, "stored" is false and the list of units is empty, so a reader can tell a
  // section without contents from one that was not asked for.
  const auto r = run_loddump({"--json", "-x", "0", "-x", ".bss", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("{\"ordinal\": 0, \"name\": \".code\", \"unit_bytes\": 6, \"stored\": true, "
                       "\"units\": [\"414243444546\", \"4748494a4b4c\", \"4d4e4f505152\"]}"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("{\"ordinal\": 3, \"name\": \".bss\", \"unit_bytes\": 1, \"stored\": false, "
                       "\"units\": []}"),
            std::string::npos)
      << r.out;
}

// ---- summary -------------------------------------------------------------------

TEST(Loddump, SummaryAccountsForEveryByte) {
  TempDir dir;
  const std::string path = dir.file("s.dyn");
  const Bytes module = export_module(kArchTalve);
  ASSERT_TRUE(testing_support::write_file(path, module));
  const auto r = run_loddump({"--summary", path});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  const std::size_t head = find_line(lines, "Area ");
  ASSERT_LT(head, lines.size()) << r.out;

  // Names: .text .data .expstr .expsym with their NULs = 28 bytes, so the
  // four entries follow at 84; .text 12 at 196; .data 8 at 208; .expstr 25
  // at 216, 3 of fill; .expsym 20 at 244; 4 records at 264.
  struct Row {
    const char* area;
    const char* offset;
    const char* bytes;
  };
  const Row rows[] = {{"header", "0x00000000", "56"},
                      {"names", "0x00000038", "28"},
                      {"section table", "0x00000054", "112"},
                      {"contents 0 (.text)", "0x000000c4", "12"},
                      {"contents 1 (.data)", "0x000000d0", "8"},
                      {"contents 2 (.expstr)", "0x000000d8", "25"},
                      {"contents 3 (.expsym)", "0x000000f4", "20"},
                      {"relocation table", "0x00000108", "48"},
                      {"alignment fill", "-", "3"}};
  // An area's name may hold blanks, as in "contents 0 (.text)", so a row is split into words and
  // read from its end: the last is the byte count, the one before it the offset, and the rest is
  // joined again to form the name.
  std::size_t total = 0;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    ASSERT_LT(head + 1 + i, lines.size()) << r.out;
    std::istringstream line(lines[head + 1 + i]);
    std::string words;
    std::string word;
    std::vector<std::string> cells;
    while (line >> word) cells.push_back(word);
    ASSERT_GE(cells.size(), 3u) << lines[head + 1 + i];
    const std::string bytes = cells.back();
    const std::string offset = cells[cells.size() - 2];
    cells.resize(cells.size() - 2);
    for (const std::string& w : cells) words += (words.empty() ? "" : " ") + w;
    EXPECT_EQ(words, rows[i].area);
    EXPECT_EQ(offset, rows[i].offset) << lines[head + 1 + i];
    EXPECT_EQ(bytes, rows[i].bytes) << lines[head + 1 + i];
    total += std::stoul(bytes);
  }
  // The rows must add up to the file's size: 56 + 28 + 112 + 12 + 8 + 25 + 20 + 48 + 3 = 312. A
  // byte counted twice or left out shows here even if each row looks plausible.
  EXPECT_EQ(total, module.size());

  const std::size_t kinds = find_line(lines, "Relocations by kind:");
  ASSERT_LT(kinds + 2, lines.size()) << r.out;
  // Line kinds + 1 holds the column headings, so the first row is at kinds + 2. Kind 13 comes four
  // times, for the name record and the value record of each of the two exports.
  EXPECT_EQ(lines[kinds + 2].substr(0, 19), "    13           4 ") << lines[kinds + 2];
  const std::size_t places = find_line(lines, "Relocations by patched section:");
  ASSERT_LT(places + 2, lines.size()) << r.out;
  EXPECT_NE(lines[places + 2].find("3 (.expsym)"), std::string::npos) << lines[places + 2];
  EXPECT_NE(lines[places + 2].find(" 4"), std::string::npos) << lines[places + 2];

  const auto json = run_loddump({"--json", path});
  EXPECT_NE(json.out.find("\"fill_bytes\": 3"), std::string::npos) << json.out;
  EXPECT_NE(
      json.out.find("{\"area\": \"contents\", \"section\": 2, \"offset\": 216, \"bytes\": 25}"),
      std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("{\"kind\": 13, \"count\": 4,"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("{\"section\": 3, \"name\": \".expsym\", \"count\": 4}"),
            std::string::npos)
      << json.out;
}

// ---- filters -------------------------------------------------------------------

TEST(Loddump, FiltersBySectionAndKind) {
  TempDir dir;
  const std::string path = dir.file("f.dyn");
  ASSERT_TRUE(testing_support::write_file(
      path, module_builder::build(kArchOstrel,
                                  {Section{".text", 16, 4, 1, 0, Bytes(16, 0)},
                                   Section{".data", 16, 4, 1, 0, Bytes(16, 0)}},
                                  {RelocRecord{0, 0, 9, 1, 0}, RelocRecord{4, 0, 2, 1, 0},
                                   RelocRecord{8, 0, 9, 0, 1}, RelocRecord{12, 0, 9, 0, 0}})));
  struct Case {
    std::vector<std::string> args;
    const char* sections;              // the heading of the section table
    const char* relocs;                // the heading of the relocation table
    std::vector<std::size_t> indices;  // relocation records shown
  };
  // A section filter keeps the relocations that patch the section, not those that refer to it:
  // records 0 and 1 have base 1 but place 0, and go with .text. Several -k options widen the
  // choice, while -j and -k together narrow it: kind 2 within .data leaves nothing, which is still
  // status 0. Records shown keep their index in the whole table.
  const Case cases[] = {
      {{}, "Sections (2):", "Relocations (4):", {0, 1, 2, 3}},
      {{"-j", ".text"}, "Sections (1 of 2):", "Relocations (3 of 4):", {0, 1, 3}},
      {{"--section=1"}, "Sections (1 of 2):", "Relocations (1 of 4):", {2}},
      {{"-k", "9"}, "Sections (2):", "Relocations (3 of 4):", {0, 2, 3}},
      {{"-k", "2", "--kind=0x9", "-j", ".text"},
       "Sections (1 of 2):",
       "Relocations (3 of 4):",
       {0, 1, 3}},
      {{"-k", "2", "-j", ".data"}, "Sections (1 of 2):", "Relocations (0 of 4):", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(path);
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto r = run_loddump(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.sections), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.relocs), std::string::npos) << r.out;
    args.insert(args.begin(), "--json");
    const auto json = run_loddump(args);
    for (std::size_t k = 0; k < 4; ++k) {
      // The JSON is searched for each of the four indices, so a record shown although the filter
      // excludes it fails just as a missing one does.
      const bool shown = std::find(c.indices.begin(), c.indices.end(), k) != c.indices.end();
      EXPECT_EQ(json_relocation_line(json.out, k).empty(), !shown) << k << "\n" << json.out;
    }
  }
  // A kind is stored in one byte, so 255 is the largest and 256 is refused as a wrong argument,
  // like a word that is not a number.
  EXPECT_EQ(run_loddump({"-k", "256", path}).status, 2);
  EXPECT_EQ(run_loddump({"--kind=nine", path}).status, 2);
}

// A group of short options does what the options do one by one; the first
// that takes a value takes the rest of the group, or else the next word.
TEST(Loddump, GroupedShortOptions) {
  TempDir dir;
  const std::string path = dir.file("m.dyn");
  ASSERT_TRUE(testing_support::write_file(path, sample_module(kArchTalve)));
  struct Case {
    std::vector<std::string> grouped;
    std::vector<std::string> apart;
  };
  // Letters after one that takes a value belong to the value: in "-Sj.data" it is ".data", and in
  // "-Hx3" it is "3". In "-ex" nothing is left after x, so the next word, "0", becomes the value.
  const Case cases[] = {
      {{"-HS"}, {"-H", "-S"}},
      {{"-rSH"}, {"-r", "-S", "-H"}},
      {{"-Sj.data"}, {"-S", "-j", ".data"}},
      {{"-Sj", ".data"}, {"-S", "-j", ".data"}},
      {{"-sk9"}, {"-s", "-k", "9"}},
      {{"-Hx3"}, {"-H", "-x", "3"}},
      {{"-ex", "0"}, {"-e", "-x", "0"}},
      // The value of -x is "HS", no option: the section is missing.
      {{"-xHS"}, {"-x", "HS"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> grouped = c.grouped;
    std::vector<std::string> apart = c.apart;
    grouped.push_back(path);
    apart.push_back(path);
    const auto a = run_loddump(grouped);
    const auto b = run_loddump(apart);
    EXPECT_EQ(a.status, b.status) << c.grouped[0];
    EXPECT_EQ(a.out, b.out) << c.grouped[0];
    EXPECT_EQ(a.err, b.err) << c.grouped[0];
    // Equal results alone would also be reached by two runs that both print nothing, so some
    // output is demanded. This holds for the missing section HS as well.
    EXPECT_FALSE(a.out.empty()) << c.grouped[0];
  }
  // What the groups show: -HS the header and the sections only.
  const auto hs = run_loddump({"-HS", path});
  EXPECT_NE(hs.out.find("section_count"), std::string::npos) << hs.out;
  EXPECT_NE(hs.out.find("Sections (4)"), std::string::npos) << hs.out;
  EXPECT_EQ(hs.out.find("Relocations"), std::string::npos) << hs.out;
}

// ---- several files, standard input, version ---------------------------------------

TEST(Loddump, SeveralFilesAndStandardInput) {
  TempDir dir;
  const std::string good = dir.file("good.dyn");
  const std::string bad = dir.file("bad.dyn");
  ASSERT_TRUE(testing_support::write_file(good, sample_module(kArchTalve)));
  ASSERT_TRUE(testing_support::write_file(bad, misaligned_module()));

  const auto both = run_loddump({"-H", good, bad});
  // A later good file must not lower the status and an earlier one must not hide a later problem:
  // the highest of all files counts, so one missing file among good ones gives 2.
  EXPECT_EQ(both.status, 1);  // the worst of the files
  EXPECT_NE(both.out.find("Module file " + good), std::string::npos) << both.out;
  EXPECT_NE(both.out.find("Module file " + bad), std::string::npos) << both.out;
  EXPECT_NE(both.err.find("loddump: " + bad + ": section 0"), std::string::npos) << both.err;
  EXPECT_EQ(both.err.find(good), std::string::npos) << both.err;
  EXPECT_EQ(run_loddump({good, dir.file("missing.dyn")}).status, 2);

  // One array, an element per file in order; an element with the problem
  // for each file that is no module. run_loddump has every output parsed
  // as one document and validated against the schema.
  const std::string text = dir.file("notes.txt");
  const std::string shorter = dir.file("short.dyn");
  const std::string missing = dir.file("missing.dyn");
  // 200 bytes are enough for a header, so this file is refused for its first bytes (0x7a is the
  // letter z). The next one, with 20 bytes, is refused for its length before any of that.
  ASSERT_TRUE(testing_support::write_file(text, Bytes(200, 'z')));
  ASSERT_TRUE(testing_support::write_file(shorter, Bytes(20, 0)));
  const auto json = run_loddump({"--json", good, text, bad, shorter, missing});
  EXPECT_EQ(json.status, 2);
  EXPECT_TRUE(json_well_nested(json.out)) << json.out;
  ASSERT_EQ(json.out.rfind("[\n  {\n", 0), 0u) << json.out;
  EXPECT_EQ(json.out.substr(json.out.size() - 6), "  }\n]\n") << json.out;
  // The search for each element starts where the one before was found, so the elements have to
  // come in the order of the command line. The misaligned module has a "size" like the good one:
  // it breaks a rule but is still read and shown, while the others get only an "error".
  std::size_t from = 0;
  for (const std::string& element :
       {"\"file\": \"" + good + "\",\n    \"size\": ",
        "\"file\": \"" + text + "\",\n    \"error\": \"not a module file: it begins with 0x7a",
        "\"file\": \"" + bad + "\",\n    \"size\": ",
        "\"file\": \"" + shorter +
            "\",\n    \"error\": \"file: 20 bytes, shorter than the 56-byte header\"",
        "\"file\": \"" + missing + "\",\n    \"error\": \"cannot open: "}) {
    const std::size_t at = json.out.find(element, from);
    ASSERT_NE(at, std::string::npos) << element << "\n" << json.out;
    from = at;
  }
  // The lines on standard error stay as without --json.
  EXPECT_NE(json.err.find("loddump: " + text + ": not a module file"), std::string::npos);
  EXPECT_NE(json.err.find("loddump: " + missing + ": cannot open"), std::string::npos);
  // A single file is an array of one.
  const auto one = run_loddump({"--json", good});
  EXPECT_EQ(one.out.rfind("[\n  {\n    \"schema_version\": 3,\n", 0), 0u) << one.out;
  EXPECT_EQ(one.out.substr(one.out.size() - 6), "  }\n]\n") << one.out;

  // With sh -c, the first word after the script is $0 and the next is $1. Passing program and path
  // that way, quoted in the script, keeps blanks or special characters in them from being
  // interpreted by the shell.
  const auto piped =
      testing_support::run("/bin/sh", {"-c", "exec \"$0\" -S - < \"$1\"", LODDUMP_BIN, good});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.out.find("Module file (standard input) ("), std::string::npos) << piped.out;
  EXPECT_NE(piped.out.find("Sections (4):"), std::string::npos) << piped.out;
  const auto piped_json =
      testing_support::run("/bin/sh", {"-c", "exec \"$0\" --json - < \"$1\"", LODDUMP_BIN, good});
  EXPECT_NE(piped_json.out.find("\"file\": \"-\""), std::string::npos) << piped_json.out;
  // This run went through the shell and not through run_loddump, so its document has to be handed
  // over for the schema check explicitly.
  testing_support::collect_loddump_json(piped_json.out);

  const auto version = run_loddump({"--version"});
  EXPECT_EQ(version.status, 0);
  // The literals are joined by the compiler, so LODMAKE_VERSION_TEXT has to be a string literal; a
  // variable would not compile here.
  EXPECT_EQ(version.out, "loddump " LODMAKE_VERSION_TEXT "\n");
}

// A file that is no module gets one line, with a hint when it is ELF.
TEST(Loddump, ForeignFileGetsOneLine) {
  TempDir dir;
  const std::string elf = dir.file("in.elf");
  ASSERT_EQ(testing_support::run(ELFGEN_BIN, {"--preset", "ostrel-sample", elf}).status, 0);
  const std::string text = dir.file("notes.txt");
  ASSERT_TRUE(testing_support::write_file(text, Bytes(200, 'z')));
  struct Case {
    std::string path;
    std::vector<std::string> options;
    std::string line;
    std::string out;  // all of standard output
  };
  // The four bytes are the ELF magic: 0x7f followed by the letters E, L, F. In the JSON case below
  // the same sentence is written again, because there the quotes around bFLT are escaped.
  const std::string elf_problem =
      "not a module file: it begins with 0x7f 0x45 0x4c 0x46, not \"bFLT\"; this "
      "is an ELF file: convert it with lodmake first";
  const Case cases[] = {
      {elf, {}, "loddump: " + elf + ": " + elf_problem + "\n", ""},
      // The JSON document holds the file's element with the same line.
      {elf,
       {"--json", "--no-check"},
       "loddump: " + elf + ": " + elf_problem + "\n",
       "[\n  {\n    \"schema_version\": 3,\n    \"file\": \"" + elf + "\",\n    \"error\": \"" +
           "not a module file: it begins with 0x7f 0x45 0x4c 0x46, not \\\"bFLT\\\"; this is "
           "an ELF file: convert it with lodmake first\"\n  }\n]\n"},
      {text,
       {},
       "loddump: " + text +
           ": not a module file: it begins with 0x7a 0x7a 0x7a 0x7a, not \"bFLT\"\n",
       ""},
  };
  // Both streams are compared whole, so one extra line or a second message fails. The JSON case
  // passes --no-check, which has no effect on a file that is no module.
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(c.path);
    const auto r = run_loddump(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.line);
  }
}

// Columns of numbers stand in the same place whatever their values.
TEST(Loddump, ColumnsDoNotMoveWithWideValues) {
  TempDir dir;
  const std::string narrow = dir.file("narrow.dyn");
  const std::string wide = dir.file("wide.dyn");
  ASSERT_TRUE(testing_support::write_file(
      narrow, module_builder::build(kArchOstrel, {Section{".a", 4, 4, 1, 0, Bytes(4, 0)}},
                                    {RelocRecord{0, 0, 2, 0, 0}})));
  // The size has ten digits, as many as a 32-bit number can have. The section has no contents
  // stored, so the file stays small. Offset, value and kind 255 fill their fields in the same way.
  ASSERT_TRUE(testing_support::write_file(
      wide,
      module_builder::build(kArchOstrel, {Section{".a", 4000000000u, 4, 1, kSectionFlagNoBits, {}}},
                            {RelocRecord{0xfffffff0u, 0xffffffffu, 255, 0, 0}})));
  // Only the layout is compared, so the checks are switched off and the statuses are not looked
  // at.
  const auto a = lines_of(run_loddump({"--no-check", "-S", "-r", narrow}).out);
  const auto b = lines_of(run_loddump({"--no-check", "-S", "-r", wide}).out);
  for (const char* heading : {"Nr ", "Index "}) {
    const std::size_t x = find_line(a, heading);
    const std::size_t y = find_line(b, heading);
    ASSERT_LT(x + 1, a.size());
    ASSERT_LT(y + 1, b.size());
    EXPECT_EQ(a[x], b[y]);
    // The rows end their numbers under the same headings.
    for (const char* column : {"Size", "Align", "Offset", "Value", "Kind "}) {
      // Both tables go through the same list of columns, and a heading that the current table
      // lacks is skipped.
      const std::size_t at = a[x].find(column);
      if (at == std::string::npos) continue;
      // The position just after the heading's last letter. For "Kind " the fifth character is a
      // blank, and 1 is taken off for it; for "Size" the fifth is the terminating NUL, which
      // operator[] allows to be read. The character at end - 1 must not be blank in either row:
      // there the number's last digit stands.
      const std::size_t end = at + std::string(column).size() - (column[4] == ' ' ? 1 : 0);
      EXPECT_NE(a[x + 1][end - 1], ' ') << column << "\n" << a[x] << "\n" << a[x + 1];
      EXPECT_NE(b[y + 1][end - 1], ' ') << column << "\n" << b[y] << "\n" << b[y + 1];
    }
  }
}

// ---- diff ------------------------------------------------------------------------

struct DiffCase {
  const char* what;
  Bytes second;  // compared with export_module(kArchOstrel); empty: a missing file
  int status;
  std::vector<std::string> lines;  // expected lines of standard output, in order
  // Standard error begins with this, SECOND standing for the second file's
  // name; nullptr: standard error stays empty.
  const char* err_has = nullptr;
};

// The caller has to keep `removed` within the size: the subtraction is unsigned, and a larger
// value would wrap around to a huge length.
Bytes cut_short(Bytes bytes, std::size_t removed) {
  bytes.resize(bytes.size() - removed);
  return bytes;
}

void PrintTo(const DiffCase& c, std::ostream* os) {
  *os << c.what;
}

// The bytes are taken by value, so the argument stays unchanged and calls can be nested to alter
// several places. at() throws for a position outside the module, where operator[] would write past
// the end.
Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes.at(at) = value;
  return bytes;
}

// Status 1 says that two valid modules differ, and 2 that one of them could not be read or breaks
// a rule, even when differences are printed as well. Byte 31 is the low byte of the big-endian
// word at 0x1c, so setting it to 1 makes that word 0x1. The cut file has 288 - 12 = 276 bytes: it
// lacks one record of the four that start at 0xf0.
const DiffCase kDiffCases[] = {
    {"same", export_module(kArchOstrel), 0, {}},
    // .text's contents start at 0xc4 (see SummaryAccountsForEveryByte).
    {"contents",
     with_byte(with_byte(export_module(kArchOstrel), 0xc4 + 3, 0), 0xc4 + 9, 0),
     1,
     {"section 0 (.text): contents differ in 2 of 12 units, first at unit 0x00000003"}},
    {"relocation_and_export",
     export_module(kArchOstrel, {RelocRecord{0, 0, 9, 2, 3}, RelocRecord{4, 0x9, 9, 0, 3},
                                 RelocRecord{8, 3, 9, 2, 3}, RelocRecord{12, 0x105, 9, 1, 3}}),
     1,
     {"relocation 1: offset 0x00000004 value 0x00000007 kind 9 base 0 (.text) place 3 (.expsym) "
      "-> offset 0x00000004 value 0x00000009 kind 9 base 0 (.text) place 3 (.expsym)",
      "export ab: ordinal 0, section 0 (.text), value 0x00000007 -> ordinal 0, section 0 "
      "(.text), value 0x00000009"}},
    {"fewer_records",
     export_module(kArchOstrel, {RelocRecord{0, 0, 9, 2, 3}, RelocRecord{4, 0x7, 9, 0, 3}}),
     1,
     {"header: reloc_count: 4 -> 2",
      "relocation 2: only in the first module: offset 0x00000008 value 0x00000003 kind 9 base 2 "
      "(.expstr) place 3 (.expsym)",
      "relocation 3: only in the first module: offset 0x0000000c value 0x00000105 kind 9 base 1 "
      "(.data) place 3 (.expsym)",
      "export x: only in the first module"}},
    {"family", export_module(kArchTalve), 1, {"header: arch: 1 (Ostrel) -> 2 (TALVE)"}},
    // A reserved header word: no field shown differs, the bytes do; the
    // word breaks a rule, which is named, and that is trouble.
    {"reserved_word",
     with_byte(export_module(kArchOstrel), 31, 1),
     2,
     {"file: bytes differ from byte 0x0000001f (table offsets, alignment fill or reserved words)"},
     "loddump: SECOND: header: reserved word 0 (offset 0x1c) is 0x1, expected 0\n"},
    // The last relocation record cut off: it reads as missing, but the
    // file is broken, and that comes first.
    {"cut_short",
     cut_short(export_module(kArchOstrel), kRelocRecordSize),
     2,
     {"relocation 3: only in the first module: offset 0x0000000c value 0x00000105 kind 9 base 1 "
      "(.data) place 3 (.expsym)"},
     "loddump: SECOND: file: 276 bytes, expected 288 (reloc_table_offset 0xf0 + 12 * 4 records); "
     "the file is truncated\n"},
    {"not_a_module", Bytes(100, 'z'), 2, {}, "loddump: SECOND: not a module file"},
    {"missing", {}, 2, {}, "loddump: SECOND: cannot open"},
};

class LoddumpDiff : public testing::TestWithParam<DiffCase> {};

TEST_P(LoddumpDiff, SaysHowModulesDiffer) {
  const DiffCase& c = GetParam();
  TempDir dir;
  const std::string first = dir.file("first.dyn");
  const std::string second = dir.file("second.dyn");
  ASSERT_TRUE(testing_support::write_file(first, export_module(kArchOstrel)));
  if (!c.second.empty()) {
    ASSERT_TRUE(testing_support::write_file(second, c.second));
  }
  const auto r = run_loddump({"--diff", first, second});
  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.err_has) {
    std::string expected = c.err_has;
    // An expected message must name SECOND: if it did not, find would return npos and replace
    // would throw. Six is the length of the word.
    expected.replace(expected.find("SECOND"), 6, second);
    EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
  } else {
    EXPECT_EQ(r.err, "");
  }
  const auto lines = lines_of(r.out);
  // A case without lines demands an empty standard output, both for equal modules and for files
  // that cannot be compared. Where lines are given, loddump may print others between them.
  if (c.lines.empty()) {
    EXPECT_EQ(r.out, "");
  }
  // Each expected line appears, in order.
  std::size_t from = 0;
  for (const std::string& expected : c.lines) {
    const auto at =
        std::find(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(), expected);
    ASSERT_NE(at, lines.end()) << expected << "\n" << r.out;
    // The next search begins after the line just found. One output line therefore cannot satisfy
    // two expectations, and lines in the wrong order fail.
    from = static_cast<std::size_t>(at - lines.begin()) + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, LoddumpDiff, testing::ValuesIn(kDiffCases),
                         [](const testing::TestParamInfo<DiffCase>& case_info) {
                           return std::string(case_info.param.what);
                         });

TEST(Loddump, DiffUsage) {
  // Both command lines must end with 2, the status for wrong usage and for files that cannot be
  // opened, and not with 1, which in a comparison means that the modules differ.
  EXPECT_EQ(run_loddump({"--diff", "one"}).status, 2);
  EXPECT_EQ(run_loddump({"--diff", "--json", "a", "b"}).status, 2);
}

}  // namespace
