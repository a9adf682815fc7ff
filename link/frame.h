// KRX Frames: service, length, check (service XOR length), then the data bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krx/krx.h"
#include "platform/clock/clock.h"

namespace krx::link {

constexpr std::size_t kHeaderSize = 3;
constexpr std::size_t kMaxReceivedData = KRX_MAX_RX_DATA;  // a received Frame: 1..32 bytes
constexpr std::size_t kMaxSentData = KRX_MAX_TX_DATA;      // a sent Frame: 1..33
constexpr int kResyncByteLimit = 100;  // single bytes read to find a header again

constexpr std::uint8_t check_byte(std::uint8_t service, std::uint8_t length) {
  return static_cast<std::uint8_t>(service ^ length);
}

// WComRead, and the time at which the Frame's header was complete in *header_at. A
// Frame read here answers nothing yet: the caller says what it was to it
// (link/late_answer.h). No pointer is null.
int read_frame(PortHandle h, std::uint8_t* service, std::uint8_t* length, std::uint8_t* data,
               clock::Nanos* header_at);

}  // namespace krx::link
