/*
 * Compares two modules area by area and writes one line for each difference it reports.
 * diff_modules runs the header, section, relocation and export comparisons in that order and hands
 * them one Differences object, which prints and counts. Sections and relocations are paired by
 * position, exports by name. If none of these adds a line, the raw bytes of the files are
 * compared, so that a difference in places the areas leave out is still reported. Bytes are read
 * in windows, so neither file is held in memory whole by this code.
 */
#include "diff.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "kel/kel_text.h"
#include "module_view.h"
#include "output.h"

namespace loddump {

namespace {

using module_reader::ModuleFile;
using module_reader::ModuleSection;

// Differing relocation records listed one by one before the rest is
// counted.
constexpr std::size_t kRelocLinesShown = 20;

// Prints each difference as it is found.
class Differences {
 public:
  explicit Differences(std::FILE* out) : out_(out) {}
  // Equal values add nothing, so callers pass every pair without testing it first.
  void changed(const std::string& what, const std::string& first, const std::string& second) {
    if (first != second) add(what + ": " + first + " -> " + second);
  }
  void changed(const std::string& what, std::uint64_t first, std::uint64_t second) {
    changed(what, std::to_string(first), std::to_string(second));
  }
  void add(const std::string& line) {
    // A null stream suppresses the text but not the count, which diff_modules returns in either
    // case.
    if (out_ != nullptr) {
      std::fputs(line.c_str(), out_);
      std::fputc('\n', out_);
    }
    ++count_;
  }
  bool empty() const { return count_ == 0; }
  std::size_t count() const { return count_; }

 private:
  std::FILE* out_;
  std::size_t count_ = 0;
};

// Calls `visit(at, x, y)` for the bytes of [0, length) at `x_offset` in `a`
// and at `y_offset` in `b`, in windows of whole `multiple`s of bytes.
void for_each_window_pair(const ModuleFile& a, std::uint64_t x_offset, const ModuleFile& b,
                          std::uint64_t y_offset, std::uint64_t length, std::size_t multiple,
                          const std::function<bool(std::uint64_t, std::span<const std::uint8_t>,
                                                   std::span<const std::uint8_t>)>& visit) {
  // The largest whole number of multiples that fits in 65536 bytes, but at least one: a multiple
  // of 3 gives 21845 * 3 = 65535, a multiple of 100000 gives 100000. It must not be zero, since it
  // divides here.
  const std::size_t window = std::max<std::size_t>(1, 65536 / multiple) * multiple;
  // Both buffers are reused for every window, and are no longer than the data when that is shorter
  // than a window.
  std::vector<std::uint8_t> x(static_cast<std::size_t>(std::min<std::uint64_t>(window, length)));
  std::vector<std::uint8_t> y(x.size());
  for (std::uint64_t at = 0; at < length;) {
    // The last window may be shorter and need not be a whole number of multiples, so visitors must
    // cope with a partial unit at its end.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(window, length - at));
    const std::span<std::uint8_t> xs(x.data(), n);
    const std::span<std::uint8_t> ys(y.data(), n);
    a.source->read(x_offset + at, xs);
    b.source->read(y_offset + at, ys);
    // A visitor that returns false ends the walk before anything more is read.
    if (!visit(at, xs, ys)) return;
    at += n;
  }
}

std::string magic_text(const ModuleFile& module) {
  std::string text;
  for (std::uint8_t b : module.magic) {
    text += (b >= 0x20 && b < 0x7f) ? std::string(1, static_cast<char>(b)) : "?";
  }
  return text;
}

void diff_header(const ModuleFile& a, const ModuleFile& b, Differences& out) {
  const ModuleHeader& x = a.header;
  const ModuleHeader& y = b.header;
  out.changed("header: magic", magic_text(a), magic_text(b));
  out.changed("header: version", x.version, y.version);
  // The number stands beside the name, so two codes still compare as different texts if arch_name
  // gives them the same name.
  out.changed("header: arch",
              std::to_string(x.arch) + " (" + module_reader::arch_name(x.arch) + ")",
              std::to_string(y.arch) + " (" + module_reader::arch_name(y.arch) + ")");
  out.changed("header: section_count", x.section_count, y.section_count);
  out.changed("header: reloc_count", x.reloc_count, y.reloc_count);
}

std::string section_label(const ModuleFile& module, const ModuleSection& s) {
  return "section " + module_view::section_reference(module, s.ordinal);
}

// Compares the stored contents unit by unit, in the first module's units.
void diff_contents(const ModuleFile& a, const ModuleSection& x, const ModuleFile& b,
                   const ModuleSection& y, Differences& out) {
  const std::string what = section_label(a, x) + ": contents";
  // With contents on one side only there are no bytes to set against each other, so the line says
  // which side stores them and the comparison ends.
  if (x.contents_in_file != y.contents_in_file) {
    out.changed(what, x.contents_in_file ? "stored" : "none",
                y.contents_in_file ? "stored" : "none");
    return;
  }
  const std::size_t unit = module_view::unit_bytes(a, x);
  // Only the length both sections have is compared; diff_sections reports unequal sizes on a line
  // of its own. When neither section is stored the length is zero and the visitor is not called.
  const std::uint64_t common =
      x.contents_in_file ? std::min(x.entry.size, y.entry.size) : std::uint64_t{0};
  std::uint64_t differing = 0;
  std::optional<std::uint64_t> first;
  for_each_window_pair(
      a, x.entry.content_offset, b, y.entry.content_offset, common, unit,
      [&](std::uint64_t base, std::span<const std::uint8_t> xs, std::span<const std::uint8_t> ys) {
        // Equal windows are passed over in one comparison; the walk unit by unit is needed just to
        // count and locate differences.
        if (std::equal(xs.begin(), xs.end(), ys.begin())) return true;
        for (std::size_t at = 0; at < xs.size(); at += unit) {
          // The section may end inside a unit, and the shortened length keeps the comparison
          // within the window.
          const std::size_t n = std::min(unit, xs.size() - at);
          if (!std::equal(xs.begin() + at, xs.begin() + at + n, ys.begin() + at)) {
            ++differing;
            // Windows hold whole units, so base is a multiple of unit and the division is exact:
            // base 65536, at 8 and unit 4 give unit 16386.
            if (!first) first = (base + at) / unit;
          }
        }
        return true;
      });
  if (differing != 0) {
    // Rounded up so that a partial last unit counts as one: 10 bytes in units of 4 are 3 units.
    const std::uint64_t units = (common + unit - 1) / unit;
    out.add(what + " differ in " + std::to_string(differing) + " of " + std::to_string(units) +
            " units, first at unit " + hex32(*first));
  }
}

void diff_sections(const ModuleFile& a, const ModuleFile& b, Differences& out) {
  const std::size_t common = std::min(a.sections.size(), b.sections.size());
  // Sections are paired by index, so one inserted in the middle makes the later ones compare
  // against their shifted neighbours.
  for (std::size_t i = 0; i < common; ++i) {
    const ModuleSection& x = a.sections[i];
    const ModuleSection& y = b.sections[i];
    const std::string what = section_label(a, x);
    out.changed(what + ": name", module_view::section_name(x), module_view::section_name(y));
    out.changed(what + ": size", x.entry.size, y.entry.size);
    out.changed(what + ": alignment", x.entry.alignment, y.entry.alignment);
    out.changed(what + ": unit_width", x.entry.unit_width, y.entry.unit_width);
    out.changed(what + ": flags", x.entry.flags, y.entry.flags);
    diff_contents(a, x, b, y, out);
  }
  // At most one of these two loops runs, because common equals the size of the shorter list.
  for (std::size_t i = common; i < a.sections.size(); ++i) {
    out.add(section_label(a, a.sections[i]) + ": only in the first module");
  }
  for (std::size_t i = common; i < b.sections.size(); ++i) {
    out.add(section_label(b, b.sections[i]) + ": only in the second module");
  }
}

// The references of every ordinal a record can hold, made once per module.
std::vector<std::string> references(const ModuleFile& module) {
  std::vector<std::string> out;
  // reloc_text and diff_relocs index this table by a record's section fields without a bounds
  // check, so it has to cover all 256 values of a byte.
  for (std::uint32_t n = 0; n < 256; ++n) out.push_back(module_view::section_reference(module, n));
  return out;
}

std::string reloc_text(const std::vector<std::string>& refs, const RelocRecord& r) {
  return "offset " + hex32(r.offset) + " value " + hex32(r.value) + " kind " +
         std::to_string(r.kind) + " base " + refs[r.base_section] + " place " +
         refs[r.place_section];
}

void diff_relocs(const ModuleFile& a, const ModuleFile& b, Differences& out) {
  const std::vector<std::string> x_refs = references(a);
  const std::vector<std::string> y_refs = references(b);
  std::uint64_t shown = 0;
  std::uint64_t hidden = 0;
  // Prints the first kRelocLinesShown lines and counts the rest, which end up in one closing line.
  // With 50 differing records that makes 20 lines and "30 more", so 21 are added to the total.
  auto report = [&](const std::string& line) {
    if (shown < kRelocLinesShown) {
      out.add(line);
      ++shown;
    } else {
      ++hidden;
    }
  };
  module_reader::RelocReader xs(a);
  module_reader::RelocReader ys(b);
  module_reader::ModuleReloc x;
  module_reader::ModuleReloc y;
  std::uint64_t k = 0;
  std::uint64_t j = 0;
  bool more_x = xs.next(x, k);
  bool more_y = ys.next(y, j);
  // Both readers advance together, pairing records by index. When one runs out, the other may
  // already hold an unread record in x or y, which is why the loops below start without calling
  // next first.
  for (; more_x && more_y; more_x = xs.next(x, k), more_y = ys.next(y, j)) {
    const RelocRecord& p = x.record;
    const RelocRecord& q = y.record;
    // Sections are compared by each module's own reference text, so equal ordinals still count as
    // different when the two modules refer to them differently.
    const bool same = p.offset == q.offset && p.value == q.value && p.kind == q.kind &&
                      x_refs[p.base_section] == y_refs[q.base_section] &&
                      x_refs[p.place_section] == y_refs[q.place_section];
    if (same) continue;
    // report would count this record as well; leaving early saves building a text that would not
    // be shown.
    if (shown >= kRelocLinesShown) {
      ++hidden;
      continue;
    }
    report("relocation " + std::to_string(k) + ": " + reloc_text(x_refs, p) + " -> " +
           reloc_text(y_refs, q));
  }
  for (; more_x; more_x = xs.next(x, k)) {
    report("relocation " + std::to_string(k) +
           ": only in the first module: " + reloc_text(x_refs, x.record));
  }
  for (; more_y; more_y = ys.next(y, j)) {
    report("relocation " + std::to_string(j) +
           ": only in the second module: " + reloc_text(y_refs, y.record));
  }
  if (hidden != 0) out.add("relocations: " + std::to_string(hidden) + " more records differ");
}

// Exports are matched by name; an unreadable name by its ordinal.
std::map<std::string, std::string> exports_by_name(const ModuleFile& module) {
  std::map<std::string, std::string> out;
  for (const module_view::ExportEntry& e : module_view::read_exports(module).entries) {
    const std::string key = e.name_readable ? kel::shown(e.name) : "#" + std::to_string(e.ordinal);
    const std::string where =
        "ordinal " + std::to_string(e.ordinal) + ", section " +
        (e.section ? module_view::section_reference(module, *e.section) : std::string("-")) +
        ", value " + (e.value ? hex32(*e.value) : std::string("-"));
    // emplace keeps the entry already there, so where a key repeats the first export stands for
    // it.
    out.emplace(key, where);
  }
  return out;
}

void diff_exports(const ModuleFile& a, const ModuleFile& b, Differences& out) {
  const auto x = exports_by_name(a);
  const auto y = exports_by_name(b);
  // The maps are sorted, so the lines come out in the order of the keys and not in that of the
  // export tables.
  for (const auto& [name, where] : x) {
    const auto other = y.find(name);
    if (other == y.end()) {
      out.add("export " + name + ": only in the first module");
    } else {
      out.changed("export " + name, where, other->second);
    }
  }
  for (const auto& [name, where] : y) {
    if (x.find(name) == x.end()) out.add("export " + name + ": only in the second module");
  }
}

}  // namespace

std::size_t diff_modules(const ModuleFile& first, const ModuleFile& second, std::FILE* out) {
  Differences lines(out);
  diff_header(first, second, lines);
  diff_sections(first, second, lines);
  diff_relocs(first, second, lines);
  diff_exports(first, second, lines);
  // Any line so far already shows that the files differ, so the byte comparison is left for the
  // case where every area agreed.
  if (!lines.empty()) return lines.count();
  // Nothing above differs: the difference, if any, lies in offsets, fill or
  // reserved words.
  std::optional<std::uint64_t> offset;
  for_each_window_pair(
      first, 0, second, 0, std::min(first.size, second.size), 1,
      [&](std::uint64_t base, std::span<const std::uint8_t> xs, std::span<const std::uint8_t> ys) {
        const auto [at, _] = std::mismatch(xs.begin(), xs.end(), ys.begin());
        // An equal window asks for the next one; the first mismatch stores its file offset and
        // stops the walk.
        if (at == xs.end()) return true;
        offset = base + static_cast<std::uint64_t>(at - xs.begin());
        return false;
      });
  // All common bytes agree but one file goes on, so the difference starts where the shorter one
  // ends: sizes 100 and 120 give byte 100.
  if (!offset && first.size != second.size) offset = std::min(first.size, second.size);
  if (offset) {
    if (first.size != second.size) lines.changed("file: size", first.size, second.size);
    lines.add("file: bytes differ from byte " + hex32(*offset) +
              " (table offsets, alignment fill or reserved words)");
  }
  return lines.count();
}

}  // namespace loddump
