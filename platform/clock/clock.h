// The process clock: every wait and every timeout of the library goes through it.
//
// Time is counted in nanoseconds on a monotonic scale. By default the clock is the
// real one; a test switches the process to virtual time, where sleeping advances the
// clock at once and nothing else moves it.
#pragma once

#include <cstdint>

namespace krx::clock {

using Nanos = std::int64_t;

constexpr Nanos kNanosPerMilli = 1'000'000;
constexpr Nanos kNanosPerMicro = 1'000;

constexpr Nanos millis(std::int64_t ms) { return ms * kNanosPerMilli; }

// One clock backend: how "now" is read and how a wait is spent.
struct ClockMethods {
  const char* name;
  Nanos (*now)();
  void (*sleep_until)(Nanos deadline);
};

Nanos now();
void sleep_until(Nanos deadline);
void sleep_for(Nanos duration);
void sleep_ms(std::uint32_t ms);
std::uint64_t now_ms();

// Performance counter in counts, and counts per second.
std::int64_t perf_counter();
std::int64_t perf_frequency();

// Virtual time for the whole process. use_virtual(true) starts at `start`
// (a fixed epoch keeps tests reproducible); use_real() returns to the real clock.
void use_virtual(Nanos start = 0);
void use_real();
bool is_virtual();

// Moves virtual time forward to `t` (never backwards). No effect on the real clock.
void advance_to(Nanos t);

}  // namespace krx::clock
