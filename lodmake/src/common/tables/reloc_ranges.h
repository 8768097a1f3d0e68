// A family's named ranges, made from its ranges .def list: the enum of the
// range names (NoRange, 0, names none) and `list`, the named rows. Each
// family includes this once, inside its own range namespace, with
// RELOC_RANGES naming its list; so it has no include guard.
#ifndef RELOC_RANGES
#error "reloc_ranges.h: define RELOC_RANGES as the family's ranges .def list"
#endif

enum Id : std::int32_t {
  NoRange = 0,
#define RELOC_RANGE(name, id, signedness, min, max) name = id,
#include RELOC_RANGES
#undef RELOC_RANGE
};

inline constexpr NamedRange list[] = {
#define RELOC_RANGE(name, id, signedness, min, max) \
  {#name, {id, static_cast<std::int32_t>(Signedness::signedness), min, max}},
#include RELOC_RANGES
#undef RELOC_RANGE
};
