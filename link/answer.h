// The answer to a request: one received Frame's data, and the wait for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "krx/krx.h"
#include "link/frame.h"
#include "link/little_endian.h"

namespace krx::link {

// An answer Frame's data: data[0] echoes the request's opcode (or, on the EE service,
// may be a status byte instead); length is 1 to 32, or 0 while nothing was received.
struct Answer {
  std::uint8_t length = 0;
  std::array<std::uint8_t, kMaxReceivedData> data{};

  // The little-endian words at data[at]: the caller checked the length first.
  std::uint16_t u16(std::size_t at) const { return le::get_u16(&data[at]); }
  std::uint32_t u32(std::size_t at) const { return le::get_u32(&data[at]); }
};

// Waits, within the port's timeout, for the Frame of `service` that echoes `opcode`.
inline bool receive(PortHandle h, std::uint8_t service, std::uint8_t opcode, Answer& a) {
  std::uint8_t got_service = 0;
  return WComReceive(h, service, opcode, &got_service, &a.length, a.data.data()) == 1;
}

// The same, for an answer whose bytes are not looked at.
inline bool receive(PortHandle h, std::uint8_t service, std::uint8_t opcode) {
  Answer a;
  return receive(h, service, opcode, a);
}

}  // namespace krx::link
