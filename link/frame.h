// KRX Frames: service, length, check (service XOR length), then the data bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krx::link {

constexpr std::size_t kHeaderSize = 3;
constexpr std::size_t kMaxReceivedData = 32;  // a received Frame holds 1..32 data bytes
constexpr std::size_t kMaxSentData = 33;      // a sent Frame holds 1..33
constexpr int kResyncByteLimit = 100;         // single bytes read to find a header again

constexpr std::uint8_t check_byte(std::uint8_t service, std::uint8_t length) {
  return static_cast<std::uint8_t>(service ^ length);
}

}  // namespace krx::link
