#include "kind_text.h"

#include "ostrel/ostrel_tables.h"
#include "talve/talve_tables.h"

namespace kind_text {

namespace {

constexpr char kUnknownKind[] = "unknown kind";

// Kinds name their ranges in the same lists that give the range rows, so a
// range id other than 0 always has a row and a name.
template <typename Tables>
std::optional<Range> range_of(const Tables& tables, std::int32_t range_id) {
  const RangeRow* row = tables.range(range_id);
  if (row == nullptr) return std::nullopt;
  return Range{tables.range_name(range_id), row->is_signed != 0, row->min, row->max};
}

// What every family's description holds: whether the kind is known, its
// addressing and its range. Returns the kind's row, or null (with the text
// "unknown kind") for an unknown one. Kind 0 is the tables' all-zero
// placeholder rather than a kind, and counts as unknown; any other kind is
// looked up as the converters look it up.
template <typename Tables>
auto describe_common(const Tables& tables, std::uint32_t kind, KindDescription& d) {
  const auto* row = kind == 0 ? nullptr : tables.kind(kind);
  if (row == nullptr) {
    d.text = kUnknownKind;
    return row;
  }
  d.known = true;
  d.absolute = row->absolute != 0;
  d.range = range_of(tables, row->range_id);
  return row;
}

std::string range_words(const std::optional<Range>& range) {
  if (!range) return "no range";
  return "range " + range->name + " (" + std::to_string(range->min) + ".." +
         std::to_string(range->max) + ")";
}

KindDescription describe_talve(std::uint32_t kind) {
  KindDescription d;
  const TalveKindRow* row = describe_common(talve_tables, kind, d);
  if (row == nullptr) return d;
  d.field = Field{row->word_bits, row->field_bits, row->field_shift};
  d.text = std::string(d.absolute ? "absolute" : "relative") + ", " +
           std::to_string(row->field_bits) + "-bit field at bit " +
           std::to_string(row->field_shift) + " of a " + std::to_string(row->word_bits) +
           "-bit word, " + range_words(d.range);
  return d;
}

KindDescription describe_ostrel(std::uint32_t kind) {
  KindDescription d;
  const OstrelKindRow* row = describe_common(ostrel_tables, kind, d);
  if (row == nullptr) return d;
  d.bias = row->bias;
  d.truncating = row->untruncated == 0 && d.range.has_value();
  d.text = std::string(d.absolute ? "absolute" : "relative") + ", bias " +
           std::to_string(row->bias) + (*d.truncating ? ", truncating, " : ", not truncating, ") +
           range_words(d.range);
  return d;
}

}  // namespace

KindDescription describe_kind(Family family, std::uint32_t kind) {
  // A family without a description here has its kinds called unknown.
  if (family == Family::talve) return describe_talve(kind);
  if (family == Family::ostrel) return describe_ostrel(kind);
  KindDescription d;
  d.text = kUnknownKind;
  return d;
}

std::string unit_text(std::uint32_t unit_bits) {
  if (unit_bits == 0) return "no unit width";
  if (unit_bits == 8) return "bytes";
  return std::to_string(unit_bits) + "-bit units";
}

}  // namespace kind_text
