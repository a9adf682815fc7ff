// The answer to a request: one received Frame's data, what it must look like to be the
// answer to the request just sent, and the wait for it.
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

// What the answer to the request just sent looks like. A Frame of its service and
// opcode whose length or echoed field does not fit is the answer to another request
// (a late one): it is dropped and the wait goes on.
struct Expected {
  std::uint8_t service;
  std::uint8_t opcode;
  std::uint8_t min_length = 1;                 // data bytes, the echo included
  std::uint8_t max_length = kMaxReceivedData;
  std::uint8_t refusal_length = 0;  // a length outside them that is this request's refusal
  std::uint8_t echo_at = 0;         // data[echo_at] repeats a field of the request (0: none)
  int echo = 0;                     // that field, compared as a whole (300 fits no byte)

  // Exactly `n` data bytes.
  static constexpr Expected exact(std::uint8_t service, std::uint8_t opcode, std::uint8_t n) {
    return {service, opcode, n, n};
  }
  bool fits(const Answer& a) const;
};

enum class Received : std::uint8_t {
  answer,  // the answer: in the Answer
  misfit,  // none; the Answer holds the last Frame of the service and opcode that did not fit
  none,    // no Frame of the service and opcode
};

// Waits, within the port's timeout and in the steps of WComReceive, for the answer to
// the request just sent. Frames too early to be its answer, of another service or
// opcode, or that do not fit, are dropped; each is the late answer of an earlier
// request (link/late_answer.h).
Received receive(PortHandle h, const Expected& e, Answer& a);

// The answer of `service` that echoes `opcode`, of any length.
inline bool receive(PortHandle h, std::uint8_t service, std::uint8_t opcode, Answer& a) {
  return receive(h, Expected{service, opcode}, a) == Received::answer;
}
inline bool receive(PortHandle h, std::uint8_t service, std::uint8_t opcode) {
  Answer a;
  return receive(h, service, opcode, a);
}
// The answer that fits `e`.
inline bool receive_fitting(PortHandle h, const Expected& e, Answer& a) {
  return receive(h, e, a) == Received::answer;
}

}  // namespace krx::link
