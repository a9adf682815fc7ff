// The phone's own Frame codec: service, length, check = service XOR length, data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace krx::phonesim {

constexpr std::size_t kHeaderSize = 3;
constexpr std::size_t kMinRequestData = 1;
constexpr std::size_t kMaxRequestData = 33;
constexpr std::size_t kMaxAnswerData = 255;  // what a length byte can say

// Header, then data; data beyond kMaxAnswerData bytes is not sent.
std::vector<std::uint8_t> encode_frame(std::uint8_t service, std::span<const std::uint8_t> data);

// Finds request Frames in a byte stream. A header whose check byte is wrong, or
// whose length lies outside 1..kMaxRequestData, is dropped one byte at a time
// until the last three bytes form a valid header.
class FrameParser {
 public:
  // Takes one byte; true when it completed a Frame, which service() and data() hold
  // until the next push.
  bool push(std::uint8_t b);
  void clear() { held_ = 0; }

  std::uint8_t service() const { return buf_[0]; }
  std::span<const std::uint8_t> data() const {
    return std::span(buf_).subspan(kHeaderSize, buf_[1]);
  }

 private:
  bool header_valid() const;
  void slide();

  std::array<std::uint8_t, kHeaderSize + kMaxRequestData> buf_{};
  std::size_t held_ = 0;
};

}  // namespace krx::phonesim
