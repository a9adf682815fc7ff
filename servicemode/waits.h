// Fixed waits and read timeouts of the bootstrap exchange, the service-mode entries
// and the DSP loader, in milliseconds.
#pragma once

#include <cstdint>

namespace krx::servicemode::waits {

// The trigger handshake.
constexpr std::uint32_t kAfterIgnitionRaised = 55;
constexpr std::uint32_t kTriggerAnswer = 45;      // read timeout for the loader's answer
constexpr std::uint32_t kAfterWrongAnswer = 45;
constexpr std::uint32_t kAfterUnansweredPass = 550;
// The block acknowledge.
constexpr std::uint32_t kBlockAnswer = 20;        // read timeout, up to kBlockAnswerReads times
// The service-mode entries.
constexpr std::uint32_t kBeforeFastPing = 100;
constexpr std::uint32_t kTdmaFirstByte = 2000;    // one read before the TDMA entry drains
// The DSP loader.
constexpr std::uint32_t kAllocAnswer = 1000;      // port timeout while the allocation is answered
constexpr std::uint32_t kBeforeFree = 100;

}  // namespace krx::servicemode::waits
