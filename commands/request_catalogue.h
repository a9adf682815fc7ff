// The request catalogue: every one-Frame request of the command set by name, with
// its fixed service and opcode, and the Frame builder the request functions share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "krx/krx.h"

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

constexpr std::uint8_t kServiceMemory = 0x02;  // ping and phone memory
constexpr std::uint8_t kServiceDevice = 0x05;  // display, identification, tests, modes
constexpr std::uint8_t kServicePower = 0x0E;   // switch-off, PCI information

// One row per request, in the order of the enum.
constexpr std::array kRequestCodes{
    RequestCode{Request::Ping, kServiceMemory, 0x14},
    RequestCode{Request::ReadMemory, kServiceMemory, 0x02},
    RequestCode{Request::WriteMemoryByte, kServiceMemory, 0x30},
    RequestCode{Request::WriteMemoryWord, kServiceMemory, 0x31},
    RequestCode{Request::WriteMemoryBlock, kServiceMemory, 0x01},
    RequestCode{Request::GetDispBuffAdr, kServiceDevice, 0x07},
    RequestCode{Request::DispUpdate, kServiceDevice, 0x08},
    RequestCode{Request::GetL1Trace, kServiceDevice, 0x09},
    RequestCode{Request::DisplayState, kServiceDevice, 0x09},
    RequestCode{Request::RedirectDisp, kServiceDevice, 0x0D},
    RequestCode{Request::RestoreDisp, kServiceDevice, 0x0E},
    RequestCode{Request::SetContrast, kServiceDevice, 0x10},
    RequestCode{Request::ToneOn, kServiceDevice, 0x11},
    RequestCode{Request::ToneOff, kServiceDevice, 0x12},
    RequestCode{Request::DispType, kServiceDevice, 0x14},
    RequestCode{Request::SendKillMobile, kServiceDevice, 0x15},
    RequestCode{Request::ReadSensors, kServiceDevice, 0x16},
    RequestCode{Request::SetEnvTemp, kServiceDevice, 0x17},
    RequestCode{Request::GetDispColorAdr, kServiceDevice, 0x1C},
    RequestCode{Request::GetPseudoRegAddress, kServiceDevice, 0x20},
    RequestCode{Request::GetHardwareIdent, kServiceDevice, 0x21},
    RequestCode{Request::GetHardwareInf, kServiceDevice, 0x24},
    RequestCode{Request::GetHardwareDat, kServiceDevice, 0x25},
    RequestCode{Request::GetMobileMode, kServiceDevice, 0x3F},
    RequestCode{Request::SwitchOffDisp, kServiceDevice, 0x40},
    RequestCode{Request::ToneOV, kServiceDevice, 0x41},
    RequestCode{Request::SendTestVibra, kServiceDevice, 0x4B},
    RequestCode{Request::ClickVorlanKey, kServiceDevice, 0x52},
    RequestCode{Request::SendCpuSpeedCommand, kServiceDevice, 0x62},
    RequestCode{Request::EnablePciSapi, kServiceDevice, 0x63},
    RequestCode{Request::DisablePciSapi, kServiceDevice, 0x64},
    RequestCode{Request::GenerateDispPattern, kServiceDevice, 0x78},
    RequestCode{Request::SwitchMobileOff, kServicePower, 0x04},
    RequestCode{Request::GetPciInf, kServicePower, 0x10},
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

// Assembles one request Frame: the opcode, then little-endian fields in order.
// A field takes the low-order bytes of its value; wider values are truncated.
class RequestFrame {
 public:
  explicit RequestFrame(Request r);
  RequestFrame& u8(std::uint32_t v) { return field(v, 1); }
  RequestFrame& u16(std::uint32_t v) { return field(v, 2); }
  RequestFrame& u32(std::uint32_t v) { return field(v, 4); }
  RequestFrame& bytes(std::span<const std::uint8_t> b);
  // WComWrite's result: 1 sent, 0 failed.
  int send(PortHandle h) const;

 private:
  RequestFrame& field(std::uint32_t v, std::size_t width);

  std::uint8_t service_;
  std::array<std::uint8_t, KRX_MAX_RX_DATA> data_{};
  std::size_t length_ = 0;
};

// An answer Frame's data: data[0] echoes the opcode, length is 1 to 32.
struct AnswerFrame {
  std::uint8_t length = 0;
  std::array<std::uint8_t, KRX_MAX_RX_DATA> data{};
};

// Waits, within the port's timeout, for the answer of `r`'s service and opcode.
bool receive_answer(PortHandle h, Request r, AnswerFrame& a);

}  // namespace krx::commands
