// The request builders: each sends one request Frame and leaves the answer to the caller.
#include "commands/request_catalogue.h"

#include <algorithm>

#include "link/arguments.h"

namespace krx::commands {
namespace {

// The cut to 16 bits comes before the comparison, so the result lies in 0..max for every int. With
// max 31, a count of 40 gives 31, -1 becomes 65535 and gives 31, and 65536 becomes 0.
std::uint16_t bounded(int count, std::uint16_t max) {
  return std::min(static_cast<std::uint16_t>(count), max);
}

int send(PortHandle h, Request r) { return request_frame(r).send(h); }
int send_u8(PortHandle h, Request r, int v) {
  return request_frame(r).u8(static_cast<std::uint32_t>(v)).send(h);
}
int send_u16(PortHandle h, Request r, int v) {
  return request_frame(r).u16(static_cast<std::uint32_t>(v)).send(h);
}

}  // namespace
}  // namespace krx::commands

using namespace krx::commands;

extern "C" {

// A result of 1 means that the request was sent, not that the phone replied. The reply is fetched
// with receive_answer, and this holds for the other builders here too.
KRX_API int WPing(PortHandle h) { return send(h, Request::Ping); }

KRX_API int WReadMemory(PortHandle h, uint32_t address, int count) {
  return request_frame(Request::ReadMemory)
      .u32(address)
      .u16(bounded(count, kMaxReadCount))
      .send(h);
}

KRX_API int WAWriteMemoryByte(PortHandle h, uint32_t address, int value) {
  return request_frame(Request::WriteMemoryByte)
      .u32(address)
      .u8(static_cast<uint32_t>(value))
      .send(h);
}

KRX_API int WAWriteMemoryWord(PortHandle h, uint32_t address, int value) {
  return request_frame(Request::WriteMemoryWord)
      .u32(address)
      .u16(static_cast<uint32_t>(value))
      .send(h);
}

KRX_API int WAWriteMemoryBlock(PortHandle h, uint32_t address, int count, const uint8_t* bytes) {
  const uint16_t n = bounded(count, kMaxWriteCount);
  if (!krx::link::given_for(n, bytes)) return 0;
  RequestFrame f = request_frame(Request::WriteMemoryBlock);
  f.u32(address).u16(n);
  if (n > 0) f.bytes({bytes, n});
  return f.send(h);
}

KRX_API int WGetDispBuffAdr(PortHandle h) { return send(h, Request::GetDispBuffAdr); }

KRX_API int WDispUpdate(PortHandle h, int x, int y, int width, int height) {
  return request_frame(Request::DispUpdate)
      .u16(static_cast<uint32_t>(x))
      .u16(static_cast<uint32_t>(y))
      .u16(static_cast<uint32_t>(width))
      .u16(static_cast<uint32_t>(height))
      .send(h);
}

// Has the same service and opcode as WDisplayState. The requests differ only in the state byte
// that follows there, and receive_answer waits for the same codes for both.
KRX_API int WGetL1Trace(PortHandle h) { return send(h, Request::GetL1Trace); }
KRX_API int WDisplayState(PortHandle h, int state) {
  return send_u8(h, Request::DisplayState, state);
}
KRX_API int WRedirectDisp(PortHandle h) { return send(h, Request::RedirectDisp); }
KRX_API int WRestoreDisp(PortHandle h) { return send(h, Request::RestoreDisp); }
KRX_API int WSetContrast(PortHandle h, int contrast) {
  return send_u8(h, Request::SetContrast, contrast);
}

KRX_API int WToneOn(PortHandle h, int first, int second, int third) {
  return request_frame(Request::ToneOn)
      .u16(static_cast<uint32_t>(first))
      .u16(static_cast<uint32_t>(second))
      .u8(static_cast<uint32_t>(third))
      .send(h);
}

KRX_API int WToneOff(PortHandle h) { return send(h, Request::ToneOff); }
KRX_API int WDispType(PortHandle h) { return send(h, Request::DispType); }
KRX_API int WSendKillMobile(PortHandle h) { return send(h, Request::SendKillMobile); }
KRX_API int WReadSensors(PortHandle h) { return send(h, Request::ReadSensors); }
KRX_API int WSetEnvTemp(PortHandle h, int temperature) {
  return send_u16(h, Request::SetEnvTemp, temperature);
}
KRX_API int WGetDispColorAdr(PortHandle h) { return send(h, Request::GetDispColorAdr); }
KRX_API int WGetPseudoRegAddress(PortHandle h) { return send(h, Request::GetPseudoRegAddress); }
KRX_API int WGetHardwareIdent(PortHandle h) { return send(h, Request::GetHardwareIdent); }
KRX_API int WGetHardwareInf(PortHandle h, int selector) {
  return send_u8(h, Request::GetHardwareInf, selector);
}
KRX_API int WGetHardwareDat(PortHandle h, int selector) {
  return send_u8(h, Request::GetHardwareDat, selector);
}
KRX_API int WGetMobileMode(PortHandle h) { return send(h, Request::GetMobileMode); }
KRX_API int WSwitchOffDisp(PortHandle h) { return send(h, Request::SwitchOffDisp); }

KRX_API int WToneOV(PortHandle h, int first, int second) {
  return request_frame(Request::ToneOV)
      .u16(static_cast<uint32_t>(first))
      .u8(static_cast<uint32_t>(second))
      .send(h);
}

KRX_API int WSendTestVibra(PortHandle h, int value) {
  return send_u8(h, Request::SendTestVibra, value);
}

// Key byte: the mode's two low bits in bits 6..5, OR-ed with the unmasked key.
KRX_API int WClickVorlanKey(PortHandle h, int mode, int key, int third) {
  const auto key_byte = static_cast<uint32_t>(((mode & 3) << 5) | key);
  return request_frame(Request::ClickVorlanKey)
      .u8(key_byte)
      .u8(static_cast<uint32_t>(third))
      .send(h);
}

KRX_API int WSendCpuSpeedCommand(PortHandle h, int speed) {
  return send_u8(h, Request::SendCpuSpeedCommand, speed);
}
KRX_API int WEnablePciSapi(PortHandle h) { return send(h, Request::EnablePciSapi); }
KRX_API int WDisablePciSapi(PortHandle h) { return send(h, Request::DisablePciSapi); }
KRX_API int WGenerateDispPattern(PortHandle h, int pattern) {
  return send_u8(h, Request::GenerateDispPattern, pattern);
}
// This request and WGetPciInf go out under kServicePower, not under the device service of the
// requests above.
KRX_API int WSwitchMobileOff(PortHandle h) { return send(h, Request::SwitchMobileOff); }
KRX_API int WGetPciInf(PortHandle h, int value) { return send_u8(h, Request::GetPciInf, value); }

}  // extern "C"
