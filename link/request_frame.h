// A request Frame of a service: the opcode, then the request's fields, sent as one Frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "krx/krx.h"
#include "link/frame.h"

namespace krx::link {

// Assembles one request's Frame data: the opcode, then little-endian fields and bytes
// in order. A field takes the low-order bytes of its value; wider values are
// truncated, and what does not fit in a sent Frame's 33 data bytes is cut off.
class RequestFrame {
 public:
  RequestFrame(std::uint8_t service, std::uint8_t opcode);
  RequestFrame& u8(std::uint32_t v) { return field(v, 1); }
  RequestFrame& u16(std::uint32_t v) { return field(v, 2); }
  RequestFrame& u32(std::uint32_t v) { return field(v, 4); }
  RequestFrame& bytes(std::span<const std::uint8_t> b);

  std::uint8_t opcode() const { return data_[0]; }
  // The Frame's data so far: the opcode and the fields.
  std::span<const std::uint8_t> data() const { return std::span(data_).first(length_); }
  // WComWrite's result: 1 sent, 0 failed.
  int send(PortHandle h) const;

 private:
  RequestFrame& field(std::uint32_t v, std::size_t width);

  std::uint8_t service_;
  std::array<std::uint8_t, kMaxSentData> data_{};
  std::size_t length_ = 0;
};

}  // namespace krx::link
