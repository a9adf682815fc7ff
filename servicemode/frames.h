// The Frames service mode and the DSP loader send and await: services, opcodes, and
// the two helpers that send a request and wait for its answer.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "krx/krx.h"
#include "link/services.h"

namespace krx::servicemode {

namespace service = link::service;

// Opcodes of the requests that service mode builds itself, and of the answers it awaits.
namespace op {
constexpr std::uint8_t kPing = 0x14;
constexpr std::uint8_t kMobileMode = 0x3F;
constexpr std::uint8_t kKill = 0x15;
constexpr std::uint8_t kSwitchOff = 0x04;
constexpr std::uint8_t kQmrToNormal = 0x3D;
constexpr std::uint8_t kQmrToGsm = 0x65;
constexpr std::uint8_t kQmrToTdma = 0x66;
constexpr std::uint8_t kSwitchQmr = 0x67;
constexpr std::uint8_t kRestartQmr = 0x68;
constexpr std::uint8_t kDspBoot = 0x13;
constexpr std::uint8_t kDspCommand = 0x30;
constexpr std::uint8_t kDspPrepareToBoot = 0x22;
constexpr std::uint8_t kActivateTiming = 0x45;
constexpr std::uint8_t kDspFirmwareVersion = 0x53;
constexpr std::uint8_t kGbsAlloc = 0x01;
constexpr std::uint8_t kGbsFree = 0x02;
constexpr std::uint8_t kGbsRedirect = 0x28;
}  // namespace op

constexpr std::uint8_t kPingReply = 0xAA;

// An answer Frame's data: data[0] echoes the opcode; length is 1 to 32.
struct Answer {
  std::uint8_t length = 0;
  std::array<std::uint8_t, KRX_MAX_RX_DATA> data{};
};

// Sends one Frame; WComWrite's result.
inline int send_frame(PortHandle h, std::uint8_t service, std::span<const std::uint8_t> data) {
  return WComWrite(h, service, static_cast<std::uint8_t>(data.size()), data.data());
}

// Waits, within the port's timeout, for the Frame of `service` that echoes `opcode`.
inline bool receive(PortHandle h, std::uint8_t service, std::uint8_t opcode, Answer& a) {
  std::uint8_t got_service = 0;
  return WComReceive(h, service, opcode, &got_service, &a.length, a.data.data()) == 1;
}

inline bool receive(PortHandle h, std::uint8_t service, std::uint8_t opcode) {
  Answer a;
  return receive(h, service, opcode, a);
}

}  // namespace krx::servicemode
