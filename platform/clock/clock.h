// The process clock: every wait and every timeout of the library goes through it.
//
// Time is counted in nanoseconds on a monotonic scale. By default the clock is the
// real one; a test switches the process to virtual time, where sleeping advances the
// clock at once and nothing else moves it.
//
// A sleep ends early on a stop (platform/stop/stop_request.h): in real time within
// the poll() or wait it sleeps in, in virtual time at once, or at the moment a test
// asked for with stop_at().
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
  // False when a stop ended the sleep before the deadline.
  bool (*sleep_until)(Nanos deadline);
};

Nanos now();
// Each is true when it slept to its end, false when a stop ended it first.
bool sleep_until(Nanos deadline);
bool sleep_for(Nanos duration);
bool sleep_ms(std::uint32_t ms);
std::uint64_t now_ms();

// The real clock whatever the process's clock is: for the waits on what lies outside
// the process (a network server), which virtual time cannot move.
Nanos real_now();
bool real_sleep_until(Nanos deadline);  // false when a stop ended it first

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

// In virtual time: a stop is requested the moment the clock reaches `t` (a sleep
// across t ends at t), as a signal would come then; -1 (and use_virtual) cancels it.
void stop_at(Nanos t);

}  // namespace krx::clock
