// Service-mode entries, switch-on through the bootstrap loader, mode tests, pings,
// QMR switches, switch-off and kill.
#include <array>
#include <cstdint>

#include "krx/krx.h"
#include "link/answer.h"
#include "link/arguments.h"
#include "link/device_opcodes.h"
#include "link/error_code.h"
#include "link/memory_opcodes.h"
#include "link/power_opcodes.h"
#include "link/request_frame.h"
#include "link/services.h"
#include "platform/clock/clock.h"
#include "platform/stop/stop_request.h"
#include "servicemode/bootstrap.h"
#include "servicemode/waits.h"

namespace krx::servicemode {
namespace {

namespace service = link::service;
namespace op = link::op;
using link::Fn;
using link::Msg;

// What the entries do differently once the phone has started.
struct EntryPlan {
  Fn fn;                       // function index of the entry's ErrorCodes
  std::uint32_t first_read_ms; // one read before draining (0: none)
  int drain_limit;             // bytes drained at most with the boot-only flag
  int dsp_attempts;            // loads of the VP0 image before giving up
};

constexpr EntryPlan kServiceModePlan{Fn::WInitServiceMode, 0, 16, 2};
constexpr EntryPlan kFastPlan{Fn::WInitServiceMode, 0, 16, 2};
constexpr EntryPlan kTdmaPlan{Fn::WInitTdmaServiceMode, waits::kTdmaFirstByte, 32, 1};
constexpr EntryPlan kRestartQmrPlan{Fn::WInitServiceMode, 0, 16, 1};

constexpr int kPingCalls = 10;     // WPingMobile calls of one ping
constexpr int kPingAttempts = 3;   // attempts of one WPingMobile
constexpr std::uint8_t kModeAnswerLength = 3;
constexpr std::uint16_t kServiceModeWord = 7;
constexpr std::uint32_t kSecurityProbeEnd = 10;  // bytes 0..9 of phone memory

using link::fail;

// Reads and discards single bytes until one read finds none or `limit` were read.
void drain(PortHandle h, int limit) {
  std::uint8_t b = 0;
  for (int i = 0; i < limit && WComGet(h, &b); ++i) {
  }
}

void drain_start_up_bytes(PortHandle h, const EntryPlan& plan) {
  if (plan.first_read_ms != 0) {
    std::uint8_t b = 0;
    WComGetWithTimeOut(h, &b, plan.first_read_ms);
  }
  drain(h, plan.drain_limit);
}

// The ping answer: the echo and kPingReply.
constexpr link::Expected kPingAnswer = link::Expected::exact(service::kMemory, op::memory::kPing, 2);

// One ping request and its answer.
bool ping_attempt(PortHandle h) {
  link::Answer a;
  return WPing(h) && link::receive_fitting(h, kPingAnswer, a) &&
         a.data[1] == op::memory::kPingReply;
}

// Up to `attempts` pings until one is answered. They follow each other at once: each
// repeats the request before it, so an earlier attempt's late answer is the answer to
// the same request (link/late_answer.h).
bool ping_until_answered(PortHandle h, int attempts) {
  for (int i = 0; i < attempts && !stop::requested(); ++i)
    if (ping_attempt(h)) return true;
  return false;
}

// Ten WPingMobile calls, one after the other: one exchange of their attempts.
bool ping(PortHandle h) { return ping_until_answered(h, kPingCalls * kPingAttempts); }

int load_vp0(PortHandle h, const EntryPlan& plan) {
  for (int i = 0; i < plan.dsp_attempts; ++i)
    if (WBootDSP(h, DSP_VP0_Len, DSP_VP0_Prog)) return 1;
  return fail(plan.fn, Msg::CouldNotBootDsp);
}

// After the start: drain and stop with the boot-only flag, else wait, ping, load the DSP.
int finish_entry(PortHandle h, const EntryPlan& plan, uint32_t boot_only, uint16_t wait_ms) {
  if (boot_only != 0) {
    drain_start_up_bytes(h, plan);
    return stop::requested() ? link::fail_interrupted() : 1;
  }
  if (wait_ms != 0 && !clock::sleep_ms(wait_ms)) return link::fail_interrupted();
  if (!ping(h)) return 0;
  return load_vp0(h, plan);
}

// Bootstrap at 19200 Bd with even parity and back to the speed found at entry with no
// parity; the line is set back before a bootstrap step's ErrorCode is set.
bool boot_at_loader_speed(PortHandle h, const StartBytes& start, Fn fn) {
  uint32_t speed = 0;
  if (!WGetComConfiguration(h, &speed)) return false;
  if (!WComConfigure(h, kLoaderBaud)) return false;
  if (!WComParity(h, kParityEven)) {
    WRestoreCom(h, speed);
    return false;
  }
  if (!WSendTriggerAndWaitForAck(h)) {
    WRestoreCom(h, speed);
    return fail(fn, Msg::CouldNotStartCommunication);
  }
  if (!boot(h, start)) {
    WRestoreCom(h, speed);
    return fail(fn, Msg::CouldNotSendBootString);
  }
  return WRestoreCom(h, speed) == 1;
}

// The fast entry's bootstrap at the current speed: even parity, then no parity.
bool boot_at_current_speed(PortHandle h, const StartBytes& start, Fn fn) {
  if (!WComParity(h, kParityEven)) return false;
  if (!WSendTriggerAndWaitForAck(h)) {
    WComParity(h, kParityNone);
    return fail(fn, Msg::CouldNotStartCommunication);
  }
  if (!boot(h, start)) {
    WComParity(h, kParityNone);
    return fail(fn, Msg::CouldNotSendBootString);
  }
  if (!WComParity(h, kParityNone)) return fail(fn, Msg::CouldNotConfigure);
  return true;
}

int switch_on(PortHandle h, const StartBytes& start) {
  return boot_at_loader_speed(h, start, Fn::WMobileOn);
}

// A one-byte request on the device service, acknowledged by its echo.
int acknowledged(PortHandle h, std::uint8_t opcode) {
  return link::RequestFrame(service::kDevice, opcode).send(h) &&
         link::receive(h, service::kDevice, opcode);
}

}  // namespace
}  // namespace krx::servicemode

using namespace krx;
using namespace krx::servicemode;

extern "C" {

KRX_API int WInitServiceMode(PortHandle h, uint32_t boot_only, uint16_t wait_ms) {
  if (!boot_at_loader_speed(h, kServiceModeStart, kServiceModePlan.fn)) return 0;
  return finish_entry(h, kServiceModePlan, boot_only, wait_ms);
}

KRX_API int WInitTdmaServiceMode(PortHandle h, uint32_t boot_only, uint16_t wait_ms) {
  if (!boot_at_loader_speed(h, kTdmaServiceModeStart, kTdmaPlan.fn)) return 0;
  return finish_entry(h, kTdmaPlan, boot_only, wait_ms);
}

KRX_API int WInitServiceModeFast(PortHandle h, uint32_t boot_only, uint16_t wait_ms) {
  if (!boot_at_current_speed(h, kServiceModeStart, kFastPlan.fn)) return 0;
  if (!clock::sleep_ms(waits::kBeforeFastPing)) return link::fail_interrupted();
  if (!ping(h)) return fail(kFastPlan.fn, link::Msg::CouldNotPing);
  return finish_entry(h, kFastPlan, boot_only, wait_ms);
}

KRX_API int WRestartQMR(PortHandle h, uint32_t boot_only, uint16_t wait_ms) {
  if (!acknowledged(h, op::device::kRestartQmr)) return 0;
  return finish_entry(h, kRestartQmrPlan, boot_only, wait_ms);
}

KRX_API int WMobileOn(PortHandle h) { return switch_on(h, kMobileOnStart); }
KRX_API int WMobileOnTDMA(PortHandle h) { return switch_on(h, kMobileOnTdmaStart); }
KRX_API int WMobOn(PortHandle h) { return switch_on(h, kMobOnStart); }

KRX_API int WPingMobile(PortHandle h) { return ping_until_answered(h, kPingAttempts); }

KRX_API int WPingMobileFast(PortHandle h) { return ping_until_answered(h, 1); }

KRX_API int WTestServiceMode(PortHandle h, uint32_t* result) {
  if (!link::given(result)) return 0;
  link::Answer a;
  // An answer of another length is no mode answer: the call fails when none fits.
  constexpr auto kModeAnswer =
      link::Expected::exact(service::kDevice, op::device::kGetMobileMode, kModeAnswerLength);
  if (!WGetMobileMode(h) || !link::receive_fitting(h, kModeAnswer, a)) return 0;
  *result = a.u16(1) == kServiceModeWord ? 0 : 1;
  return 1;
}

KRX_API int WTestKRXSecurityMode(PortHandle h, uint32_t* result) {
  if (!link::given(result) || !WPingMobile(h)) return 0;
  *result = 1;
  std::array<uint8_t, kSecurityProbeEnd> probe{};
  if (WPeekMemory(h, 0, kSecurityProbeEnd, probe.data())) *result = 0;
  return 1;
}

KRX_API int WMobileOff(PortHandle h) {
  return WSwitchMobileOff(h) &&
         link::receive(h, service::kPower, op::power::kSwitchMobileOff);
}

KRX_API int WKillMobile(PortHandle h) {
  if (!WSendKillMobile(h)) return 0;
  link::receive(h, service::kDevice, op::device::kSendKillMobile);
  return 1;
}

KRX_API int WSwitchFromQMRToNormalMode(PortHandle h) {
  return acknowledged(h, op::device::kQmrToNormal);
}
KRX_API int WSwitchFromQMRToGsmMode(PortHandle h) {
  return acknowledged(h, op::device::kQmrToGsm);
}
KRX_API int WSwitchFromQMRToTdmaMode(PortHandle h) {
  return acknowledged(h, op::device::kQmrToTdma);
}
KRX_API int WSwitchQMR(PortHandle h) { return acknowledged(h, op::device::kSwitchQmr); }

}  // extern "C"
