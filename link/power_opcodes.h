// Opcodes of the power service (link/services.h): the first data byte of its
// requests, echoed by their answers.
#pragma once

#include <cstdint>

namespace krx::link::op::power {

constexpr std::uint8_t kSwitchMobileOff = 0x04;
constexpr std::uint8_t kGetPciInf = 0x10;

}  // namespace krx::link::op::power
