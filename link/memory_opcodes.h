// Opcodes of the memory service (link/services.h): the first data byte of its
// requests, echoed by their answers.
#pragma once

#include <cstdint>

namespace krx::link::op::memory {

constexpr std::uint8_t kWriteMemoryBlock = 0x01;
constexpr std::uint8_t kReadMemory = 0x02;
constexpr std::uint8_t kPing = 0x14;
constexpr std::uint8_t kWriteMemoryByte = 0x30;
constexpr std::uint8_t kWriteMemoryWord = 0x31;

// The byte after the echo in the answer to a ping.
constexpr std::uint8_t kPingReply = 0xAA;

}  // namespace krx::link::op::memory
