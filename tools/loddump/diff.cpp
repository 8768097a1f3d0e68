#include "diff.h"

#include <algorithm>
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

class Differences {
 public:
  void changed(const std::string& what, const std::string& first, const std::string& second) {
    if (first != second) lines_.push_back(what + ": " + first + " -> " + second);
  }
  void changed(const std::string& what, std::uint64_t first, std::uint64_t second) {
    changed(what, std::to_string(first), std::to_string(second));
  }
  void add(std::string line) { lines_.push_back(std::move(line)); }
  bool empty() const { return lines_.empty(); }
  std::vector<std::string> take() { return std::move(lines_); }

 private:
  std::vector<std::string> lines_;
};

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
void diff_contents(const ModuleFile& a, const ModuleSection& x, const ModuleSection& y,
                   Differences& out) {
  const std::string what = section_label(a, x) + ": contents";
  if (x.contents_in_file != y.contents_in_file) {
    out.changed(what, x.contents_in_file ? "stored" : "none",
                y.contents_in_file ? "stored" : "none");
    return;
  }
  const std::size_t unit = module_view::unit_bytes(a, x);
  const std::size_t common = std::min(x.contents.size(), y.contents.size());
  std::size_t differing = 0;
  std::optional<std::size_t> first;
  for (std::size_t at = 0; at < common; at += unit) {
    const std::size_t n = std::min(unit, common - at);
    if (!std::equal(x.contents.begin() + at, x.contents.begin() + at + n,
                    y.contents.begin() + at)) {
      ++differing;
      if (!first) first = at / unit;
    }
  }
  if (differing != 0) {
    const std::size_t units = (common + unit - 1) / unit;
    out.add(what + " differ in " + std::to_string(differing) + " of " + std::to_string(units) +
            " units, first at unit " + hex32(*first));
  }
}

void diff_sections(const ModuleFile& a, const ModuleFile& b, Differences& out) {
  const std::size_t common = std::min(a.sections.size(), b.sections.size());
  for (std::size_t i = 0; i < common; ++i) {
    const ModuleSection& x = a.sections[i];
    const ModuleSection& y = b.sections[i];
    const std::string what = section_label(a, x);
    out.changed(what + ": name", module_view::section_name(x), module_view::section_name(y));
    out.changed(what + ": size", x.entry.size, y.entry.size);
    out.changed(what + ": alignment", x.entry.alignment, y.entry.alignment);
    out.changed(what + ": unit_width", x.entry.unit_width, y.entry.unit_width);
    out.changed(what + ": flags", x.entry.flags, y.entry.flags);
    diff_contents(a, x, y, out);
  }
  for (std::size_t i = common; i < a.sections.size(); ++i) {
    out.add(section_label(a, a.sections[i]) + ": only in the first module");
  }
  for (std::size_t i = common; i < b.sections.size(); ++i) {
    out.add(section_label(b, b.sections[i]) + ": only in the second module");
  }
}

std::string reloc_text(const ModuleFile& module, const RelocRecord& r) {
  return "offset " + hex32(r.offset) + " value " + hex32(r.value) + " kind " +
         std::to_string(r.kind) + " base " +
         module_view::section_reference(module, r.base_section) + " place " +
         module_view::section_reference(module, r.place_section);
}

void diff_relocs(const ModuleFile& a, const ModuleFile& b, Differences& out) {
  const std::size_t common = std::min(a.relocs.size(), b.relocs.size());
  std::size_t shown = 0;
  std::size_t hidden = 0;
  auto report = [&](std::string line) {
    if (shown < kRelocLinesShown) {
      out.add(std::move(line));
      ++shown;
    } else {
      ++hidden;
    }
  };
  for (std::size_t k = 0; k < common; ++k) {
    const RelocRecord& x = a.relocs[k].record;
    const RelocRecord& y = b.relocs[k].record;
    const std::string first = reloc_text(a, x);
    const std::string second = reloc_text(b, y);
    if (first != second) report("relocation " + std::to_string(k) + ": " + first + " -> " + second);
  }
  for (std::size_t k = common; k < a.relocs.size(); ++k) {
    report("relocation " + std::to_string(k) +
           ": only in the first module: " + reloc_text(a, a.relocs[k].record));
  }
  for (std::size_t k = common; k < b.relocs.size(); ++k) {
    report("relocation " + std::to_string(k) +
           ": only in the second module: " + reloc_text(b, b.relocs[k].record));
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
    out.emplace(key, where);
  }
  return out;
}

void diff_exports(const ModuleFile& a, const ModuleFile& b, Differences& out) {
  const auto x = exports_by_name(a);
  const auto y = exports_by_name(b);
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

std::vector<std::string> diff_modules(const ModuleFile& first, const ModuleFile& second) {
  Differences out;
  diff_header(first, second, out);
  diff_sections(first, second, out);
  diff_relocs(first, second, out);
  diff_exports(first, second, out);
  if (out.empty() && !std::equal(first.bytes.begin(), first.bytes.end(), second.bytes.begin(),
                                 second.bytes.end())) {
    // Nothing above differs: the difference lies in offsets, fill or
    // reserved words.
    const auto [at, _] = std::mismatch(first.bytes.begin(), first.bytes.end(), second.bytes.begin(),
                                       second.bytes.end());
    const std::size_t offset = static_cast<std::size_t>(at - first.bytes.begin());
    if (first.bytes.size() != second.bytes.size()) {
      out.changed("file: size", first.bytes.size(), second.bytes.size());
    }
    out.add("file: bytes differ from byte " + hex32(offset) +
            " (table offsets, alignment fill or reserved words)");
  }
  return out.take();
}

}  // namespace loddump
