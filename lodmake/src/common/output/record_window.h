// Where the full windows of the relocation table go while the conversion
// goes on, so that only a window of the table is held in memory. The
// delivery gives one (it writes the windows into the file made ahead); a
// table without one stays whole in memory.
#pragma once

#include <cstdint>
#include <span>

namespace lodmake {

class RecordWindow {
 public:
  // The records from file offset `at`, complete; false when they did not
  // all reach the file (the window then takes no more).
  virtual bool take(std::uint32_t at, std::span<const std::uint8_t> records) = 0;

 protected:
  RecordWindow() = default;
  RecordWindow(const RecordWindow&) = default;
  RecordWindow& operator=(const RecordWindow&) = default;
  ~RecordWindow() = default;
};

}  // namespace lodmake
