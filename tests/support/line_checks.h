// Checks that real-time suites make of a line, whatever carries it (a pseudo
// terminal, a network server).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>

#include "krx/krx.h"

namespace krx::test {

using RealClock = std::chrono::steady_clock;

inline double ms_since(RealClock::time_point t) {
  return std::chrono::duration<double, std::milli>(RealClock::now() - t).count();
}

// One ping exchange: 02/14 out, 14 AA back.
inline bool ping(PortHandle h) {
  const std::uint8_t request[] = {0x14};
  if (WComWrite(h, 0x02, 1, request) != 1) return false;
  std::uint8_t s = 0, len = 0;
  std::array<std::uint8_t, 32> data{};
  if (WComReceive(h, 0x02, 0x14, &s, &len, data.data()) != 1) return false;
  return len == 2 && data[0] == 0x14 && data[1] == 0xAA;
}

// A 20 ms read on a silent line ends within 20-25 ms, and the port's own timeout
// reads 250 ms again afterwards; five times over.
inline void expect_short_timeout_kept(PortHandle h) {
  for (int i = 0; i < 5; ++i) {
    std::uint8_t b = 0;
    const auto t0 = RealClock::now();
    EXPECT_EQ(WComGetWithTimeOut(h, &b, 20), 0);
    const double took = ms_since(t0);
    EXPECT_GE(took, 20.0);
    EXPECT_LE(took, 25.0);
    EXPECT_EQ(WComGetLastError(), 0x000C0011u);
    std::uint32_t t = 0;
    ASSERT_EQ(WComGetTimeOut(h, &t), 1);
    EXPECT_EQ(t, 250u);
  }
}

}  // namespace krx::test
