#include "link/request_frame.h"

#include <algorithm>

#include "link/little_endian.h"

namespace krx::link {

RequestFrame::RequestFrame(std::uint8_t service, std::uint8_t opcode) : service_(service) {
  data_[length_++] = opcode;
}

RequestFrame& RequestFrame::field(std::uint32_t v, std::size_t width) {
  const std::size_t n = std::min(width, data_.size() - length_);
  le::put(data_.data() + length_, v, n);
  length_ += n;
  return *this;
}

RequestFrame& RequestFrame::bytes(std::span<const std::uint8_t> b) {
  const std::size_t n = std::min(b.size(), data_.size() - length_);
  std::copy_n(b.begin(), n, data_.begin() + static_cast<std::ptrdiff_t>(length_));
  length_ += n;
  return *this;
}

int RequestFrame::send(PortHandle h) const {
  return WComWrite(h, service_, static_cast<std::uint8_t>(length_), data_.data());
}

}  // namespace krx::link
