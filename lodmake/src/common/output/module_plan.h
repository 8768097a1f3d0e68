// The module file as the writer planned it: its areas in file order, each
// with where its bytes come from. The writer makes the plan; the delivery
// (module_delivery.h) puts it on the disk.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lodmake {

struct PlanArea {
  enum class Source {
    bytes,    // `bytes`, in memory (the header, names and section table; contents held in memory)
    input,    // `length` bytes of the kept input file from `in_offset`
    records,  // the relocation table as it was converted: `bytes` holds what is still in memory
  };
  Source source = Source::bytes;
  std::uint64_t offset = 0;  // where the area starts in the module file
  std::uint64_t length = 0;
  std::uint64_t in_offset = 0;          // Source::input
  const std::uint8_t* bytes = nullptr;  // Source::bytes and Source::records
  std::span<const std::uint8_t> in_memory() const {
    return {bytes, static_cast<std::size_t>(bytes != nullptr ? length : 0)};
  }
};

struct ModulePlan {
  std::vector<PlanArea> areas;  // in file order; fill between them reads as zeros
  std::uint64_t size = 0;       // the length of the whole file

  // The bytes of the input file that the plan copies.
  std::uint64_t input_bytes() const {
    std::uint64_t total = 0;
    for (const PlanArea& area : areas) {
      if (area.source == PlanArea::Source::input) total += area.length;
    }
    return total;
  }
};

}  // namespace lodmake
