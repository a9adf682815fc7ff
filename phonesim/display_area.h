// The phone's display as the service requests see it. The display buffer itself is
// phone memory (MemoryArea) from buffer_address on.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace krx::phonesim {

struct DisplayRefresh {
  std::uint16_t x, y, width, height;
  friend bool operator==(const DisplayRefresh&, const DisplayRefresh&) = default;
};

struct DisplayArea {
  std::uint32_t buffer_address = 0x00200000;
  std::optional<std::uint8_t> contrast;   // the last value set
  std::vector<DisplayRefresh> refreshes;  // in the order asked for
  std::set<std::uint8_t> accepted_patterns{0, 1, 2, 3};
  std::optional<std::uint8_t> pattern;    // the last pattern shown
  std::uint8_t type = 0x01;
  bool switched_off = false;
  bool redirected = false;
};

}  // namespace krx::phonesim
