// The request catalogue: every one-Frame request of the command set by name, with
// its fixed service and opcode, and its request Frame and answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "krx/krx.h"
#include "link/answer.h"
#include "link/device_opcodes.h"
#include "link/memory_opcodes.h"
#include "link/power_opcodes.h"
#include "link/request_frame.h"
#include "link/services.h"

namespace krx::commands {

enum class Request : std::uint8_t {
  Ping, ReadMemory, WriteMemoryByte, WriteMemoryWord, WriteMemoryBlock,
  GetDispBuffAdr, DispUpdate, GetL1Trace, DisplayState, RedirectDisp, RestoreDisp,
  SetContrast, ToneOn, ToneOff, DispType, SendKillMobile, ReadSensors, SetEnvTemp,
  GetDispColorAdr, GetPseudoRegAddress, GetHardwareIdent, GetHardwareInf, GetHardwareDat,
  GetMobileMode, SwitchOffDisp, ToneOV, SendTestVibra, ClickVorlanKey, SendCpuSpeedCommand,
  EnablePciSapi, DisablePciSapi, GenerateDispPattern, SwitchMobileOff, GetPciInf,
};

struct RequestCode {
  Request request;
  std::uint8_t service;
  std::uint8_t opcode;
};

namespace service = link::service;
namespace op = link::op;

// One row per request, in the order of the enum.
constexpr std::array kRequestCodes{
    RequestCode{Request::Ping, service::kMemory, op::memory::kPing},
    RequestCode{Request::ReadMemory, service::kMemory, op::memory::kReadMemory},
    RequestCode{Request::WriteMemoryByte, service::kMemory, op::memory::kWriteMemoryByte},
    RequestCode{Request::WriteMemoryWord, service::kMemory, op::memory::kWriteMemoryWord},
    RequestCode{Request::WriteMemoryBlock, service::kMemory, op::memory::kWriteMemoryBlock},
    RequestCode{Request::GetDispBuffAdr, service::kDevice, op::device::kGetDispBuffAdr},
    RequestCode{Request::DispUpdate, service::kDevice, op::device::kDispUpdate},
    RequestCode{Request::GetL1Trace, service::kDevice, op::device::kGetL1Trace},
    RequestCode{Request::DisplayState, service::kDevice, op::device::kDisplayState},
    RequestCode{Request::RedirectDisp, service::kDevice, op::device::kRedirectDisp},
    RequestCode{Request::RestoreDisp, service::kDevice, op::device::kRestoreDisp},
    RequestCode{Request::SetContrast, service::kDevice, op::device::kSetContrast},
    RequestCode{Request::ToneOn, service::kDevice, op::device::kToneOn},
    RequestCode{Request::ToneOff, service::kDevice, op::device::kToneOff},
    RequestCode{Request::DispType, service::kDevice, op::device::kDispType},
    RequestCode{Request::SendKillMobile, service::kDevice, op::device::kSendKillMobile},
    RequestCode{Request::ReadSensors, service::kDevice, op::device::kReadSensors},
    RequestCode{Request::SetEnvTemp, service::kDevice, op::device::kSetEnvTemp},
    RequestCode{Request::GetDispColorAdr, service::kDevice, op::device::kGetDispColorAdr},
    RequestCode{Request::GetPseudoRegAddress, service::kDevice, op::device::kGetPseudoRegAddress},
    RequestCode{Request::GetHardwareIdent, service::kDevice, op::device::kGetHardwareIdent},
    RequestCode{Request::GetHardwareInf, service::kDevice, op::device::kGetHardwareInf},
    RequestCode{Request::GetHardwareDat, service::kDevice, op::device::kGetHardwareDat},
    RequestCode{Request::GetMobileMode, service::kDevice, op::device::kGetMobileMode},
    RequestCode{Request::SwitchOffDisp, service::kDevice, op::device::kSwitchOffDisp},
    RequestCode{Request::ToneOV, service::kDevice, op::device::kToneOV},
    RequestCode{Request::SendTestVibra, service::kDevice, op::device::kSendTestVibra},
    RequestCode{Request::ClickVorlanKey, service::kDevice, op::device::kClickVorlanKey},
    RequestCode{Request::SendCpuSpeedCommand, service::kDevice, op::device::kSendCpuSpeedCommand},
    RequestCode{Request::EnablePciSapi, service::kDevice, op::device::kEnablePciSapi},
    RequestCode{Request::DisablePciSapi, service::kDevice, op::device::kDisablePciSapi},
    RequestCode{Request::GenerateDispPattern, service::kDevice, op::device::kGenerateDispPattern},
    RequestCode{Request::SwitchMobileOff, service::kPower, op::power::kSwitchMobileOff},
    RequestCode{Request::GetPciInf, service::kPower, op::power::kGetPciInf},
};

constexpr bool rows_follow_the_enum() {
  for (std::size_t i = 0; i < kRequestCodes.size(); ++i)
    if (static_cast<std::size_t>(kRequestCodes[i].request) != i) return false;
  return true;
}
static_assert(rows_follow_the_enum());

constexpr const RequestCode& code_of(Request r) {
  return kRequestCodes[static_cast<std::size_t>(r)];
}

// Bounds of the two counts a request carries.
constexpr std::uint16_t kMaxReadCount = 31;   // answer: opcode + 31 bytes = 32
constexpr std::uint16_t kMaxWriteCount = 25;  // request: 7 + 25 bytes = 32

using link::Answer;
using link::RequestFrame;

// The request Frame of `r`, its fields still to come.
inline RequestFrame request_frame(Request r) {
  return RequestFrame(code_of(r).service, code_of(r).opcode);
}

using link::Expected;
using link::Received;

// The answer of `r` with `min` to `max` data bytes, the echo included.
constexpr Expected answer_of(Request r, std::uint8_t min = 1,
                             std::uint8_t max = link::kMaxReceivedData) {
  return {code_of(r).service, code_of(r).opcode, min, max};
}

// Waits, within the port's timeout, for the answer of `r`'s service and opcode, of
// any length.
inline bool receive_answer(PortHandle h, Request r, Answer& a) {
  return link::receive_fitting(h, answer_of(r), a);
}

}  // namespace krx::commands
