// The request catalogue: every one-Frame request of the command set by name, with
// its fixed service and opcode, and the Frame builder the request functions share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "krx/krx.h"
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

// One row per request, in the order of the enum.
constexpr std::array kRequestCodes{
    RequestCode{Request::Ping, service::kMemory, 0x14},
    RequestCode{Request::ReadMemory, service::kMemory, 0x02},
    RequestCode{Request::WriteMemoryByte, service::kMemory, 0x30},
    RequestCode{Request::WriteMemoryWord, service::kMemory, 0x31},
    RequestCode{Request::WriteMemoryBlock, service::kMemory, 0x01},
    RequestCode{Request::GetDispBuffAdr, service::kDevice, 0x07},
    RequestCode{Request::DispUpdate, service::kDevice, 0x08},
    RequestCode{Request::GetL1Trace, service::kDevice, 0x09},
    RequestCode{Request::DisplayState, service::kDevice, 0x09},
    RequestCode{Request::RedirectDisp, service::kDevice, 0x0D},
    RequestCode{Request::RestoreDisp, service::kDevice, 0x0E},
    RequestCode{Request::SetContrast, service::kDevice, 0x10},
    RequestCode{Request::ToneOn, service::kDevice, 0x11},
    RequestCode{Request::ToneOff, service::kDevice, 0x12},
    RequestCode{Request::DispType, service::kDevice, 0x14},
    RequestCode{Request::SendKillMobile, service::kDevice, 0x15},
    RequestCode{Request::ReadSensors, service::kDevice, 0x16},
    RequestCode{Request::SetEnvTemp, service::kDevice, 0x17},
    RequestCode{Request::GetDispColorAdr, service::kDevice, 0x1C},
    RequestCode{Request::GetPseudoRegAddress, service::kDevice, 0x20},
    RequestCode{Request::GetHardwareIdent, service::kDevice, 0x21},
    RequestCode{Request::GetHardwareInf, service::kDevice, 0x24},
    RequestCode{Request::GetHardwareDat, service::kDevice, 0x25},
    RequestCode{Request::GetMobileMode, service::kDevice, 0x3F},
    RequestCode{Request::SwitchOffDisp, service::kDevice, 0x40},
    RequestCode{Request::ToneOV, service::kDevice, 0x41},
    RequestCode{Request::SendTestVibra, service::kDevice, 0x4B},
    RequestCode{Request::ClickVorlanKey, service::kDevice, 0x52},
    RequestCode{Request::SendCpuSpeedCommand, service::kDevice, 0x62},
    RequestCode{Request::EnablePciSapi, service::kDevice, 0x63},
    RequestCode{Request::DisablePciSapi, service::kDevice, 0x64},
    RequestCode{Request::GenerateDispPattern, service::kDevice, 0x78},
    RequestCode{Request::SwitchMobileOff, service::kPower, 0x04},
    RequestCode{Request::GetPciInf, service::kPower, 0x10},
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
