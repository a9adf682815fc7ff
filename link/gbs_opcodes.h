// Opcodes of the phone's memory allocator service (link/services.h): the first data
// byte of its requests, echoed by their answers.
#pragma once

#include <cstdint>

namespace krx::link::op::gbs {

constexpr std::uint8_t kAlloc = 0x01;
constexpr std::uint8_t kFree = 0x02;
constexpr std::uint8_t kRedirect = 0x28;

}  // namespace krx::link::op::gbs
