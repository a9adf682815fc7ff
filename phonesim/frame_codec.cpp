/*
 * Encodes answer Frames and finds request Frames byte by byte, sliding past bytes that cannot
 * start a valid header.
 */
#include "phonesim/frame_codec.h"

#include <algorithm>

namespace krx::phonesim {

std::vector<std::uint8_t> encode_frame(std::uint8_t service, std::span<const std::uint8_t> data) {
  const auto length = static_cast<std::uint8_t>(std::min(data.size(), kMaxAnswerData));
  std::vector<std::uint8_t> out(kHeaderSize + length);
  out[0] = service;
  out[1] = length;
  out[2] = static_cast<std::uint8_t>(service ^ length);
  std::copy_n(data.begin(), length, out.begin() + kHeaderSize);
  return out;
}

bool FrameParser::header_valid() const {
  const std::uint8_t length = buf_[1];
  return buf_[2] == (buf_[0] ^ length) && length >= kMinRequestData &&
         length <= kMaxRequestData;
}

void FrameParser::slide() {
  std::copy(buf_.begin() + 1, buf_.begin() + held_, buf_.begin());
  --held_;
}

bool FrameParser::push(std::uint8_t b) {
  buf_[held_++] = b;
  // FF 10 01 fails because FF XOR 10 is EF; after the slide 10 01 remain, and a following 11 makes
  // a valid header of length 1.
  if (held_ == kHeaderSize && !header_valid()) {
    slide();
    return false;
  }
  if (held_ < kHeaderSize || held_ < kHeaderSize + buf_[1]) return false;
  // Only the count is cleared: service() and data() still read the bytes left in buf_.
  held_ = 0;
  return true;
}

}  // namespace krx::phonesim
