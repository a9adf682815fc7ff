// Fixed waits and timeouts of the serial link, in milliseconds.
#pragma once

#include <cstdint>

namespace krx::link::waits {

constexpr std::uint32_t kDefaultTimeout = 250;  // every port after open
constexpr std::uint32_t kAfterOpen = 100;       // RTS raised, line settling
constexpr std::uint32_t kAfterBaudChange = 2;   // then kAfterBaudSettle
constexpr std::uint32_t kAfterBaudSettle = 100;
constexpr std::uint32_t kAfterParityChange = 10;
constexpr std::uint32_t kReceiveStep = 50;      // one Frame read attempt of WComReceive

}  // namespace krx::link::waits
