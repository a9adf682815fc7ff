// The Frames service mode and the DSP loader send and await: the answer, and the two
// helpers that send a request and wait for its answer.
#pragma once

#include <cstdint>
#include <span>

#include "krx/krx.h"
#include "link/answer.h"
#include "link/services.h"

namespace krx::servicemode {

namespace service = link::service;
namespace op = link::op;

using link::Answer;
using link::receive;

// Sends one Frame; WComWrite's result.
inline int send_frame(PortHandle h, std::uint8_t service, std::span<const std::uint8_t> data) {
  return WComWrite(h, service, static_cast<std::uint8_t>(data.size()), data.data());
}

}  // namespace krx::servicemode
