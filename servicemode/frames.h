// The Frames service mode and the DSP loader send and await: the answer, and the two
// helpers that send a request and wait for its answer.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "krx/krx.h"
#include "link/services.h"

namespace krx::servicemode {

namespace service = link::service;
namespace op = link::op;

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
