#include "app/shift.h"

#include <cstdio>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "app/app.h"
#include "app/record_outputs.h"
#include "app/run_counts.h"
#include "app/run_record.h"
#include "app/station.h"
#include "app/stop_request.h"
#include "app/texts.h"
#include "krx/krx.h"
#include "platform/console/console.h"
#include "platform/rte/rte.h"

namespace krx::app {
namespace {

constexpr std::uint32_t kWatchBaud = 57600;
constexpr std::uint32_t kUnaskedWaitMs = 100;  // for bytes of a phone powering on
constexpr int kReopenWaitMs = 1000;            // a port that does not open is tried again
constexpr int kWaitStepMs = 50;                // a stop ends a wait this soon

enum class Watch { phone, stopped, station_gone };

#ifndef _WIN32
pid_t station_pid = 0;
#endif

// The station that started this child has ended (this process was handed on).
bool station_gone() {
#ifndef _WIN32
  return gStationChild && ::getppid() != station_pid;
#else
  return false;
#endif
}

// Waits ms in short steps; false when a stop or the station's end came first.
bool pause_ms(int ms) {
  for (int done = 0; done < ms; done += kWaitStepMs) {
    if (stop_requested() || station_gone()) return false;
    rte::delay(kWaitStepMs / 1000.0);
  }
  return true;
}

// Whether a phone is on the line now: it answers the mode query, or (when it may be
// a new one) sends bytes unasked.
bool phone_answers(PortHandle h, bool unasked_counts) {
  std::uint8_t b = 0;
  if (unasked_counts && WComGetWithTimeOut(h, &b, kUnaskedWaitMs) != 0) return true;
  std::uint32_t mode = 0;
  return WTestServiceMode(h, &mode) != 0;
}

// Watches the port once it is open: true when the next phone is there, false when
// a stop, the station's end or the device's going away ended the watch.
bool watch_port(PortHandle h, bool* old_phone) {
  while (!stop_requested() && !station_gone() && WComDeviceWentAway(h) == 0) {
    const bool answers = phone_answers(h, !*old_phone);
    if (!*old_phone && answers) return true;
    if (*old_phone && !answers) {
      *old_phone = false;
      rte::progress(text::kStepOldPhoneGone);
    }
  }
  return false;
}

// Watches the port until the next phone is there; first until the last run's phone
// has gone silent when that run did not switch it off. A port that does not open
// (an adapter unplugged) is tried again each second.
Watch watch_for_phone(int port, bool old_phone_may_answer) {
  char line[128];
  std::snprintf(line, sizeof line, text::kStepWaitPhone, port);
  rte::progress(line);
  bool told_closed = false;
  bool old_phone = old_phone_may_answer;
  while (true) {
    if (stop_requested()) return Watch::stopped;
    if (station_gone()) return Watch::station_gone;
    const PortHandle h = WComOpen(port - 1, kWatchBaud);
    if (h == KRX_INVALID_HANDLE && !told_closed) {
      std::snprintf(line, sizeof line, text::kStepWaitLine, port);
      rte::progress(line);
    }
    told_closed = h == KRX_INVALID_HANDLE;
    if (h != KRX_INVALID_HANDLE) {
      const bool found = watch_port(h, &old_phone);
      WComClose(h);
      if (found) return Watch::phone;
    }
    pause_ms(kReopenWaitMs);
  }
}

void tell_counts(const RunCounts& counts) {
  if (!gJsonOutput) rte::progress(counts.after_run(current_run()).c_str());
}

}  // namespace

int run_shift(std::optional<int> max_runs) {
#ifndef _WIN32
  station_pid = ::getppid();
#endif
  int port = 0;
  rte::get_value(panelHandle, kComPortControl, &port);
  RunCounts counts;
  bool old_phone = false;
  while (watch_for_phone(port, old_phone) == Watch::phone) {
    rte::commit(panelHandle, kStartButton);
    counts.add(current_run());
    tell_counts(counts);
    old_phone = !current_run().switched_off;
    if (stop_requested() || (max_runs && counts.runs() >= *max_runs)) break;
  }
  if (gJsonOutput) {
    console::print(console::Stream::out, "%s\n", json_line(counts.json()).c_str());
  } else {
    console::write(console::Stream::out, counts_table(counts, {port}).c_str());
    console::print(console::Stream::out, "%s\n", counts_result(counts).c_str());
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace krx::app
