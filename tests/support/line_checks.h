// Checks that real-time suites make of a line, whatever carries it (a pseudo
// terminal, a network server).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "krx/krx.h"
#include "tests/support/real_time_bounds.h"

namespace krx::test {

// One ping exchange: 02/14 out, 14 AA back.
inline bool ping(PortHandle h) {
  const std::uint8_t request[] = {0x14};
  if (WComWrite(h, 0x02, 1, request) != 1) return false;
  std::uint8_t s = 0, len = 0;
  std::array<std::uint8_t, 32> data{};
  if (WComReceive(h, 0x02, 0x14, &s, &len, data.data()) != 1) return false;
  return len == 2 && data[0] == 0x14 && data[1] == 0xAA;
}

// A 20 ms read on a silent line waits its 20 ms, not the port's 250 ms, and the
// port's own timeout reads 250 ms again afterwards; five times over. Each read ends
// within 20 ms + kLateMs; load makes some of them late, a wait longer than asked
// makes all of them late: the quickest ends within 25 ms.
inline void expect_short_timeout_kept(PortHandle h) {
  double quickest = 1e9;
  for (int i = 0; i < 5; ++i) {
    std::uint8_t b = 0;
    const auto t0 = RealClock::now();
    EXPECT_EQ(WComGetWithTimeOut(h, &b, 20), 0);
    const double took = ms_since(t0);
    quickest = std::min(quickest, took);
    EXPECT_GE(took, 20.0);
    EXPECT_LE(took, 20.0 + kLateMs);
    EXPECT_EQ(WComGetLastError(), 0x000C0011u);
    std::uint32_t t = 0;
    ASSERT_EQ(WComGetTimeOut(h, &t), 1);
    EXPECT_EQ(t, 250u);
  }
  EXPECT_LE(quickest, 25.0);
}

}  // namespace krx::test
