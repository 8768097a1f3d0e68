// loddump run as a user would: tables, JSON, check messages, exit statuses.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "module_builder.h"
#include "module_format.h"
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
  return module_builder::build(
      arch,
      {Section{".text", 10, 4, 1, kSectionFlagExec, bytes_of("ABCDEFGHIJ")},
       Section{".data", 8, 16, 2, 0, Bytes{1, 2, 3, 4, 5, 6, 7, 8}},
       Section{".bss", 4096, 0, 1, kSectionFlagNoBits, {}},
       Section{".rodata", 4, 4, kUnitWidth32, 0, Bytes{9, 9, 9, 9}}},
      {RelocRecord{0x10, 0x20, 9, 1, 3}});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Index of the first line that starts with `prefix` after leading blanks.
std::size_t find_line(const std::vector<std::string>& lines, const std::string& prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t start = lines[i].find_first_not_of(' ');
    if (start != std::string::npos && lines[i].compare(start, prefix.size(), prefix) == 0) return i;
  }
  return lines.size();
}

// Braces and brackets outside strings balance, strings end, escapes are known.
bool json_well_nested(const std::string& text) {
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
        return false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      stack += c;
    } else if (c == '}' || c == ']') {
      if (stack.empty() || stack.back() != (c == '}' ? '{' : '[')) return false;
      stack.pop_back();
    }
  }
  return !in_string && stack.empty();
}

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
  const Row rows[] = {{".text", "10", "1     8", "bytes", "exec"},
                      {".data", "8", "2    16", "16-bit units", "-"},
                      {".bss", "4096", "1     8", "bytes", "nobits"},
                      {".rodata", "4", "5    32", "32-bit units", "-"}};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string& line = lines[head + 1 + i];
    EXPECT_EQ(line.find(rows[i].name), name_col) << line;
    // Right-aligned columns end where their heading ends.
    EXPECT_EQ(line.size(), heading.size()) << line;
    const std::size_t size_end = heading.find("Size") + 4;
    EXPECT_EQ(
        line.substr(size_end - std::string(rows[i].size).size(), std::string(rows[i].size).size()),
        rows[i].size)
        << line;
    EXPECT_NE(line.find(rows[i].unit), std::string::npos) << line;
    EXPECT_EQ(line.find(rows[i].units), heading.find("Units")) << line;
    // Read at the column: unit words such as "16-bit units" hold a "-" too.
    const std::string flags = rows[i].flags;
    EXPECT_EQ(line.substr(heading.find("Flags"), flags.size()), flags) << line;
  }
  EXPECT_NE(lines[head + 1].find("0x"), std::string::npos);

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

TEST(Loddump, NamesTheOstrelFamily) {
  TempDir dir;
  const std::string path = dir.file("o.dyn");
  ASSERT_TRUE(testing_support::write_file(path, sample_module(kArchOstrel)));
  const auto r = run_loddump({path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1 (Ostrel)"), std::string::npos) << r.out;
  // The same kind 9 means something else to the Ostrel loader.
  EXPECT_NE(r.out.find("absolute, bias 0, not truncating, no range"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("48-bit word"), std::string::npos) << r.out;
}

TEST(Loddump, JsonCarriesTheFieldsAndEscapesNames) {
  TempDir dir;
  const std::string path = dir.file("j.dyn");
  ASSERT_TRUE(testing_support::write_file(path, sample_module(kArchTalve)));
  const auto r = run_loddump({"--json", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(json_well_nested(r.out)) << r.out;
  EXPECT_EQ(r.out.rfind("{\n  \"schema_version\": 1,\n", 0), 0u) << r.out;
  for (const char* key :
       {"\"arch\": 2", "\"arch_name\": \"TALVE\"", "\"section_count\": 4", "\"reloc_count\": 1",
        "\"name\": \".rodata\"", "\"unit_width\": 5", "\"unit_bits\": 32", "\"nobits\": true",
        "\"kind\": 9", "\"base_section\": 1", "\"base_name\": \".data\"", "\"place_section\": 3",
        "\"place_name\": \".rodata\"", "\"problems\": []", "\"unit_text\": \"bytes\"",
        "\"unit_text\": \"16-bit units\"", "\"unit_text\": \"32-bit units\"",
        "\"kind_text\": \"absolute, 32-bit field at bit 0 of a 48-bit word, no range\""}) {
    EXPECT_NE(r.out.find(key), std::string::npos) << key << "\n" << r.out;
  }

  const std::string odd = std::string("q\"uo\\te\x01") + "\xe9";
  const std::string odd_path = dir.file("odd.dyn");
  ASSERT_TRUE(testing_support::write_file(
      odd_path, module_builder::build(kArchOstrel, {Section{odd, 0, 4, 1, 0, {}}})));
  const auto o = run_loddump({"--json", odd_path});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(json_well_nested(o.out)) << o.out;
  EXPECT_NE(o.out.find("\"name\": \"q\\\"uo\\\\te\\u0001\\u00e9\""), std::string::npos) << o.out;
}

// What loddump says about one relocation kind of one family.
struct KindCase {
  std::uint32_t arch;
  std::uint8_t kind;
  const char* text;
  // Keys of the relocation's JSON object that must be there, and keys that
  // must not.
  std::vector<std::string> json_has;
  std::vector<std::string> json_lacks;
};

const std::vector<std::string> kTalveOnly = {"\"kind_word_bits\"", "\"kind_field_bits\"",
                                             "\"kind_field_shift\""};
const std::vector<std::string> kOstrelOnly = {"\"kind_bias\"", "\"kind_truncating\""};
const std::vector<std::string> kKnownOnly = {"\"kind_absolute\"", "\"kind_range\"",
                                             "\"kind_word_bits\"", "\"kind_bias\""};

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
  const std::string key = "{\"index\": " + std::to_string(index) + ",";
  const std::size_t relocations = out.find("\"relocations\"");
  const std::size_t at = out.find(key, relocations);
  if (relocations == std::string::npos || at == std::string::npos) return "";
  return out.substr(at, out.find('\n', at) - at);
}

TEST(Loddump, DescribesEachKindFromItsFamilysTables) {
  TempDir dir;
  for (const std::uint32_t arch : {kArchTalve, kArchOstrel, std::uint32_t{7}}) {
    std::vector<const KindCase*> cases;
    std::vector<RelocRecord> relocs;
    for (const KindCase& c : kKindCases) {
      if (c.arch != arch) continue;
      cases.push_back(&c);
      relocs.push_back(RelocRecord{static_cast<std::uint32_t>(relocs.size()), 0, c.kind, 0, 0});
    }
    const std::string path = dir.file("kinds" + std::to_string(arch) + ".dyn");
    ASSERT_TRUE(testing_support::write_file(
        path, module_builder::build(arch, {Section{".text", 16, 4, 1, 0, Bytes(16, 0)}}, relocs)));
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
      EXPECT_EQ(lines[head + 1 + i].substr(std::min(column, lines[head + 1 + i].size())), c.text);
      const std::string object = json_relocation_line(json.out, i);
      EXPECT_NE(object.find("\"kind\": " + std::to_string(c.kind) + ","), std::string::npos)
          << object;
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
  const Case cases[] = {{0, "no unit width"}, {1, "bytes"},        {2, "16-bit units"},
                        {3, "24-bit units"},  {5, "32-bit units"}, {6, "48-bit units"}};
  std::vector<Section> sections;
  for (const Case& c : cases) {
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
    const std::string object = json.out.substr(at, json.out.find('\n', at) - at);
    EXPECT_NE(object.find("\"unit_text\": \"" + std::string(cases[i].text) + "\""),
              std::string::npos)
        << object;
    EXPECT_EQ(lines[head + 1 + i].find(cases[i].text), lines[head].find("Units"))
        << lines[head + 1 + i];
  }
}

struct ExitCase {
  const char* what;
  std::vector<std::string> args;  // "FILE" stands for the module's path
  Bytes contents;                 // empty: the file is not created
  int status;
  const char* out_has;  // nullptr: no expectation
  const char* err_has;  // nullptr: standard error stays empty
};

void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.what;
}

Bytes misaligned_module() {
  Bytes file = sample_module(kArchTalve);
  const std::uint32_t table = load_be32(file.data() + kHeaderSectionTableOffset);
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
  for (const auto& a : c.args) args.push_back(a == "FILE" ? path : a);
  const auto r = run_loddump(args);
  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.out_has) {
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
  }
  if (c.err_has) {
    std::string expected = c.err_has;
    const std::size_t at = expected.find("FILE");
    if (at != std::string::npos) expected.replace(at, 4, path);
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(r.err, "");
  }
}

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
    {"help", {"--help"}, {}, 0, "Usage: loddump [--json] [--no-check] FILE", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, LoddumpExit, testing::ValuesIn(kExitCases),
                         [](const testing::TestParamInfo<ExitCase>& i) {
                           return std::string(i.param.what);
                         });

}  // namespace
