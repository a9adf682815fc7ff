// The start button and the adjustment run: open the port, bring the phone into
// service mode, wait for its pings, read its identification, store and apply the
// contrast, switch it off and close the port. The panel's colour shows the outcome.
//
// A failed EEFULL write or contrast setting fails the run: a phone must never leave
// the bench unadjusted under a green panel.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/open_failure.h"
#include "app/run_record.h"
#include "app/stop_request.h"
#include "app/texts.h"
#include "krx/krx.h"

namespace krx::app {
namespace {

constexpr std::uint32_t kRunBaud = 57600;

// Waits of the run, in milliseconds, and the ping budget.
constexpr int kSettleWaitMs = 1000;        // after the service-mode step
constexpr int kBetweenPingsWaitMs = 500;   // none before the first ping, none after the last
constexpr int kPingTries = 20;
constexpr int kWaitStepMs = 50;            // a stop asked for ends a wait this soon

// WTestServiceMode's mode.
constexpr std::uint32_t kModeNormal = 1;

// WInitServiceMode's arguments: boot only (drain the start-up bytes, no ping, no DSP
// image), so the wait plays no part.
constexpr std::uint32_t kBootOnly = 1;
constexpr std::uint16_t kNoWait = 0;

// The contrast record: the contrast byte twice at the start of EEFULL block 5007.
constexpr int kContrastBlock = 5007;
constexpr int kContrastOffset = 0;
constexpr int kContrastRecordLength = 2;

// WGetHardwareData's room: at most 29 data bytes.
constexpr std::size_t kMaxHardwareData = 29;

enum class IdentAction { adjust, refuse };

struct IdentRange {
  std::uint32_t first;
  std::uint32_t last;
  IdentAction action;
};

// What the run does for a hardware identification; any value not listed is a type
// the tool does not know.
constexpr std::array<IdentRange, 8> kIdentTable{{
    {0x1E, 0x1E, IdentAction::adjust},
    {0x15, 0x1B, IdentAction::refuse},
    {0x1F, 0x1F, IdentAction::refuse},
    {0x21, 0x25, IdentAction::refuse},
    {0x41, 0x4F, IdentAction::refuse},
    {0x52, 0x55, IdentAction::refuse},
    {0x80, 0x83, IdentAction::refuse},
    {0xC0, 0xC2, IdentAction::refuse},
}};

const IdentRange* ident_range(std::uint32_t id) {
  for (const IdentRange& r : kIdentTable)
    if (id >= r.first && id <= r.last) return &r;
  return nullptr;
}

// The port of the run in progress (its number and device are the run record's),
// for telling the operator once that its device went away.
struct RunPort {
  PortHandle handle = KRX_INVALID_HANDLE;
  bool gone_told = false;
};
RunPort run_port;

// A line for the operator as the run goes: on stderr in batch mode, in the main
// panel's status line in the window, painted at once.
void show_line(const char* line) {
  rte::progress(line);
  rte::set_ctrl_attr(panelHandle, kStatusLine, rte::kAttrLabelText, line);
  rte::redraw();
}

// Once the device layer has found the device gone, the next line says so.
void tell_if_gone() {
  if (run_port.gone_told || WComDeviceWentAway(run_port.handle) == 0) return;
  run_port.gone_told = true;
  run_gone();
  char line[512];
  std::snprintf(line, sizeof line, text::kStepGone, current_run().port, current_run().device.c_str());
  show_line(line);
}

template <typename... Args>
void step(const char* format, Args... args) {
  tell_if_gone();
  char line[128];
  std::snprintf(line, sizeof line, format, args...);
  show_line(line);
}

void fail_popup(const char* text) {
  tell_if_gone();
  run_popup(text);
  rte::popup(text::kErrorTitle, text);
}

// The status line once the run is over.
void show_result(bool success) {
  const auto& popups = current_run().popups;
  std::string line = text::kStatusSuccess;
  if (!success) {
    char failed[512];
    std::snprintf(failed, sizeof failed, text::kStatusFailure, popups.empty() ? "" : popups.front().c_str());
    line = failed;
  }
  rte::set_ctrl_attr(panelHandle, kStatusLine, rte::kAttrLabelText, line.c_str());
}

// Every failure ends here: the phone off and the port closed, whatever state they
// are in (both calls fail harmlessly on a port that never opened or is closed;
// the step is only told when there was a port to clean up).
int clean_up(PortHandle h) {
  if (h != KRX_INVALID_HANDLE) step(text::kStepCleanUp);
  iErrStatus = WMobileOff(h);
  if (iErrStatus != 0) run_switched_off();
  iErrStatus = WComClose(h);
  rte::set_value(panelHandle, kBusyLamp, 0);
  return 0;
}

// A stop asked for (SIGINT, SIGTERM in batch mode) ends the run here, as a failure
// that says so; the clean-up then switches the phone off and closes the port.
bool go_on() {
  if (!stop_requested()) return true;
  fail_popup(text::kInterrupted);
  return false;
}

// The run's fixed waits, in short steps so that a stop ends them.
bool wait_ms(int ms) {
  for (int done = 0; done < ms; done += kWaitStepMs) {
    if (!go_on()) return false;
    rte::delay(std::min(kWaitStepMs, ms - done) / 1000.0);
  }
  return go_on();
}

// A phone that does not answer is started through its bootstrap loader; one in
// normal mode must be switched off by the operator first.
bool reach_service_mode(PortHandle h) {
  step(text::kStepMode);
  std::uint32_t mode = 0;
  if (WTestServiceMode(h, &mode) == 0) {
    if (!go_on()) return false;
    step(text::kStepBoot);
    iErrStatus = WInitServiceMode(h, kBootOnly, kNoWait);
    return true;
  }
  if (mode == kModeNormal) {
    fail_popup(text::kNormalMode);
    return false;
  }
  return true;
}

bool wait_for_pings(PortHandle h) {
  step(text::kStepSettle);
  if (!wait_ms(kSettleWaitMs)) return false;
  for (int attempt = 1; attempt <= kPingTries; ++attempt) {
    if (attempt > 1 && !wait_ms(kBetweenPingsWaitMs)) return false;
    step(text::kStepPing, attempt, kPingTries);
    if (WPingMobile(h) != 0) return true;
  }
  fail_popup(text::kNoServiceMode);
  return false;
}

const char* last_ee_error_text() { return GiveEeErrorStringToErrorNum(GiveLastEeError()); }

// The contrast record did not reach the phone, or its read-back did not show it
// there: the popup says what happened.
bool fail_eefull(const std::string& what) {
  fail_popup(what.c_str());
  return false;
}

std::string read_back_differs(const std::array<std::uint8_t, kContrastRecordLength>& stored,
                              const std::array<std::uint8_t, kContrastRecordLength>& record) {
  char text[160];
  std::snprintf(text, sizeof text, text::kReadBackDiffers, stored[0], stored[1], record[0],
                record[1]);
  return text;
}

bool adjust_contrast(PortHandle h) {
  int value = 0;
  rte::get_value(panelHandle, kContrastControl, &value);
  const auto c = static_cast<std::uint8_t>(value & 0xFF);
  const std::array<std::uint8_t, kContrastRecordLength> record{c, c};
  step(text::kStepWriteEefull, c, kContrastBlock);
  run_written(c);
  const std::uint16_t written =
      WWriteEefull(h, kContrastBlock, kContrastOffset, kContrastRecordLength, record.data());
  if (written != kContrastRecordLength)
    return fail_eefull(std::string(text::kCantWriteEefull) + last_ee_error_text());
  // A check byte cannot catch every pair of flipped bits on a noisy line: read the
  // record back, so a run never ends green with other bytes in the phone. Only a
  // record seen in the phone counts as stored (the run log's contrast=).
  step(text::kStepVerifyEefull, kContrastBlock);
  std::array<std::uint8_t, kContrastRecordLength> stored{};
  const std::uint16_t read =
      WReadEefull(h, kContrastBlock, kContrastOffset, kContrastRecordLength, stored.data());
  if (read != kContrastRecordLength)
    return fail_eefull(std::string(text::kReadBackFailed) + last_ee_error_text());
  run_read_back(stored[0]);
  if (stored != record) return fail_eefull(read_back_differs(stored, record));
  run_contrast(c);
  step(text::kStepSetContrast, c);
  if (WSetDisplayContrast(h, c) == 0) {
    fail_popup(text::kCantSetContrast);
    return false;
  }
  return true;
}

// The hardware data the line traces its phones by ([Station] IdentityData): recorded,
// never a reason to fail the run.
void read_identity_data(PortHandle h) {
  for (const int selector : gRecordSettings.identity_selectors) {
    step(text::kStepIdentityData, selector);
    std::uint8_t count = 0;
    std::array<std::uint8_t, kMaxHardwareData> data{};
    if (WGetHardwareData(h, selector, &count, data.data()) == 0 || count == 0 || count > data.size()) {
      run_identity(selector, std::nullopt);
      continue;
    }
    run_identity(selector, std::vector<std::uint8_t>(data.begin(), data.begin() + count));
  }
}

// Adjusts a phone of the one type that supports it; refusing a known type is not a
// failure of the run.
bool handle_identification(PortHandle h) {
  step(text::kStepIdentify);
  std::uint32_t id = 0;
  if (WGetHardwareIdentification(h, &id) == 0) {
    fail_popup(text::kNoIdentification);
    return false;
  }
  run_ident(id);
  step(text::kStepIdentified, static_cast<unsigned>(id));
  read_identity_data(h);
  const IdentRange* r = ident_range(id);
  if (r == nullptr) {
    fail_popup(text::kTypeUndefined);
    return false;
  }
  if (r->action == IdentAction::refuse) {
    fail_popup(text::kContrastRefused);
    return true;
  }
  return go_on() && adjust_contrast(h);
}

bool finish(PortHandle h) {
  step(text::kStepSwitchOff);
  if (WMobileOff(h) == 0) {
    fail_popup(text::kCantSwitchOff);
    return false;
  }
  run_switched_off();
  step(text::kStepClose);
  if (WComClose(h) == 0) {
    fail_popup(text::kCantClosePort);
    return false;
  }
  return true;
}

void show_outcome(int colour) {
  rte::set_panel_attr(panelHandle, rte::kAttrBackColour, colour);
}

}  // namespace

int Boot_Mobile(char*) {
  show_outcome(kColourWorking);
  rte::redraw();
  rte::set_value(panelHandle, kBusyLamp, 1);
  rte::redraw();  // the lamp too must show while the run blocks the window

  int port = 0;
  rte::get_value(panelHandle, kComPortControl, &port);
  run_begin(port);
  run_port = RunPort{};
  step(text::kStepOpen, port);
  const PortHandle h = WComOpen(port - 1, kRunBaud);
  run_port.handle = h;
  if (h == KRX_INVALID_HANDLE) {
    for (const std::string& line :
         open_failure_lines(port, current_run().device, last_open_failure()))
      show_line(line.c_str());
    fail_popup(text::kCantOpenPort);
    return clean_up(h);
  }
  if (!go_on() || !reach_service_mode(h) || !wait_for_pings(h) || !handle_identification(h) ||
      !finish(h))
    return clean_up(h);
  return 1;
}

int BootMobile(int, int, int event, void*, int, int) {
  if (event != rte::kEventCommit) return 0;
  cErrorText[0] = '\0';
  char unused[kErrorTextSize] = {};
  if (Boot_Mobile(unused) == 0) {
    show_result(false);
    show_outcome(kColourFailure);
    rte::redraw();
    run_end(false);
    return 0;
  }
  show_result(true);
  show_outcome(kColourSuccess);
  rte::set_value(panelHandle, kBusyLamp, 0);
  rte::redraw();
  run_end(true);
  return 0;
}

}  // namespace krx::app
