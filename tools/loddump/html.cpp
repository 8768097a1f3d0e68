/*
 * Draws one module, or two for comparison, as an HTML document with inline style and SVG. facts_of
 * first gathers what the drawing needs into ModuleFacts, with names and labels already escaped, so
 * the drawing functions join them into markup as they are. Relocation records are not stored:
 * print_html streams them once into RelocBins, sized from those facts, and reloc_chart streams
 * them again when they are few enough to mark singly. The bins must be filled before the chart and
 * the legend are drawn. print_html_diff works from the facts of both modules alone and pairs their
 * areas and sections by key.
 */
#include "html.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "format/module_layout.h"
#include "kel/kel_text.h"
#include "kind_text.h"
#include "module_view.h"
#include "output.h"

namespace loddump {

namespace {

using module_reader::ModuleFile;

// The drawing: bars kBarWidth pixels wide, per-section rows labelled in the
// kLabelWidth pixels before them.
constexpr double kBarWidth = 960;
constexpr double kLabelWidth = 240;
constexpr double kMapHeight = 36;
constexpr double kLaneHeight = 26;
constexpr double kRowHeight = 26;
constexpr double kMarkTop = 7;  // the exports' marks above the relocations

// Names are cut to this many bytes (on a UTF-8 boundary) before they are
// shown: a name repeats in every title that names its section.
constexpr std::size_t kNameLimit = 120;

// Up to this many relocations each get a mark of their own; more are
// counted in bins. The bins of all sections together stay within the
// budget, each section between the least and the most bins (never more bins
// than units).
constexpr std::size_t kSingleMarkLimit = 2000;
constexpr std::uint32_t kBinBudget = 4096;
constexpr std::uint32_t kLeastBins = 8;
constexpr std::uint32_t kMostBins = 160;
// A record names its place section in one byte.
constexpr std::uint32_t kPlaceSections = 256;
// RelocBins indexes its counters by a record's kind without a range check, so this has to exceed
// the largest kind a record can hold.
constexpr std::uint32_t kKinds = 256;

// A table of more rows than this starts folded.
constexpr std::size_t kOpenTableRows = 40;

// Exports marked one by one; the rest are counted.
constexpr std::size_t kExportMarkLimit = 1000;

// The colour of a relocation kind: row kind % the number of rows.
constexpr const char* kKindColours[] = {
    "#3366aa",  // blue
    "#dd7722",  // orange
    "#339944",  // green
    "#cc3333",  // red
    "#8855bb",  // violet
    "#886644",  // brown
    "#dd66aa",  // pink
    "#777777",  // grey
    "#aaaa22",  // olive
    "#22aabb",  // teal
    "#99bbee",  // light blue
    "#ffbb77",  // light orange
    "#99dd99",  // light green
    "#ee9999",  // light red
    "#ccaaee",  // light violet
    "#444444",  // dark grey
};
// Taken from the table, so colour_of keeps working when rows are added or removed.
constexpr std::size_t kKindColourCount = sizeof kKindColours / sizeof kKindColours[0];

// These class names are the ones facts_of, load_image and size_table write. The order of the rules
// matters: an area of class "contents exec alt" matches .contents.alt and .exec.alt equally well,
// and the later rule wins.
constexpr char kStyle[] =
    "body{font:14px sans-serif;margin:1.5em;color:#222;background:#fff}\n"
    "h1{font-size:1.3em}h2{font-size:1.1em;margin-top:1.6em}\n"
    "svg{display:block;margin:.4em 0}\n"
    "svg.defs{position:absolute;width:0;height:0}\n"
    "text{font:12px sans-serif;fill:#222}\n"
    ".header{fill:#6b5b95}.names{fill:#88b04b}.table{fill:#e8a0bf}\n"
    ".contents{fill:#7f9fd1}.contents.alt{fill:#a9c1e8}.exec{fill:#e0913f}"
    ".exec.alt{fill:#f2b879}\n"
    ".relocs{fill:#955251}.fill{fill:url(#fill)}.bss{fill:url(#bss)}\n"
    ".lane-bg,.row-bg{fill:#f0f0f0}.export{fill:#111}.outside{fill:#c00}\n"
    ".grow{fill:#c0392b}.shrink{fill:#27ae60}\n"
    "table{border-collapse:collapse;margin:.4em 0}\n"
    "td,th{padding:1px 10px;text-align:right;font-variant-numeric:tabular-nums}\n"
    "td:first-child,th:first-child,td.words{text-align:left}\n"
    "tr:nth-child(even) td{background:#f6f6f6}\n"
    ".swatch{display:inline-block;width:1em;height:1em;vertical-align:middle}\n"
    ".problems li{color:#a00}\n";

// The hatching of uninitialised data and of fill, shared by every drawing.
constexpr char kPatterns[] =
    "<svg class=\"defs\" aria-hidden=\"true\"><defs>\n"
    "<pattern id=\"bss\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
    "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#dde3ee\"/>"
    "<rect width=\"2\" height=\"6\" fill=\"#556688\"/></pattern>\n"
    "<pattern id=\"fill\" width=\"4\" height=\"4\" patternUnits=\"userSpaceOnUse\" "
    "patternTransform=\"rotate(-45)\"><rect width=\"4\" height=\"4\" fill=\"#ffffff\"/>"
    "<rect width=\"1\" height=\"4\" fill=\"#bbbbbb\"/></pattern>\n"
    "</defs></svg>\n";

// ---- text ----------------------------------------------------------------

// Text that is already shown (kel::shown), made safe for HTML text and
// attribute values.
std::string escaped(std::string_view shown) {
  std::string out;
  out.reserve(shown.size());
  // Each character is translated once, so the ampersand of a replacement is not escaped again.
  // Passing a text through twice would do that, so it is escaped either when the facts are
  // gathered or where it is written, not at both places.
  for (const char c : shown) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A name from the file as the document shows it: cut to kNameLimit bytes,
// shown as the text views show names, escaped for HTML.
std::string name_text(std::string_view raw) {
  // The cut is made on the stored bytes, before shown and escaped can lengthen the text, so it
  // cannot split an entity such as &amp;.
  const std::size_t keep = kel::cut_length(raw, kNameLimit);
  std::string text = kel::shown(raw.substr(0, keep));
  if (keep < raw.size()) text += "\xe2\x80\xa6";  // an ellipsis
  return escaped(text);
}

std::string number(double value) {
  char text[32];
  // One decimal is enough for pixels: 960 / 7 is written as 137.1.
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string signed_count(std::int64_t value) {
  // std::to_string supplies the minus sign, and zero stays without one.
  return (value > 0 ? "+" : "") + std::to_string(value);
}

// ---- what the picture takes from the module --------------------------------

struct SectionFacts {
  std::uint32_t ordinal = 0;
  std::string name;   // ".data", "(unnamed)": shown and escaped
  std::string label;  // "3 (.data)"
  std::string key;    // the name as stored, or "#ordinal": how --diff matches
  SectionEntry entry{};
  // Zero stands for no unit width, see unit_words.
  std::uint32_t unit_bits = 0;
  // At least 1, because facts_of divides by it.
  std::uint32_t unit_bytes = 1;
  std::uint64_t units = 0;  // the size in units
};

struct AreaFacts {
  std::string kind;   // the class of its drawing: header, names, table, contents, relocs, fill
  std::string label;  // escaped
  std::string key;    // how --diff matches areas
  // Empty for fill and for areas that belong to no section.
  std::optional<std::uint32_t> section;
  std::uint64_t offset = 0;
  // Greater than zero for each entry facts_of makes.
  std::uint64_t bytes = 0;
};

struct ExportMark {
  std::uint32_t ordinal = 0;
  std::string name;  // escaped
  // Section and value may each be missing; reloc_chart skips a mark without a section and shows a
  // missing value as a dash.
  std::optional<std::uint32_t> section;
  std::optional<std::uint32_t> value;
};

struct ModuleFacts {
  std::uint64_t file_size = 0;
  std::uint32_t arch = 0;
  kind_text::Family family = kind_text::Family::unknown;
  std::vector<SectionFacts> sections;
  std::vector<AreaFacts> areas;  // in file order, the fill between them included
  // Taken from the area summary, not added up from the fill entries in areas.
  std::uint64_t fill_bytes = 0;
  std::uint64_t reloc_count = 0;
  std::vector<ExportMark> exports;  // the first kExportMarkLimit
  // Counts all exports, also those past kExportMarkLimit, so the chart can say that some are not
  // marked.
  std::uint64_t export_count = 0;
};

// Everything this view reads of the module but the relocation records,
// which for_each_reloc hands on one at a time.
ModuleFacts facts_of(const ModuleFile& module) {
  ModuleFacts facts;
  facts.file_size = module.size;
  facts.arch = module.header.arch;
  facts.family = module_view::family_of(module);
  facts.reloc_count = module.reloc_records;

  std::map<std::string, std::uint32_t> seen;  // names met so far, for repeated names
  for (const module_reader::ModuleSection& s : module.sections) {
    SectionFacts f;
    f.ordinal = s.ordinal;
    f.entry = s.entry;
    f.unit_bits = module_reader::unit_bits_of_code(s.entry.unit_width);
    f.unit_bytes = std::max<std::uint32_t>(1, module_view::unit_bytes(module, s));
    // Rounds down: 10 bytes in units of 4 count as 2 units.
    f.units = s.entry.size / f.unit_bytes;
    if (!s.has_name) {
      f.name = module_reader::kUnnamedSection;
    } else if (!s.name_readable) {
      f.name = module_reader::kUnreadableName;
    } else {
      f.name = name_text(s.name);
    }
    f.label = std::to_string(s.ordinal) + " (" + f.name + ")";
    if (s.has_name && s.name_readable) {
      const std::string name(s.name);
      // Repeated names are numbered from the second on, so two sections called ".data" get the
      // keys ".data" and ".data#2" and are matched first to first and second to second.
      const std::uint32_t n = ++seen[name];
      f.key = n == 1 ? name : name + "#" + std::to_string(n);
    } else {
      // Without a readable name the ordinal is all that can identify the section in the other
      // module.
      f.key = "#" + std::to_string(s.ordinal);
    }
    facts.sections.push_back(std::move(f));
  }

  const module_view::AreaSummary summary = module_view::summarize_areas(module);
  // The end of the file part described so far; whatever lies between it and the next area is fill.
  // This relies on the areas coming in order of offset.
  std::uint64_t covered_to = 0;
  auto add_fill = [&](std::uint64_t to) {
    // Areas that touch or overlap leave no gap. If the areas so far end at 64 and the next starts
    // at 80, a fill of 16 bytes at 64 is added.
    if (to <= covered_to) return;
    facts.areas.push_back(
        AreaFacts{"fill", "fill", "fill", std::nullopt, covered_to, to - covered_to});
  };
  for (const module_view::Area& a : summary.areas) {
    // An empty area takes no room in the drawing, and adding one would split the fill around it in
    // two.
    if (a.bytes == 0) continue;
    add_fill(a.offset);
    AreaFacts area;
    area.offset = a.offset;
    area.bytes = a.bytes;
    area.section = a.section;
    area.label = escaped(a.name);
    // The key keeps the raw name, since it serves for matching; the label is what gets written
    // out.
    area.key = a.name;
    if (a.name == "header") {
      area.kind = "header";
    } else if (a.name == "names") {
      area.kind = "names";
    } else if (a.name == "section table") {
      area.kind = "table";
    } else if (a.name == "relocation table") {
      area.kind = "relocs";
    } else {
      area.kind = "contents";
    }
    // The section number is used as an index into the sections gathered above, so a number outside
    // the list leaves the area with its plain name.
    if (a.section && *a.section < facts.sections.size()) {
      const SectionFacts& s = facts.sections[*a.section];
      area.label += " " + s.label;
      // With the section's key instead of its ordinal, the contents of a named section still match
      // when it stands elsewhere in the other module.
      area.key += " " + s.key;
      if (s.entry.flags & kSectionFlagExec) area.kind += " exec";
      // Sections with odd ordinals get the second shade, so that neighbours can be told apart.
      if (*a.section % 2 == 1) area.kind += " alt";
    }
    facts.areas.push_back(std::move(area));
    // An area may end before an earlier one does, and the end must not move back, or bytes already
    // described would be drawn as fill.
    covered_to = std::max(covered_to, a.offset + a.bytes);
  }
  // Whatever follows the last area up to the end of the file is fill too.
  add_fill(facts.file_size);
  facts.fill_bytes = summary.fill_bytes;

  const module_view::ExportTable table = module_view::read_exports(module);
  facts.export_count = table.entries.size();
  for (const module_view::ExportEntry& e : table.entries) {
    if (facts.exports.size() == kExportMarkLimit) break;
    ExportMark mark;
    mark.ordinal = e.ordinal;
    // A missing name record is tested first, so it is not reported as an unreadable name.
    mark.name = !e.name_position   ? "(no name record)"
                : !e.name_readable ? "(unreadable)"
                                   : name_text(e.name);
    mark.section = e.section;
    mark.value = e.value;
    facts.exports.push_back(std::move(mark));
  }
  return facts;
}

// Adapts the reader's callback: visit gets the index as a size_t and the bare record.
template <typename F>
void for_each_reloc(const ModuleFile& module, F&& visit) {
  module_reader::for_each_reloc(module, [&](std::uint64_t k, const module_reader::ModuleReloc& r) {
    visit(static_cast<std::size_t>(k), r.record);
  });
}

// ---- relocation bins ------------------------------------------------------

// Relocations counted per bin of their place section and per kind, in one
// pass over the records. The counts take a bounded block whatever the
// number of records: at most kBinBudget bins of kKinds counters.
class RelocBins {
 public:
  // Lays the bins of all sections end to end in flat arrays, first_ holding where each section's
  // run begins. Only the first kPlaceSections sections get bins, as a record cannot name a later
  // one.
  explicit RelocBins(const ModuleFacts& facts) : per_kind_(kKinds, 0) {
    const auto sections =
        static_cast<std::uint32_t>(std::min<std::size_t>(facts.sections.size(), kPlaceSections));
    // 10 sections would get 409 bins each and are held to 160; 100 sections get 40 each, 256 get
    // 16. Rounding down keeps the sum within kBinBudget.
    const std::uint32_t share =
        sections == 0 ? kMostBins : std::clamp(kBinBudget / sections, kLeastBins, kMostBins);
    std::uint32_t at = 0;
    for (std::uint32_t s = 0; s < sections; ++s) {
      const std::uint64_t units = facts.sections[s].units;
      // No more bins than units, so a section of 5 units has 5. An empty section still gets one,
      // which gives relocations that name it a place to be counted.
      const auto bins = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(units, 1, share));
      first_.push_back(at);
      bins_.push_back(bins);
      units_.push_back(units);
      at += bins;
    }
    // One row of kKinds counters for each bin. With the budget of 4096 bins this is at most 4096 *
    // 256 counters of 4 bytes, or 4 MiB.
    counts_.assign(std::size_t{at} * kKinds, 0);
    totals_.assign(at, 0);
    per_section_.assign(sections, 0);
  }

  void add(const RelocRecord& r) {
    // Counted before the place is checked, so the legend also covers relocations that name no
    // existing section.
    ++per_kind_[r.kind];
    if (r.place_section >= bins_.size()) {
      ++unplaced_;
      return;
    }
    const std::uint32_t bin = bin_of(r.place_section, r.offset);
    const std::size_t at = first_[r.place_section] + bin;
    // The row is the bin's index over all sections: a section starting at bin 10, its bin 3 and
    // kind 5 give 13 * 256 + 5 = 3333.
    ++counts_[at * kKinds + r.kind];
    ++totals_[at];
    ++per_section_[r.place_section];
    // The fullest bin sets the scale for the heights of all columns in reloc_chart.
    max_total_ = std::max(max_total_, totals_[at]);
  }

  // The bin of a place in the section; a place past the section's end is
  // counted in its last bin.
  std::uint32_t bin_of(std::uint32_t section, std::uint32_t offset) const {
    const std::uint64_t units = units_[section];
    const std::uint32_t bins = bins_[section];
    // Also keeps the division below from meeting zero units.
    if (units == 0 || offset >= units) return bins - 1;
    // The product is taken in 64 bits so that a large offset cannot overflow. With 1000 units in
    // 160 bins, offset 500 falls in bin 80 and offset 999 in bin 159.
    return static_cast<std::uint32_t>(std::uint64_t{offset} * bins / units);
  }

  std::uint32_t bins(std::uint32_t section) const {
    // Zero for a section without bins. total and count do not check their arguments, so callers
    // keep bin below this value.
    return section < bins_.size() ? bins_[section] : 0;
  }
  std::uint64_t total(std::uint32_t section, std::uint32_t bin) const {
    return totals_[first_[section] + bin];
  }
  std::uint64_t count(std::uint32_t section, std::uint32_t bin, std::uint32_t kind) const {
    return counts_[(std::size_t{first_[section]} + bin) * kKinds + kind];
  }
  std::uint64_t in_section(std::uint32_t section) const {
    return section < per_section_.size() ? per_section_[section] : 0;
  }
  std::uint64_t of_kind(std::uint32_t kind) const { return per_kind_[kind]; }
  std::uint64_t unplaced() const { return unplaced_; }
  std::uint64_t max_total() const { return max_total_; }

 private:
  // first_, bins_, units_ and per_section_ have one entry per section with bins; totals_ has one
  // per bin, and counts_ has kKinds per bin.
  std::vector<std::uint32_t> first_;
  std::vector<std::uint32_t> bins_;
  std::vector<std::uint64_t> units_;
  std::vector<std::uint32_t> counts_;
  std::vector<std::uint32_t> totals_;
  std::vector<std::uint64_t> per_section_;
  std::vector<std::uint64_t> per_kind_;
  std::uint64_t unplaced_ = 0;
  std::uint32_t max_total_ = 0;
};

// ---- drawing ----------------------------------------------------------------

void put(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

std::string rect(const std::string& css_class, double x, double y, double width, double height,
                 const std::string& title) {
  // Class and title go into the markup as they are, so callers pass text that is already escaped.
  return "<rect class=\"" + css_class + "\" x=\"" + number(x) + "\" y=\"" + number(y) +
         "\" width=\"" + number(width) + "\" height=\"" + number(height) + "\"><title>" + title +
         "</title></rect>";
}

void begin_document(std::FILE* out, const std::string& title) {
  // The title has to arrive escaped, as it is written unchanged.
  put(out, "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
               title + "</title>\n<style>\n");
  put(out, kStyle);
  put(out, "</style>\n</head>\n<body>\n");
  // The classes fill and bss refer to these patterns by id, so they must be in the same document
  // as the drawings.
  put(out, kPatterns);
}

void end_document(std::FILE* out) {
  put(out, "</body>\n</html>\n");
}

std::string area_title(const AreaFacts& a) {
  return a.label + ": offset " + hex32(a.offset) + ", " + plural(a.bytes, "byte", "bytes");
}

// The file as one bar, every area and the fill between them to scale of
// `scale_bytes` (the file's size, or the larger file's for a comparison).
void file_map(std::FILE* out, const ModuleFacts& facts, std::uint64_t scale_bytes,
              const std::string& css_class) {
  // An empty scale gives zero widths instead of a division by zero. At 1920 bytes a byte is half a
  // pixel, so 100 bytes at offset 200 are drawn from x 100, 50 wide.
  const double per_byte = scale_bytes == 0 ? 0 : kBarWidth / static_cast<double>(scale_bytes);
  put(out, "<svg class=\"" + css_class + "\" width=\"" + number(kBarWidth) + "\" height=\"" +
               number(kMapHeight) + "\" role=\"img\">\n");
  for (const AreaFacts& a : facts.areas) {
    put(out, rect(a.kind, static_cast<double>(a.offset) * per_byte, 0,
                  static_cast<double>(a.bytes) * per_byte, kMapHeight, area_title(a)) +
                 "\n");
  }
  put(out, "</svg>\n");
}

// The areas as a table, folded away when there are many of them.
void area_table(std::FILE* out, const ModuleFacts& facts) {
  put(out, std::string(facts.areas.size() > kOpenTableRows ? "<details>" : "<details open>") +
               "<summary>" + plural(facts.areas.size(), "area", "areas") + "</summary>\n");
  put(out, "<table class=\"areas\">\n<tr><th>Area</th><th>Offset</th><th>Bytes</th></tr>\n");
  for (const AreaFacts& a : facts.areas) {
    put(out, "<tr><td>" + a.label + "</td><td>" + hex32(a.offset) + "</td><td>" +
                 std::to_string(a.bytes) + "</td></tr>\n");
  }
  put(out, "</table>\n</details>\n");
}

std::string unit_words(std::uint32_t unit_bits) {
  return unit_bits == 0 ? std::string("no unit width") : kind_text::unit_text(unit_bits);
}

// The load image: the sections of each unit width one after another from
// address 0, each at the next multiple of its alignment, counted in their
// units; the fill that the alignment asks for between them.
void load_image(std::FILE* out, const ModuleFacts& facts) {
  // A section's place in its lane, in units: where it starts and how much fill precedes it. The
  // pointer refers into facts.sections, which must outlive it unchanged.
  struct Placed {
    const SectionFacts* section;
    std::uint64_t start;
    std::uint64_t fill;
  };
  // Sections of one unit width share a lane; end is the first free unit after the last one placed.
  struct Lane {
    std::uint32_t unit_bits;
    std::vector<Placed> placed;
    std::uint64_t end = 0;
  };
  std::vector<Lane> lanes;
  for (const SectionFacts& s : facts.sections) {
    auto lane = std::find_if(lanes.begin(), lanes.end(),
                             [&](const Lane& l) { return l.unit_bits == s.unit_bits; });
    // Lanes keep the order in which their widths first occur. insert returns the new element's
    // position, which is needed because the vector may have moved its storage.
    if (lane == lanes.end()) lane = lanes.insert(lanes.end(), Lane{s.unit_bits, {}, 0});
    // An alignment of 0 is taken as 1. With the lane ending at 10 and an alignment of 8, the
    // section starts at 16 after 6 units of fill.
    const std::uint64_t start = round_up(lane->end, std::max<std::uint32_t>(1, s.entry.alignment));
    lane->placed.push_back(Placed{&s, start, start - lane->end});
    lane->end = start + s.units;
  }
  if (lanes.empty()) {
    put(out, "<p>No sections.</p>\n");
    return;
  }
  for (const Lane& lane : lanes) {
    put(out, "<p>" + escaped(unit_words(lane.unit_bits)) + ": " +
                 plural(lane.end, "unit", "units") + "</p>\n");
    const double per_unit = lane.end == 0 ? 0 : kBarWidth / static_cast<double>(lane.end);
    put(out, "<svg class=\"lane\" width=\"" + number(kBarWidth) + "\" height=\"" +
                 number(kLaneHeight) + "\" role=\"img\">\n");
    // The background goes first, because SVG paints later shapes over earlier ones.
    put(out, rect("lane-bg", 0, 0, kBarWidth, kLaneHeight,
                  escaped(unit_words(lane.unit_bits)) + ": " + plural(lane.end, "unit", "units")) +
                 "\n");
    for (const Placed& p : lane.placed) {
      const SectionFacts& s = *p.section;
      const double x = static_cast<double>(p.start) * per_unit;
      if (p.fill != 0) {
        // The fill is drawn leftwards from the section's start, over the units the alignment
        // skipped.
        put(out, rect("fill", x - static_cast<double>(p.fill) * per_unit, 0,
                      static_cast<double>(p.fill) * per_unit, kLaneHeight,
                      "alignment fill: " + plural(p.fill, "unit", "units") + " before section " +
                          s.label + " (alignment " + std::to_string(s.entry.alignment) + ")") +
                     "\n");
      }
      const bool nobits = (s.entry.flags & kSectionFlagNoBits) != 0;
      // Uninitialised data takes precedence over the exec flag, and it gets no second shade
      // because its hatching has just one form.
      std::string kind = nobits ? "bss" : (s.entry.flags & kSectionFlagExec) ? "exec" : "contents";
      if (!nobits && s.ordinal % 2 == 1) kind += " alt";
      // The second number in the title is the first unit after the section.
      put(out, rect(kind, x, 0, static_cast<double>(s.units) * per_unit, kLaneHeight,
                    "section " + s.label + ": units " + hex32(p.start) + " to " +
                        hex32(p.start + s.units) + ", " + plural(s.entry.size, "byte", "bytes") +
                        ", alignment " + std::to_string(s.entry.alignment) +
                        (nobits ? ", uninitialised data" : "")) +
                   "\n");
    }
    put(out, "</svg>\n");
  }
}

const char* colour_of(std::uint32_t kind) {
  // Kinds that are 16 apart share a colour, such as 3 and 19, so titles and legend give the number
  // as well.
  return kKindColours[kind % kKindColourCount];
}

// Per section that relocations patch or exports lie in: a row of the
// section's units with a mark per relocation (binned on a large module,
// coloured by kind) and a mark per export.
void reloc_chart(std::FILE* out, const ModuleFile& module, const ModuleFacts& facts,
                 const RelocBins& bins) {
  // Exactly 2000 relocations are still marked one by one; 2001 are binned.
  const bool binned = facts.reloc_count > kSingleMarkLimit;
  // Counts the marks that were kept, so exports past kExportMarkLimit are not in the row titles.
  std::vector<std::uint64_t> exports_in(facts.sections.size(), 0);
  for (const ExportMark& e : facts.exports) {
    if (e.section && *e.section < facts.sections.size()) ++exports_in[*e.section];
  }
  // The row of each section drawn; none for the others.
  std::vector<std::optional<std::size_t>> row_of(facts.sections.size());
  std::size_t rows = 0;
  for (const SectionFacts& s : facts.sections) {
    // Ordinals serve as indexes from here on, so each section's ordinal must equal its position in
    // facts.sections. Sections with neither relocations nor exports get no row, which keeps the
    // drawing short.
    if (bins.in_section(s.ordinal) != 0 || exports_in[s.ordinal] != 0) row_of[s.ordinal] = rows++;
  }
  put(out, "<p>" + plural(facts.reloc_count, "relocation", "relocations") +
               (binned ? ", counted in bins of units; a bin's height grows with its count"
                       : ", each marked where it patches") +
               "; " + plural(facts.export_count, "export", "exports") + " marked above.");
  if (facts.export_count > facts.exports.size()) {
    put(out, " The first " + std::to_string(facts.exports.size()) + " exports are marked.");
  }
  if (bins.unplaced() != 0) {
    put(out, " " + plural(bins.unplaced(), "relocation names", "relocations name") +
                 " no section to patch.");
  }
  put(out, "</p>\n");
  // Leaves before the svg element is opened, so there is nothing to close.
  if (rows == 0) return;

  const double height = static_cast<double>(rows) * kRowHeight;
  put(out, "<svg class=\"relocations\" width=\"" + number(kLabelWidth + kBarWidth) +
               "\" height=\"" + number(height) + "\" role=\"img\">\n");
  // Dereferences the row without a check; callers first make sure that the section has one.
  auto row_y = [&](std::uint32_t section) {
    return static_cast<double>(*row_of[section]) * kRowHeight;
  };
  // Places a unit along the row. In a section of 200 units, unit 50 lies at 240 + 0.25 * 960 =
  // 480. A unit past the end is drawn at the right edge, and one in an empty section at the row's
  // start.
  auto unit_x = [&](const SectionFacts& s, std::uint64_t unit) {
    const double part =
        s.units == 0 ? 0
                     : static_cast<double>(std::min(unit, s.units)) / static_cast<double>(s.units);
    return kLabelWidth + part * kBarWidth;
  };
  // Labels and backgrounds of all rows come before any mark, so that the marks are painted over
  // them.
  for (const SectionFacts& s : facts.sections) {
    if (!row_of[s.ordinal]) continue;
    const double y = row_y(s.ordinal);
    put(out, "<text x=\"0\" y=\"" + number(y + kRowHeight - 8) + "\">" + s.label + "</text>\n");
    put(out, rect("row-bg", kLabelWidth, y + kMarkTop, kBarWidth, kRowHeight - kMarkTop - 2,
                  "section " + s.label + ": " + plural(s.units, "unit", "units") + ", " +
                      plural(bins.in_section(s.ordinal), "relocation", "relocations") + ", " +
                      plural(exports_in[s.ordinal], "export", "exports")) +
                 "\n");
  }

  // 26 - 7 - 2 = 17 pixels, the same height as the row's background.
  const double mark_height = kRowHeight - kMarkTop - 2;
  const kind_text::Family family = facts.family;
  if (!binned) {
    // Reads the records a second time instead of keeping them; with at most kSingleMarkLimit of
    // them this stays cheap.
    for_each_reloc(module, [&](std::size_t k, const RelocRecord& r) {
      // Records without an existing place section have no row; the paragraph above the chart gives
      // their number.
      if (r.place_section >= row_of.size() || !row_of[r.place_section]) return;
      const SectionFacts& s = facts.sections[r.place_section];
      // The base ordinal may lie outside the section list, in which case the bare number is shown
      // with a question mark.
      const std::string base = r.base_section < facts.sections.size()
                                   ? facts.sections[r.base_section].label
                                   : std::to_string(r.base_section) + " (?)";
      // The mark is 2 pixels wide whatever the scale, so it stays visible in a section of many
      // units.
      put(out, "<rect class=\"reloc\" fill=\"" + std::string(colour_of(r.kind)) + "\" x=\"" +
                   number(unit_x(s, r.offset)) + "\" y=\"" +
                   number(row_y(r.place_section) + kMarkTop) + "\" width=\"2\" height=\"" +
                   number(mark_height) + "\"><title>relocation " + std::to_string(k) + ": offset " +
                   hex32(r.offset) + ", kind " + std::to_string(r.kind) + " (" +
                   escaped(kind_text::describe_kind(family, r.kind).text) + "), value " +
                   hex32(r.value) + ", base " + base + "</title></rect>\n");
    });
  } else {
    // Used as a divisor only for bins that hold relocations, so the maximum is then at least 1 and
    // the logarithm above zero. log1p also gives a count of 1 a height, where a plain logarithm
    // would give zero.
    const double log_max = std::log1p(static_cast<double>(bins.max_total()));
    for (const SectionFacts& s : facts.sections) {
      if (!row_of[s.ordinal] || bins.in_section(s.ordinal) == 0) continue;
      const std::uint32_t n = bins.bins(s.ordinal);
      const double width = kBarWidth / n;
      for (std::uint32_t b = 0; b < n; ++b) {
        const std::uint64_t total = bins.total(s.ordinal, b);
        if (total == 0) continue;
        const std::uint64_t from = s.units * b / n;
        const std::uint64_t to = std::max(from + 1, s.units * (b + 1) / n);
        std::string title = "units " + hex32(from) + " to " + hex32(to) + ": " +
                            plural(total, "relocation", "relocations");
        std::string segments;
        // Heights grow with the logarithm and are at least a fifth of the full mark, so sparse
        // bins can still be seen. If the fullest bin holds 1000, one with 10 gets about 0.35 * 17
        // = 5.9 pixels, and one with a single relocation gets 3.4.
        const double column =
            mark_height * std::max(0.2, std::log1p(static_cast<double>(total)) / log_max);
        // SVG counts y downwards, so the column starts at the lower edge of the background and
        // each kind's segment is stacked by lowering bottom.
        double bottom = row_y(s.ordinal) + kRowHeight - 2;
        for (std::uint32_t kind = 0; kind < kKinds; ++kind) {
          const std::uint64_t count = bins.count(s.ordinal, b, kind);
          if (count == 0) continue;
          title += ", kind " + std::to_string(kind) + ": " + std::to_string(count);
          // Each kind takes its share of the column, so the segments together fill exactly its
          // height.
          const double h = column * static_cast<double>(count) / static_cast<double>(total);
          bottom -= h;
          segments += "<rect fill=\"" + std::string(colour_of(kind)) + "\" x=\"" +
                      number(kLabelWidth + b * width) + "\" y=\"" + number(bottom) + "\" width=\"" +
                      number(std::max(width - 0.5, 0.5)) + "\" height=\"" + number(h) + "\"/>";
        }
        // The title belongs to the group, so hovering over any segment shows the counts of the
        // whole bin.
        put(out, "<g class=\"reloc-bin\"><title>" + title + "</title>" + segments + "</g>\n");
      }
    }
  }

  // Drawn last, so that the marks lie on top of rows and relocations.
  for (const ExportMark& e : facts.exports) {
    if (!e.section || *e.section >= row_of.size() || !row_of[*e.section]) continue;
    const SectionFacts& s = facts.sections[*e.section];
    // The value is the symbol's address; drawn as an offset in the section
    // when it lies within it, else at the row's start in another colour.
    const bool inside = e.value && *e.value < s.units;
    const double x = inside ? unit_x(s, *e.value) : kLabelWidth;
    const double y = row_y(*e.section);
    // A triangle with its tip at the top of the relocation marks: from there 4 left and 6 up, 8
    // across and back. It fits in the kMarkTop pixels kept free above them.
    put(out, "<path class=\"" + std::string(inside ? "export" : "export outside") + "\" d=\"M" +
                 number(x) + " " + number(y + kMarkTop) + "l-4 -6h8z\"><title>export " +
                 std::to_string(e.ordinal) + " " + e.name + ": value " +
                 (e.value ? hex32(*e.value) : std::string("-")) +
                 (inside ? "" : " (not within the section's units)") + "</title></path>\n");
  }
  put(out, "</svg>\n");
}

void kind_legend(std::FILE* out, const ModuleFacts& facts, const RelocBins& bins) {
  put(out, "<table class=\"kinds\">\n<tr><th>Kind</th><th>Count</th><th>Meaning</th></tr>\n");
  for (std::uint32_t kind = 0; kind < kKinds; ++kind) {
    // Only kinds that occur are listed, in numeric order.
    if (bins.of_kind(kind) == 0) continue;
    put(out, "<tr><td><span class=\"swatch\" style=\"background:" + std::string(colour_of(kind)) +
                 "\"></span> " + std::to_string(kind) + "</td><td>" +
                 std::to_string(bins.of_kind(kind)) + "</td><td class=\"words\">" +
                 escaped(kind_text::describe_kind(facts.family, kind).text) + "</td></tr>\n");
  }
  put(out, "</table>\n");
}

std::string family_text(std::uint32_t arch) {
  return std::to_string(arch) + " (" + module_reader::arch_name(arch) + ")";
}

// ---- comparison -------------------------------------------------------------

struct Sized {
  std::string key;
  std::string label;  // escaped
  std::uint64_t bytes = 0;
};

// The sizes of two lists side by side, matched by key: the first list's
// order, then what only the second has.
struct SizeRow {
  std::string label;
  std::optional<std::uint64_t> first;
  std::optional<std::uint64_t> second;
};

// Returns one row for each entry of the first list and one for each unmatched entry of the second.
// Matched rows take their label from the first.
std::vector<SizeRow> match_sizes(const std::vector<Sized>& first,
                                 const std::vector<Sized>& second) {
  std::map<std::string, std::size_t> in_second;
  // emplace keeps the first index where a key repeats.
  for (std::size_t i = 0; i < second.size(); ++i) in_second.emplace(second[i].key, i);
  std::vector<bool> matched(second.size(), false);
  std::vector<SizeRow> rows;
  for (const Sized& a : first) {
    SizeRow row{a.label, a.bytes, std::nullopt};
    // An entry of the second list is used once. If the first list repeats a key, the later rows
    // stay without a partner instead of showing the same size again.
    if (const auto at = in_second.find(a.key); at != in_second.end() && !matched[at->second]) {
      row.second = second[at->second].bytes;
      matched[at->second] = true;
    }
    rows.push_back(std::move(row));
  }
  for (std::size_t i = 0; i < second.size(); ++i) {
    if (!matched[i]) rows.push_back(SizeRow{second[i].label, std::nullopt, second[i].bytes});
  }
  return rows;
}

std::vector<Sized> area_sizes(const ModuleFacts& facts) {
  std::vector<Sized> out;
  std::uint64_t fill = 0;
  for (const AreaFacts& a : facts.areas) {
    // The gaps have nothing to tell them apart between modules, so they are added up into one row.
    if (a.kind == "fill") {
      fill += a.bytes;
      continue;
    }
    out.push_back(Sized{a.key, a.label, a.bytes});
  }
  // Fill and file size are added for either module, even at zero bytes, so both rows find their
  // partner.
  out.push_back(Sized{"fill", "fill", fill});
  out.push_back(Sized{"file", "whole file", facts.file_size});
  return out;
}

std::vector<Sized> section_sizes(const ModuleFacts& facts) {
  std::vector<Sized> out;
  for (const SectionFacts& s : facts.sections) {
    // By name: a section matched by name may stand at another ordinal in
    // the second module.
    out.push_back(Sized{s.key, s.key[0] == '#' ? s.label : s.name, s.entry.size});
  }
  return out;
}

void size_table(std::FILE* out, const char* css_class, const char* heading,
                const std::vector<SizeRow>& rows) {
  std::uint64_t largest = 0;
  for (const SizeRow& r : rows) {
    // A missing side counts as 0, so a section that is new in the second module shows its whole
    // size as growth. This first pass finds the largest change, which sets the scale of the bars.
    const std::int64_t change = static_cast<std::int64_t>(r.second.value_or(0)) -
                                static_cast<std::int64_t>(r.first.value_or(0));
    // The sign is dropped, so growth and shrinkage share one scale.
    largest = std::max<std::uint64_t>(largest, static_cast<std::uint64_t>(std::llabs(change)));
  }
  constexpr double kDeltaWidth = 200;
  put(out, "<table class=\"" + std::string(css_class) + "\">\n<tr><th>" + heading +
               "</th><th>First</th><th>Second</th><th>Change</th><th></th></tr>\n");
  for (const SizeRow& r : rows) {
    const std::int64_t change = static_cast<std::int64_t>(r.second.value_or(0)) -
                                static_cast<std::int64_t>(r.first.value_or(0));
    std::string bar = "<svg class=\"delta\" width=\"" + number(kDeltaWidth) + "\" height=\"12\">";
    if (change != 0 && largest != 0) {
      // Bars start at the middle of the 200 pixels, growth to the right and shrinkage to the left.
      // With a largest change of 400, a change of -100 is 100 * 100 / 400 = 25 wide and runs from
      // 75 to 100.
      const double w =
          kDeltaWidth / 2 * static_cast<double>(std::llabs(change)) / static_cast<double>(largest);
      const double x = change > 0 ? kDeltaWidth / 2 : kDeltaWidth / 2 - w;
      // At least one pixel wide, so a small change beside a very large one does not vanish.
      bar += rect(change > 0 ? "grow" : "shrink", x, 0, std::max(w, 1.0), 12,
                  signed_count(change) + " bytes");
    }
    bar += "</svg>";
    auto cell = [](const std::optional<std::uint64_t>& v) {
      return v ? std::to_string(*v) : std::string("&#8212;");  // a dash: not in this module
    };
    put(out, "<tr><td>" + r.label + "</td><td>" + cell(r.first) + "</td><td>" + cell(r.second) +
                 "</td><td>" + signed_count(change) + "</td><td>" + bar + "</td></tr>\n");
  }
  put(out, "</table>\n");
}

}  // namespace

// The name and the problems come as plain text and are escaped here.
void print_html(std::FILE* out, const std::string& shown_name, const ModuleFile& module,
                const std::vector<std::string>& problems) {
  const ModuleFacts facts = facts_of(module);
  // Needs the finished facts, since the number of bins depends on each section's units. All
  // records must be added before reloc_chart, which reads the totals and the maximum.
  RelocBins bins(facts);
  for_each_reloc(module, [&](std::size_t, const RelocRecord& r) { bins.add(r); });

  const std::string name = escaped(shown_name);
  begin_document(out, "loddump: " + name);
  put(out, "<h1>Module file " + name + "</h1>\n");
  put(out, "<p class=\"facts\">" + plural(facts.file_size, "byte", "bytes") + ", arch " +
               family_text(facts.arch) + ", " +
               plural(facts.sections.size(), "section", "sections") + ", " +
               plural(facts.reloc_count, "relocation", "relocations") + ", " +
               plural(facts.export_count, "export", "exports") + ".</p>\n");
  if (!problems.empty()) {
    put(out, "<ul class=\"problems\">\n");
    for (const std::string& p : problems) put(out, "<li>" + escaped(p) + "</li>\n");
    put(out, "</ul>\n");
  }
  put(out, "<h2>The file</h2>\n<p>Drawn to scale: " + number(kBarWidth) + " pixels for " +
               plural(facts.file_size, "byte", "bytes") + "; " +
               plural(facts.fill_bytes, "byte", "bytes") + " of fill between the areas.</p>\n");
  // The module's own size is the scale, so the bar uses the full width.
  file_map(out, facts, facts.file_size, "file-map");
  area_table(out, facts);
  put(out, "<h2>The load image</h2>\n");
  load_image(out, facts);
  put(out, "<h2>Relocations and exports by section</h2>\n");
  reloc_chart(out, module, facts, bins);
  kind_legend(out, facts, bins);
  end_document(out);
}

// Reads no relocation records; of the relocations only the two counts are shown.
void print_html_diff(std::FILE* out, const std::string& first_name, const ModuleFile& first,
                     const std::string& second_name, const ModuleFile& second) {
  const ModuleFacts a = facts_of(first);
  const ModuleFacts b = facts_of(second);
  const std::string x = escaped(first_name);
  const std::string y = escaped(second_name);
  begin_document(out, "loddump: " + x + " and " + y);
  put(out, "<h1>Module " + y + " beside " + x + "</h1>\n");
  // Converted before subtracting, because an unsigned difference would wrap when the second file
  // is smaller.
  const std::int64_t change =
      static_cast<std::int64_t>(b.file_size) - static_cast<std::int64_t>(a.file_size);
  put(out, "<p class=\"facts\">" + plural(a.file_size, "byte", "bytes") + " and " +
               plural(b.file_size, "byte", "bytes") + " (" + signed_count(change) + "); " +
               plural(a.sections.size(), "section", "sections") + " and " +
               std::to_string(b.sections.size()) + "; " +
               plural(a.reloc_count, "relocation", "relocations") + " and " +
               std::to_string(b.reloc_count) + ".</p>\n");
  // One scale for both bars makes their lengths comparable: files of 600 and 800 bytes get 1.2
  // pixels a byte, and the first bar ends at 720 of 960.
  const std::uint64_t scale = std::max(a.file_size, b.file_size);
  put(out, "<h2>The files</h2>\n<p>Both to one scale: " + number(kBarWidth) + " pixels for " +
               plural(scale, "byte", "bytes") + ". First " + x + ":</p>\n");
  file_map(out, a, scale, "file-map first");
  put(out, "<p>Second " + y + ":</p>\n");
  file_map(out, b, scale, "file-map second");
  put(out, "<h2>Areas</h2>\n");
  // The order of the arguments sets the sign of the change column, which is second minus first.
  size_table(out, "area-sizes", "Area", match_sizes(area_sizes(a), area_sizes(b)));
  put(out, "<h2>Sections</h2>\n<p>Sizes in bytes, sections matched by name.</p>\n");
  size_table(out, "section-sizes", "Section", match_sizes(section_sizes(a), section_sizes(b)));
  end_document(out);
}

}  // namespace loddump
