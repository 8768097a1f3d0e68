// loddump --html: what the picture shows, names that are markup, binning on
// large modules, the comparison, and what the option refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "format/module_format.h"
#include "module_builder.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using module_builder::bytes_of;
using module_builder::Section;
using testing_support::run_loddump;
using testing_support::TempDir;

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

Bytes sample_module() {
  return module_builder::build(
      kArchTalve,
      {Section{".text", 10, 4, 1, kSectionFlagExec, bytes_of("ABCDEFGHIJ")},
       Section{".data", 8, 16, 2, 0, Bytes{1, 2, 3, 4, 5, 6, 7, 8}},
       Section{".bss", 4096, 0, 1, kSectionFlagNoBits, {}},
       Section{".rodata", 4, 4, kUnitWidth32, 0, Bytes{9, 9, 9, 9}}},
      {RelocRecord{0x3, 0x20, 9, 1, 0}, RelocRecord{0x1, 0, 5, 0, 3}});
}

// Every area that the text summary lists has its mark in the picture, with
// the same offset and size; the document is whole and fetches nothing.
TEST(LoddumpHtml, DrawsEveryAreaOfTheSummary) {
  TempDir dir;
  const std::string path = dir.file("m.dyn");
  ASSERT_TRUE(testing_support::write_file(path, sample_module()));
  const auto html = run_loddump({"--html", path});
  ASSERT_EQ(html.status, 0) << html.err;
  EXPECT_EQ(html.err, "");
  EXPECT_EQ(html.out.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_EQ(html.out.substr(html.out.size() - 8), "</html>\n");
  EXPECT_EQ(occurrences(html.out, "<svg"), occurrences(html.out, "</svg>"));
  for (const char* outside : {"<script", "src=", "href=", "http:", "https:", "@import"}) {
    EXPECT_EQ(html.out.find(outside), std::string::npos) << outside;
  }

  const auto summary = run_loddump({"-s", path});
  ASSERT_EQ(summary.status, 0);
  // "  contents 1 (.data)   0x000000b8        8"
  const std::regex row(
      R"(^  ((header|names|section table|contents \d+ \(\S+\)|relocation table)) +)"
      R"((0x[0-9a-f]{8}) +(\d+)$)");
  std::istringstream lines(summary.out);
  std::size_t areas = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    ++areas;
    const std::string bytes = m[4].str() == "1" ? " byte" : " bytes";
    const std::string title =
        "<title>" + m[1].str() + ": offset " + m[3].str() + ", " + m[4].str() + bytes + "</title>";
    EXPECT_NE(html.out.find(title), std::string::npos) << title;
  }
  EXPECT_EQ(areas, 7u) << summary.out;  // header, names, table, three contents, relocations

  // The load image: .bss hatched, in the lane of bytes right after the ten
  // bytes of .text (its alignment 0 asks for none); .data alone in the lane
  // of 16-bit units; each relocation marked where it patches.
  EXPECT_NE(html.out.find("<rect class=\"bss\""), std::string::npos);
  EXPECT_NE(html.out.find("section 2 (.bss): units 0x0000000a to 0x0000100a, 4096 bytes, "
                          "alignment 0, uninitialised data"),
            std::string::npos);
  EXPECT_NE(html.out.find("<title>relocation 0: offset 0x00000003, kind 9 ("), std::string::npos);
  EXPECT_NE(html.out.find("value 0x00000020, base 1 (.data)</title>"), std::string::npos);
  EXPECT_NE(html.out.find("<title>relocation 1: offset 0x00000001, kind 5 ("), std::string::npos);
  EXPECT_EQ(occurrences(html.out, "<rect class=\"reloc\""), 2u);
}

// A name is text in every place it appears: escaped for HTML after control
// bytes and bytes outside UTF-8 are shown as \xNN; valid UTF-8 as it is.
TEST(LoddumpHtml, NamesCannotBecomeMarkup) {
  struct Case {
    const char* label;
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"markup", "</svg><script>alert(1)</script>",
       "&lt;/svg&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"quotes and ampersand", "a\"b'c&d", "a&quot;b&#39;c&amp;d"},
      {"controls", ".d\x1b]0;T\a", ".d\\x1b]0;T\\x07"},
      {"outside UTF-8", ".x\xff<", ".x\\xff&lt;"},
      {"UTF-8", ".donn\xc3\xa9", ".donn\xc3\xa9"},
  };
  TempDir dir;
  const std::string path = dir.file("n.dyn");
  for (const Case& c : cases) {
    ASSERT_TRUE(testing_support::write_file(
        path, module_builder::build(kArchOstrel, {Section{c.name, 4, 4, 1, 0, Bytes{1, 2, 3, 4}}},
                                    {RelocRecord{0, 0, 9, 0, 0}})));
    const auto r = run_loddump({"--html", path});
    EXPECT_EQ(r.status, 0) << c.label << ": " << r.err;
    // In the file map, the area table, the load image and the row label.
    EXPECT_GE(occurrences(r.out, "0 (" + c.shown + ")"), 4u) << c.label << "\n" << r.out;
    EXPECT_EQ(r.out.find("<script"), std::string::npos) << c.label;
    EXPECT_EQ(r.out.find("\x1b"), std::string::npos) << c.label;
    EXPECT_EQ(r.out.find('\xff'), std::string::npos) << c.label;
  }
}

// A name of 100 KB repeated in every title would make the document huge:
// it is cut.
TEST(LoddumpHtml, LongNamesAreCut) {
  TempDir dir;
  const std::string path = dir.file("long.dyn");
  const std::string name(100000, 'n');
  ASSERT_TRUE(testing_support::write_file(
      path, module_builder::build(kArchOstrel, {Section{name, 4, 4, 1, 0, Bytes{1, 2, 3, 4}}})));
  const auto r = run_loddump({"--html", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(r.out.size(), 20000u);
  EXPECT_NE(r.out.find(std::string(120, 'n') + "\xe2\x80\xa6)"), std::string::npos);
  EXPECT_EQ(r.out.find(std::string(121, 'n')), std::string::npos);
}

// Up to 2,000 relocations are marked one by one; more are counted in bins,
// and the bins of each section together count all that patch it.
TEST(LoddumpHtml, LargeModulesAreBinned) {
  struct Case {
    std::size_t relocs;
    bool binned;
  };
  const Case cases[] = {{2000, false}, {2001, true}, {60000, true}};
  TempDir dir;
  const std::string path = dir.file("big.dyn");
  for (const Case& c : cases) {
    // Relocations spread over two sections of 4,096 bytes, two kinds.
    std::vector<RelocRecord> relocs;
    for (std::size_t k = 0; k < c.relocs; ++k) {
      relocs.push_back(RelocRecord{static_cast<std::uint32_t>(k * 7 % 4096), 0,
                                   static_cast<std::uint8_t>(k % 3 == 0 ? 5 : 9), 0,
                                   static_cast<std::uint8_t>(k % 2)});
    }
    ASSERT_TRUE(testing_support::write_file(
        path, module_builder::build(kArchOstrel,
                                    {Section{".a", 4096, 4, 1, 0, Bytes(4096, 1)},
                                     Section{".b", 4096, 4, 1, 0, Bytes(4096, 2)}},
                                    relocs)));
    const auto r = run_loddump({"--html", path});
    ASSERT_EQ(r.status, 0) << c.relocs << ": " << r.err;
    const std::size_t singles = occurrences(r.out, "<rect class=\"reloc\"");
    const std::size_t bins = occurrences(r.out, "<g class=\"reloc-bin\">");
    if (!c.binned) {
      EXPECT_EQ(singles, c.relocs);
      EXPECT_EQ(bins, 0u);
      continue;
    }
    EXPECT_EQ(singles, 0u) << c.relocs;
    EXPECT_GT(bins, 0u);
    EXPECT_LE(bins, 2u * 160u);
    EXPECT_LT(r.out.size(), 200000u) << c.relocs;
    // "<g class="reloc-bin"><title>units 0x... to 0x...: 12 relocations, kind 5: 4, kind 9: 8"
    const std::regex bin(
        R"(<g class="reloc-bin"><title>units [^:]*: (\d+) relocations?((, kind \d+: \d+)*)</title>)");
    const std::regex kind(R"(, kind (\d+): (\d+))");
    std::size_t total = 0;
    std::size_t by_kind[2] = {0, 0};
    for (auto m = std::sregex_iterator(r.out.begin(), r.out.end(), bin);
         m != std::sregex_iterator(); ++m) {
      const std::size_t count = std::stoul((*m)[1].str());
      total += count;
      std::size_t parts = 0;
      const std::string list = (*m)[2].str();
      for (auto k = std::sregex_iterator(list.begin(), list.end(), kind);
           k != std::sregex_iterator(); ++k) {
        parts += std::stoul((*k)[2].str());
        by_kind[(*k)[1].str() == "5" ? 0 : 1] += std::stoul((*k)[2].str());
      }
      EXPECT_EQ(parts, count) << m->str();
    }
    EXPECT_EQ(total, c.relocs);
    EXPECT_EQ(by_kind[0], (c.relocs + 2) / 3);
    EXPECT_EQ(by_kind[0] + by_kind[1], c.relocs);
  }
}

TEST(LoddumpHtml, ExportsOfAConvertedModuleAreMarked) {
  TempDir dir;
  const std::string elf = dir.file("in.elf");
  const std::string dyn = dir.file("in.dyn");
  ASSERT_EQ(testing_support::run(ELFGEN_BIN, {"--preset", "talve-sample", elf}).status, 0);
  ASSERT_EQ(testing_support::run_lodmake({"-e", "main", "-e", "counter", "-o", dyn, elf}).status,
            0);
  const auto r = run_loddump({"--html", dyn});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("<title>export 0 main: value 0x"), std::string::npos);
  EXPECT_NE(r.out.find("<title>export 1 counter: value 0x"), std::string::npos);
  EXPECT_NE(r.out.find("2 exports"), std::string::npos);
}

// The comparison: every area and section with both sizes and the change,
// matched by name even where a section moved to another ordinal.
TEST(LoddumpHtml, DiffGivesEverySizeChange) {
  TempDir dir;
  const std::string first = dir.file("a.dyn");
  const std::string second = dir.file("b.dyn");
  ASSERT_TRUE(testing_support::write_file(
      first, module_builder::build(kArchOstrel, {Section{".text", 8, 4, 1, 0, Bytes(8, 1)},
                                                 Section{".data", 8, 4, 1, 0, Bytes(8, 2)}})));
  ASSERT_TRUE(testing_support::write_file(
      second, module_builder::build(kArchOstrel, {Section{".data", 24, 4, 1, 0, Bytes(24, 2)},
                                                  Section{".text", 8, 4, 1, 0, Bytes(8, 1)},
                                                  Section{".new", 4, 4, 1, 0, Bytes(4, 3)}})));
  const auto r = run_loddump({"--diff", "--html", first, second});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string rows[] = {
      "<tr><td>.text</td><td>8</td><td>8</td><td>0</td>",
      "<tr><td>.data</td><td>8</td><td>24</td><td>+16</td>",
      "<tr><td>.new</td><td>&#8212;</td><td>4</td><td>+4</td>",
      "<tr><td>contents 1 (.data)</td><td>8</td><td>24</td><td>+16</td>",
      "<tr><td>section table</td><td>56</td><td>84</td><td>+28</td>",
  };
  for (const std::string& row : rows) EXPECT_NE(r.out.find(row), std::string::npos) << row;
  EXPECT_NE(r.out.find("class=\"grow\""), std::string::npos);

  const auto same = run_loddump({"--diff", "--html", first, first});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out.find("class=\"grow\""), std::string::npos);
  EXPECT_EQ(same.out.find("class=\"shrink\""), std::string::npos);
}

TEST(LoddumpHtml, RefusesWhatItCannotDraw) {
  TempDir dir;
  const std::string path = dir.file("m.dyn");
  ASSERT_TRUE(testing_support::write_file(path, sample_module()));
  const std::vector<std::vector<std::string>> usage = {
      {"--html", path, path},          {"--html", "--json", path},  {"--html", "-S", path},
      {"--html", "-j", ".text", path}, {"--html", "-k", "9", path}, {"--html"},
      {"--diff", "--html", path},
  };
  for (const auto& args : usage) {
    const auto r = run_loddump(args);
    EXPECT_EQ(r.status, 2) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
  }
  const auto missing = run_loddump({"--html", dir.file("none.dyn")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");

  // A broken rule: reported, listed in the document, status 1.
  Bytes broken = sample_module();
  broken[31] = 1;  // a reserved header word
  ASSERT_TRUE(testing_support::write_file(path, broken));
  const auto r = run_loddump({"--html", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("reserved word 0"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("<ul class=\"problems\">\n<li>header: reserved word 0"), std::string::npos);
}

}  // namespace
