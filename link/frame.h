// KRX Frames: service, length, check (service XOR length), then the data bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krx/krx.h"

namespace krx::link {

constexpr std::size_t kHeaderSize = 3;
constexpr std::size_t kMaxReceivedData = KRX_MAX_RX_DATA;  // a received Frame: 1..32 bytes
constexpr std::size_t kMaxSentData = KRX_MAX_TX_DATA;      // a sent Frame: 1..33
constexpr int kResyncByteLimit = 100;  // single bytes read to find a header again

constexpr std::uint8_t check_byte(std::uint8_t service, std::uint8_t length) {
  return static_cast<std::uint8_t>(service ^ length);
}

}  // namespace krx::link
