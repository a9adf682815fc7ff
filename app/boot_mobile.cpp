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
#include "app/run_log.h"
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

// The port of the run in progress (its number and device are the run record's):
// whether its device went away, and why it did not open.
struct RunPort {
  PortHandle handle = KRX_INVALID_HANDLE;
  std::string gone;          // the line that told the operator the device went away
  std::string open_failure;  // why the port did not open, its lines joined
};
RunPort run_port;

// A line for the operator as the run goes: on stderr in batch mode, in the main
// panel's status line in the window, painted at once.
void show_line(const char* line) {
  rte::progress(line);
  rte::set_ctrl_attr(panelHandle, kStatusLine, rte::kAttrLabelText, line);
  rte::redraw();
}

// Whether the device layer found the port's device gone; the first time, the next
// line says so. From then on the run asks the line nothing more: every call on it
// would only wait out its timeout.
bool line_gone() {
  if (!run_port.gone.empty()) return true;
  if (WComDeviceWentAway(run_port.handle) == 0) return false;
  run_gone();
  char line[512];
  std::snprintf(line, sizeof line, text::kStepGone, current_run().port, current_run().device.c_str());
  run_port.gone = line;
  show_line(line);
  return true;
}

template <typename... Args>
void step(const char* format, Args... args) {
  line_gone();
  char line[128];
  std::snprintf(line, sizeof line, format, args...);
  show_line(line);
}

void fail_popup(const char* text) {
  line_gone();
  run_popup(text);
  rte::popup(text::kErrorTitle, text);
}

// Why the run failed, as the status line, the run log and a station's table say it:
// the popup of its failure (its last: a refused type's popup may come before), after
// the line gone ("line gone" first) or before why the port did not open.
std::string failure_reason() {
  const auto& popups = current_run().popups;
  const std::string failed = popups.empty() ? "" : popups.back();
  if (!run_port.gone.empty())
    return text::kReasonLineGone + run_port.gone + (failed.empty() ? "" : text::kReasonSeparator + failed);
  if (!run_port.open_failure.empty()) return failed + ": " + run_port.open_failure;
  return failed;
}

// The status line once the run is over: the outcome, its reason, and that the run
// was not recorded (`not_recorded`: why).
void show_result(bool success, const std::string& reason, const std::string& not_recorded) {
  std::string line = text::kStatusSuccess;
  if (!success) {
    char failed[1024];
    std::snprintf(failed, sizeof failed, text::kStatusFailure, reason.c_str());
    line = failed;
  }
  if (!not_recorded.empty()) {
    char note[1024];
    std::snprintf(note, sizeof note, text::kStatusNotRecorded, gRunLogPath.c_str(), not_recorded.c_str());
    line += note;
  }
  rte::set_ctrl_attr(panelHandle, kStatusLine, rte::kAttrLabelText, line.c_str());
}

// Every failure ends here: the phone off and the port closed, whatever state they
// are in (both calls fail harmlessly on a port that never opened or is closed;
// the step is only told when there was a port to clean up). A line that is gone
// takes no switch-off: the port is only closed.
int clean_up(PortHandle h) {
  const bool opened = h != KRX_INVALID_HANDLE;
  const bool gone = opened && line_gone();
  if (opened) step(gone ? text::kStepCleanUpGone : text::kStepCleanUp);
  if (!gone) {
    iErrStatus = WMobileOff(h);
    if (iErrStatus != 0) run_switched_off();
  }
  iErrStatus = WComClose(h);
  rte::set_value(panelHandle, kBusyLamp, 0);
  return 0;
}

// A stop asked for (a stop signal, stop_request.h) ends the run here, as a failure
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

// The service mode was not reached: the failure shows as the pings' would.
bool fail_service_mode() {
  fail_popup(text::kNoServiceMode);
  return false;
}

// A phone that does not answer is started through its bootstrap loader; one in
// normal mode must be switched off by the operator first. A line found gone ends
// the run at once.
bool reach_service_mode(PortHandle h) {
  step(text::kStepMode);
  std::uint32_t mode = 0;
  if (WTestServiceMode(h, &mode) == 0) {
    if (line_gone()) return fail_service_mode();
    if (!go_on()) return false;
    step(text::kStepBoot);
    iErrStatus = WInitServiceMode(h, kBootOnly, kNoWait);
    return !line_gone() || fail_service_mode();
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
    if (line_gone()) break;
  }
  return fail_service_mode();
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
         open_failure_lines(port, current_run().device, last_open_failure())) {
      show_line(line.c_str());
      run_port.open_failure += (run_port.open_failure.empty() ? "" : text::kReasonSeparator) + line;
    }
    fail_popup(text::kCantOpenPort);
    return clean_up(h);
  }
  if (!go_on() || !reach_service_mode(h) || !wait_for_pings(h) || !handle_identification(h) ||
      !finish(h))
    return clean_up(h);
  return 1;
}

// The operator learns once per program run that a record could not be written;
// the status line says it after every such run.
void tell_not_recorded(bool first_loss, const std::string& why) {
  if (!first_loss) return;
  char text[1024];
  std::snprintf(text, sizeof text, text::kRunNotRecorded, gRunLogPath.c_str(), why.c_str());
  rte::popup(text::kErrorTitle, text);
}

int BootMobile(int, int, int event, void*, int, int) {
  if (event != rte::kEventCommit) return 0;
  cErrorText[0] = '\0';
  char unused[kErrorTextSize] = {};
  set_run_in_progress(true);
  const bool success = Boot_Mobile(unused) != 0;
  const std::string reason = success ? std::string() : failure_reason();
  const bool lost_before = gRunRecordLost;
  std::string not_recorded;
  run_end(success, reason, &not_recorded);
  set_run_in_progress(false);
  show_result(success, reason, not_recorded);
  show_outcome(success ? kColourSuccess : kColourFailure);
  if (success) rte::set_value(panelHandle, kBusyLamp, 0);
  rte::redraw();
  if (!not_recorded.empty()) tell_not_recorded(!lost_before, not_recorded);
  // A stop signal ends the window once the run is over (stop_request.h).
  if (const int code = stop_exit_code(); code != 0) rte::quit_event_loop(code);
  return 0;
}

}  // namespace krx::app
