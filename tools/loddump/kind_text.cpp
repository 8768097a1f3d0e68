#include "kind_text.h"

#include "ostrel/ostrel_tables.h"
#include "talve/talve_tables.h"

namespace kind_text {

namespace {

constexpr char kUnknownKind[] = "unknown kind";

// Kind 0 is the closing row's own, a sentinel rather than a kind, and
// counts as unknown; any other kind is searched as the converters search it.
template <typename Row>
const Row* known_kind(std::uint32_t kind, const Row* (*find)(std::uint32_t)) {
  return kind == 0 ? nullptr : find(kind);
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
  const TalveKindRow* row = known_kind(kind, find_talve_kind_row);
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
  const OstrelKindRow* row = known_kind(kind, find_ostrel_kind_row);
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
