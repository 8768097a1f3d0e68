#include "kind_text.h"

#include "ostrel/ostrel_tables.h"
#include "talve/talve_tables.h"

namespace kind_text {

namespace {

constexpr char kUnknownKind[] = "unknown kind";

// The row of `kind`, searched as the converters search it: from the first
// row, up to and including the closing row of zeros. Kind 0 is the closing
// row's own, a sentinel rather than a kind, and counts as unknown.
template <typename Row, typename Table, typename IsClosing>
const Row* find_kind(const Table& table, std::uint32_t kind, IsClosing is_closing) {
  if (kind == 0) return nullptr;
  for (const Row& row : table) {
    if (static_cast<std::uint32_t>(row.kind) == kind) return &row;
    if (is_closing(row)) break;
  }
  return nullptr;
}

// Kinds name their ranges in the same lists that give the range rows, so a
// range id other than 0 always has a row and a name.
std::optional<Range> range_of(const RangeRow* table, const char* (*name_of)(std::int32_t),
                              std::int32_t range_id) {
  const RangeRow* row = range_id != 0 ? find_range_row(table, range_id) : nullptr;
  if (row == nullptr) return std::nullopt;
  return Range{name_of(range_id), row->is_signed != 0, row->min, row->max};
}

std::string range_words(const std::optional<Range>& range) {
  if (!range) return "no range";
  return "range " + range->name + " (" + std::to_string(range->min) + ".." +
         std::to_string(range->max) + ")";
}

KindDescription describe_talve(std::uint32_t kind) {
  const TalveKindRow* row = find_kind<TalveKindRow>(talve_kinds, kind, [](const TalveKindRow& r) {
    return r.kind == 0 && r.section_bits == 0 && r.target_bits == 0 && r.word_bits == 0 &&
           r.field_bits == 0 && r.field_shift == 0 && r.absolute == 0 && r.range_id == 0;
  });
  KindDescription d;
  if (row == nullptr) {
    d.text = kUnknownKind;
    return d;
  }
  d.known = true;
  d.absolute = row->absolute != 0;
  d.field = Field{row->word_bits, row->field_bits, row->field_shift};
  d.range = range_of(talve_ranges, talve_range_name, row->range_id);
  d.text = std::string(d.absolute ? "absolute" : "relative") + ", " +
           std::to_string(row->field_bits) + "-bit field at bit " +
           std::to_string(row->field_shift) + " of a " + std::to_string(row->word_bits) +
           "-bit word, " + range_words(d.range);
  return d;
}

KindDescription describe_ostrel(std::uint32_t kind) {
  const OstrelKindRow* row =
      find_kind<OstrelKindRow>(ostrel_kinds, kind, [](const OstrelKindRow& r) {
        return r.kind == 0 && r.bias == 0 && r.absolute == 0 && r.untruncated == 0 &&
               r.range_id == 0;
      });
  KindDescription d;
  if (row == nullptr) {
    d.text = kUnknownKind;
    return d;
  }
  d.known = true;
  d.absolute = row->absolute != 0;
  d.bias = row->bias;
  d.range = range_of(ostrel_ranges, ostrel_range_name, row->range_id);
  d.truncating = row->untruncated == 0 && d.range.has_value();
  d.text = std::string(d.absolute ? "absolute" : "relative") + ", bias " +
           std::to_string(row->bias) + (*d.truncating ? ", truncating, " : ", not truncating, ") +
           range_words(d.range);
  return d;
}

}  // namespace

KindDescription describe_kind(Family family, std::uint32_t kind) {
  switch (family) {
    case Family::talve:
      return describe_talve(kind);
    case Family::ostrel:
      return describe_ostrel(kind);
    case Family::unknown:
      break;
  }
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
