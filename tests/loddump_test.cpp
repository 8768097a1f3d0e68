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
    const char* flags;
  };
  const Row rows[] = {{".text", "10", "1     8", "exec"},
                      {".data", "8", "2    16", "-"},
                      {".bss", "4096", "1     8", "nobits"},
                      {".rodata", "4", "5    32", "-"}};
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
    EXPECT_EQ(line.find(rows[i].flags), heading.find("Flags")) << line;
  }
  EXPECT_NE(lines[head + 1].find("0x"), std::string::npos);

  const std::size_t reloc_head = find_line(lines, "Index ");
  ASSERT_LT(reloc_head + 1, lines.size()) << r.out;
  const std::string& reloc = lines[reloc_head + 1];
  EXPECT_NE(reloc.find("0x00000010"), std::string::npos) << reloc;
  EXPECT_NE(reloc.find("0x00000020"), std::string::npos) << reloc;
  EXPECT_EQ(reloc.find("1 (.data)"), lines[reloc_head].find("Base")) << reloc;
  EXPECT_EQ(reloc.find("3 (.rodata)"), lines[reloc_head].find("Place")) << reloc;
}

TEST(Loddump, NamesTheOstrelFamily) {
  TempDir dir;
  const std::string path = dir.file("o.dyn");
  ASSERT_TRUE(testing_support::write_file(path, sample_module(kArchOstrel)));
  const auto r = run_loddump({path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1 (Ostrel)"), std::string::npos) << r.out;
}

TEST(Loddump, JsonCarriesTheFieldsAndEscapesNames) {
  TempDir dir;
  const std::string path = dir.file("j.dyn");
  ASSERT_TRUE(testing_support::write_file(path, sample_module(kArchTalve)));
  const auto r = run_loddump({"--json", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(json_well_nested(r.out)) << r.out;
  for (const char* key :
       {"\"arch\": 2", "\"arch_name\": \"TALVE\"", "\"section_count\": 4", "\"reloc_count\": 1",
        "\"name\": \".rodata\"", "\"unit_width\": 5", "\"unit_bits\": 32", "\"nobits\": true",
        "\"kind\": 9", "\"base_section\": 1", "\"base_name\": \".data\"", "\"place_section\": 3",
        "\"place_name\": \".rodata\"", "\"problems\": []"}) {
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
                         [](const testing::TestParamInfo<ExitCase>& info) {
                           return std::string(info.param.what);
                         });

}  // namespace
