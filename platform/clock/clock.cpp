#include "platform/clock/clock.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "platform/stop/stop_request.h"

#ifdef _WIN32
#include <windows.h>
#include <timeapi.h>
#else
#include <poll.h>
#include <time.h>
#endif

namespace krx::clock {

Nanos real_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

#ifdef _WIN32
// Windows sleeps in steps of its timer tick, 15.6 ms unless a program asks for
// more: the 2, 10 and 20 ms waits need 1 ms, held from the first sleep to the end.
struct TimerResolution {
  TimerResolution() { timeBeginPeriod(1); }
  ~TimerResolution() { timeEndPeriod(1); }
};

void hold_timer_resolution() { static const TimerResolution held; }

// Sleeps up to `left` on the stop's events; false when one of them ended it.
bool sleep_on_stop(Nanos left) {
  std::array<void*, stop::kMaxWaitObjects> handles{};
  const std::size_t n = stop::add_wait_handles(handles.data());
  if (n == 0) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(left));
    return true;
  }
  const Nanos ms = (left + kNanosPerMilli - 1) / kNanosPerMilli;
  const DWORD r = ::WaitForMultipleObjects(static_cast<DWORD>(n), handles.data(), FALSE,
                                           static_cast<DWORD>(std::min<Nanos>(ms, INFINITE - 1)));
  if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + n) {
    stop::woken_by(r - WAIT_OBJECT_0);
    return false;
  }
  return true;
}
#else
void hold_timer_resolution() {}

// Sleeps up to `left`, at most one slice of the stop request, in a ppoll() on its
// watched descriptor (with none, as nanosleep does); false when that ended it.
bool sleep_on_stop(Nanos left) {
  std::array<pollfd, stop::kMaxWaitObjects> fds{};
  const std::size_t n = stop::add_wait_fds(fds.data());
  const Nanos slice = std::min(left, millis(stop::kStopSliceMs));
  const timespec ts{static_cast<time_t>(slice / 1'000'000'000),
                    static_cast<long>(slice % 1'000'000'000)};
  if (::ppoll(fds.data(), n, &ts, nullptr) <= 0) return true;  // the time, or a signal
  return !stop::seen(fds.data(), n);
}
#endif

}  // namespace

// A signal may end a wait early; loop until the deadline has passed or a stop came.
bool real_sleep_until(Nanos deadline) {
  hold_timer_resolution();
  for (Nanos left = deadline - real_now(); left > 0; left = deadline - real_now()) {
    if (stop::requested() || !sleep_on_stop(left)) return false;
  }
  return !stop::requested();
}

namespace {

Nanos virtual_time = 0;
Nanos virtual_stop_at = -1;  // stop_at(): the moment a stop is requested; -1 none

Nanos virtual_now() { return virtual_time; }

bool virtual_sleep_until(Nanos deadline) {
  if (stop::requested()) return false;
  if (virtual_stop_at >= 0 && virtual_stop_at <= deadline) {
    virtual_time = std::max(virtual_time, virtual_stop_at);
    virtual_stop_at = -1;
    stop::request();
    if (stop::requested()) return false;  // else an Uncut step sleeps on to its end
  }
  if (deadline > virtual_time) virtual_time = deadline;
  return true;
}

constexpr ClockMethods kRealClock{"real", real_now, real_sleep_until};
constexpr ClockMethods kVirtualClock{"virtual", virtual_now, virtual_sleep_until};

const ClockMethods* current = &kRealClock;

}  // namespace

Nanos now() { return current->now(); }
bool sleep_until(Nanos deadline) { return current->sleep_until(deadline); }
bool sleep_for(Nanos duration) { return current->sleep_until(current->now() + duration); }
bool sleep_ms(std::uint32_t ms) { return sleep_for(millis(ms)); }
std::uint64_t now_ms() { return static_cast<std::uint64_t>(now() / kNanosPerMilli); }

std::int64_t perf_counter() { return now(); }
std::int64_t perf_frequency() { return 1'000'000'000; }

void use_virtual(Nanos start) {
  virtual_time = start;
  virtual_stop_at = -1;
  current = &kVirtualClock;
}

void use_real() { current = &kRealClock; }
bool is_virtual() { return current == &kVirtualClock; }
void advance_to(Nanos t) { virtual_sleep_until(t); }
void stop_at(Nanos t) { virtual_stop_at = t; }

}  // namespace krx::clock
