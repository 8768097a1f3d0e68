// The relocation tables of a processor family, made once for every family:
// the row layouts its .def lists are written in, and RelocFamily, the tables
// made from those rows at compile time, indexed by ELF type, by kind and by
// range id. Each family's *_tables.h instantiates it from its own lists.
// This header and the lists need nothing but the standard library, so that
// tools reading modules can include them as well.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// How a converter treats an ELF relocation type as the first entry of a
// conversion. A type that no list names is refused.
enum class RelocHandling : std::int32_t {
  Refused = 0,
  Direct,            // one entry, converted through the map
  ClosesExpression,  // has a kind, but only as the closing entry of an expression
};

// Whether the loader adds the target's address (absolute) or the distance
// from the place to it (relative). Stored as the `absolute` column.
enum class Addressing : std::int32_t { Relative = 0, Absolute = 1 };

// Whether a kind with a range keeps every bit of the value (untruncated) or
// may drop some (truncating, reported). Stored as the `untruncated` column.
enum class Truncation : std::int32_t { Truncating = 0, Untruncated = 1 };

// Stored as the `is_signed` column of a range row.
enum class Signedness : std::int32_t { Unsigned = 0, Signed = 1 };

// One bound row of a relocation kind's reach.
struct RangeRow {
  std::int32_t range_id;
  std::int32_t is_signed;
  std::int32_t min;  // signed rows only
  std::int32_t max;  // signed or unsigned, as is_signed says
};

// One ELF relocation type of a family's list.
struct RelocTypeRow {
  const char* name;
  std::int32_t elf_type;
  RelocHandling handling;
};

// A unit width that a map row does not compare (the Ostrel map goes by the
// type alone).
constexpr std::int32_t kAnyUnits = -1;

// One row of a family's map: an entry of `elf_type` in a section of
// `section_bits` units whose symbol lies in a section of `target_bits`
// units gets `kind`. The target's width is not compared for an entry
// without a symbol.
struct MapRow {
  std::int32_t elf_type;
  std::int32_t section_bits;
  std::int32_t target_bits;
  std::int32_t kind;
};

// A named range of a family's list.
struct NamedRange {
  const char* name;
  RangeRow row;
};

// Every ELF32 relocation type fits in a byte; types from 224 on are the
// expression operators shared by both families.
constexpr std::size_t kTypeSlots = 256;
constexpr std::int32_t kFirstExpressionType = 224;

// The tables of one family. `Kind` is the family's row of kind attributes,
// whose first member is `kind`. kKindSlots and kRangeSlots bound the kinds
// and range ids; kMapWidth bounds the map rows of one type.
//
// Kind 0 is always there, its attributes all zero; a family's map may send
// type 0 to it (for an expression that type 0 closes) and to no other kind.
template <typename Kind, std::size_t kKindSlots, std::size_t kRangeSlots, std::size_t kMapWidth>
struct RelocFamily {
  struct TypeSlot {
    const char* name = nullptr;
    RelocHandling handling = RelocHandling::Refused;
    std::size_t map_rows = 0;
    std::array<MapRow, kMapWidth> map{};  // in list order, the first match wins
  };
  struct KindSlot {
    bool listed = false;
    Kind row{};
  };
  struct RangeSlot {
    const char* name = nullptr;
    RangeRow row{};
  };

  std::array<TypeSlot, kTypeSlots> types{};
  std::array<KindSlot, kKindSlots> kinds{};
  std::array<RangeSlot, kRangeSlots> ranges{};

  // How a converter treats `type` as the first entry of a conversion.
  constexpr RelocHandling handling(std::uint32_t type) const {
    return type < kTypeSlots ? types[type].handling : RelocHandling::Refused;
  }

  // The name of `type` in the family's list; null for a type it does not
  // give.
  constexpr const char* type_name(std::uint32_t type) const {
    return type < kTypeSlots ? types[type].name : nullptr;
  }

  // The kind of an entry of `type` in a section of `section_bits` units
  // whose target has `target_bits` units (null: no symbol); -1 when no map
  // row matches.
  constexpr std::int32_t kind_of(std::uint32_t type, std::int32_t section_bits,
                                 const std::int32_t* target_bits) const {
    if (type >= kTypeSlots) return -1;
    const TypeSlot& slot = types[type];
    for (std::size_t n = 0; n < slot.map_rows; ++n) {
      const MapRow& row = slot.map[n];
      if (row.section_bits != kAnyUnits && row.section_bits != section_bits) continue;
      if (target_bits != nullptr && row.target_bits != kAnyUnits &&
          row.target_bits != *target_bits) {
        continue;
      }
      return row.kind;
    }
    return -1;
  }

  // The attributes of `kind`; null for a kind the list does not give.
  constexpr const Kind* kind(std::uint32_t kind_number) const {
    if (kind_number >= kKindSlots || !kinds[kind_number].listed) return nullptr;
    return &kinds[kind_number].row;
  }

  // The bounds of range `range_id`; null for an id the list does not give.
  constexpr const RangeRow* range(std::int32_t range_id) const {
    if (range_id <= 0 || static_cast<std::size_t>(range_id) >= kRangeSlots) return nullptr;
    const RangeSlot& slot = ranges[static_cast<std::size_t>(range_id)];
    return slot.name != nullptr ? &slot.row : nullptr;
  }

  // The name of range `range_id`; null for an id the list does not give.
  constexpr const char* range_name(std::int32_t range_id) const {
    return range(range_id) != nullptr ? ranges[static_cast<std::size_t>(range_id)].name : nullptr;
  }

  // Makes the tables from a family's lists, checking them: a fault stops
  // the compilation with one of the texts thrown below.
  static constexpr RelocFamily make(std::span<const RelocTypeRow> type_list,
                                    std::span<const MapRow> map_list,
                                    std::span<const Kind> kind_list,
                                    std::span<const NamedRange> range_list) {
    RelocFamily f;
    for (const NamedRange& r : range_list) {
      if (r.row.range_id <= 0 || static_cast<std::size_t>(r.row.range_id) >= kRangeSlots) {
        throw "a range id is not positive or beyond the family's range slots";
      }
      RangeSlot& slot = f.ranges[static_cast<std::size_t>(r.row.range_id)];
      if (slot.name != nullptr) throw "a range id is listed twice";
      slot = RangeSlot{r.name, r.row};
    }
    f.kinds[0].listed = true;  // kind 0, all zeros
    for (const Kind& k : kind_list) {
      if (k.kind <= 0 || static_cast<std::size_t>(k.kind) >= kKindSlots) {
        throw "a kind is not positive or beyond the family's kind slots";
      }
      KindSlot& slot = f.kinds[static_cast<std::size_t>(k.kind)];
      if (slot.listed) throw "a kind is listed twice";
      if (k.range_id != 0 && f.range(k.range_id) == nullptr) throw "a kind names no listed range";
      slot = KindSlot{true, k};
    }
    for (const RelocTypeRow& t : type_list) {
      if (t.elf_type <= 0 || t.elf_type >= kFirstExpressionType) {
        throw "a type lies outside 1..223";
      }
      TypeSlot& slot = f.types[static_cast<std::size_t>(t.elf_type)];
      if (slot.name != nullptr) throw "a type is listed twice";
      slot.name = t.name;
      slot.handling = t.handling;
    }
    for (const MapRow& row : map_list) {
      if (row.elf_type == 0) {
        if (row.kind != 0) throw "type 0 maps to a kind other than 0";
      } else if (row.elf_type < 0 || static_cast<std::size_t>(row.elf_type) >= kTypeSlots ||
                 f.types[static_cast<std::size_t>(row.elf_type)].name == nullptr) {
        throw "a map row names a type that the type list does not give";
      } else if (row.kind <= 0 || f.kind(static_cast<std::uint32_t>(row.kind)) == nullptr) {
        throw "a map row names a kind that the kind list does not give";
      }
      f.add_map_row(row);
    }
    for (const RelocTypeRow& t : type_list) {
      if (f.types[static_cast<std::size_t>(t.elf_type)].map_rows == 0) {
        throw "a listed type has no map row";
      }
    }
    return f;
  }

 private:
  constexpr void add_map_row(const MapRow& row) {
    TypeSlot& slot = types[static_cast<std::size_t>(row.elf_type)];
    if (slot.map_rows == kMapWidth) throw "more map rows for one type than the family allows";
    slot.map[slot.map_rows++] = row;
  }
};
