#include "platform/clock/clock.h"

#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <timeapi.h>
#endif

namespace krx::clock {
namespace {

Nanos real_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

#ifdef _WIN32
// Windows sleeps in steps of its timer tick, 15.6 ms unless a program asks for
// more: the 2, 10 and 20 ms waits need 1 ms, held from the first sleep to the end.
struct TimerResolution {
  TimerResolution() { timeBeginPeriod(1); }
  ~TimerResolution() { timeEndPeriod(1); }
};

void hold_timer_resolution() { static const TimerResolution held; }
#else
void hold_timer_resolution() {}
#endif

void real_sleep_until(Nanos deadline) {
  hold_timer_resolution();
  // sleep_for may wake early on a signal; loop until the deadline has passed.
  for (Nanos left = deadline - real_now(); left > 0; left = deadline - real_now())
    std::this_thread::sleep_for(std::chrono::nanoseconds(left));
}

Nanos virtual_time = 0;

Nanos virtual_now() { return virtual_time; }

void virtual_sleep_until(Nanos deadline) {
  if (deadline > virtual_time) virtual_time = deadline;
}

constexpr ClockMethods kRealClock{"real", real_now, real_sleep_until};
constexpr ClockMethods kVirtualClock{"virtual", virtual_now, virtual_sleep_until};

const ClockMethods* current = &kRealClock;

}  // namespace

Nanos now() { return current->now(); }
void sleep_until(Nanos deadline) { current->sleep_until(deadline); }
void sleep_for(Nanos duration) { current->sleep_until(current->now() + duration); }
void sleep_ms(std::uint32_t ms) { sleep_for(millis(ms)); }
std::uint64_t now_ms() { return static_cast<std::uint64_t>(now() / kNanosPerMilli); }

std::int64_t perf_counter() { return now(); }
std::int64_t perf_frequency() { return 1'000'000'000; }

void use_virtual(Nanos start) {
  virtual_time = start;
  current = &kVirtualClock;
}

void use_real() { current = &kRealClock; }
bool is_virtual() { return current == &kVirtualClock; }
void advance_to(Nanos t) { virtual_sleep_until(t); }

}  // namespace krx::clock
