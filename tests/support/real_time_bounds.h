// Time bounds on the real clock, for the suites that run on pseudo terminals and
// loopback TCP. Those suites run side by side, beside other builds: a thread that is
// due may wait its turn, so a call ends late now and then, never early. So:
//   - a call that waits T ms ends within [T, T + kLateMs];
//   - a call made of n waits in a row (a Frame read: up to 104 read requests) may be
//     late at each: it ends within its bound + kLateMs + (n - 1) * kLatePerWaitMs;
//   - a call that must not wait ("at once") ends within kLateMs, and a test that
//     tells it from a call that waits gives that wait a timeout above kLateMs.
// How late a wait ends on an idle machine (to the millisecond) is measured by the
// benchmarks (bench/, docs/PERFORMANCE.md), not asserted here.
#pragma once

#include <chrono>

namespace krx::test {

using RealClock = std::chrono::steady_clock;

inline double ms_since(RealClock::time_point t) {
  return std::chrono::duration<double, std::milli>(RealClock::now() - t).count();
}

constexpr double kLateMs = 200;
constexpr double kLatePerWaitMs = 5;

// The latest a call of `waits` waits in a row, due after `due_ms`, may end.
constexpr double late_bound(double due_ms, double waits = 1) {
  return due_ms + kLateMs + (waits - 1) * kLatePerWaitMs;
}

}  // namespace krx::test
