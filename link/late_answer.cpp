#include "link/late_answer.h"

#include <algorithm>
#include <array>

#include "link/port_table.h"
#include "link/trace.h"
#include "link/transfer.h"
#include "platform/clock/clock.h"
#include "platform/serial/device_table.h"
#include "platform/stop/stop_request.h"

namespace krx::link {
namespace {

// The window of each port, by index; it belongs to the handle it was noted for, so a
// port closed and opened again (a new handle) starts with none.
struct LateWindow {
  PortHandle handle = 0;
  clock::Nanos until = 0;
};

std::array<LateWindow, kPortCount> late{};

constexpr std::size_t kDropChunk = 64;

std::uint32_t ms_until(clock::Nanos t) {
  const clock::Nanos left = t - clock::now();
  if (left <= 0) return 0;
  const clock::Nanos ms = (left + clock::kNanosPerMilli - 1) / clock::kNanosPerMilli;
  return static_cast<std::uint32_t>(std::min<clock::Nanos>(ms, UINT32_MAX));
}

}  // namespace

void expect_late_answer(PortHandle h, std::uint32_t window_ms) {
  const int i = FindDeviceIndex(h);
  if (i == kNotFound) return;
  const clock::Nanos until = clock::now() + clock::millis(window_ms);
  if (late[i].handle != h) late[i] = {h, 0};
  late[i].until = std::max(late[i].until, until);
}

bool drop_late_answers(PortHandle h) {
  const int i = FindDeviceIndex(h);
  if (i == kNotFound || late[i].handle != h) return true;
  const clock::Nanos until = late[i].until;
  late[i] = {};
  const serial::Handle device = device_of(h);
  std::array<std::uint8_t, kDropChunk> dropped{};
  for (std::uint32_t left = ms_until(until); left > 0; left = ms_until(until)) {
    if (serial::set_timeouts(device, {left, device_timeouts(i).write_ms}) != serial::Status::ok)
      break;
    const int got = read_some(h, dropped);
    if (got > 0) TestAndWriteTraceData(h, dropped.data(), got, kTraceReceived);
    if (got < 0) break;  // the line is gone (nothing more can arrive), or a stop came
  }
  serial::set_timeouts(device, device_timeouts(i));
  if (!stop::requested()) return true;
  late[i] = {h, until};
  return false;
}

}  // namespace krx::link
