// Opcodes of the EE service (link/services.h): the first data byte of its requests,
// echoed by their answers.
#pragma once

#include <cstdint>

namespace krx::link::op::ee {

// Opcodes of the EELITE store; an EEFULL opcode is the EELITE one plus kEefullOffset.
constexpr std::uint8_t kGenerateEmpty = 0x01;
constexpr std::uint8_t kWriteData = 0x02;
constexpr std::uint8_t kClose = 0x03;
constexpr std::uint8_t kReadData = 0x04;
constexpr std::uint8_t kVersionAndSize = 0x05;
constexpr std::uint8_t kMaxBlockId = 0x06;
constexpr std::uint8_t kDelete = 0x07;
constexpr std::uint8_t kSpaceInfo = 0x08;
constexpr std::uint8_t kErase = 0x09;
constexpr std::uint8_t kEefullOffset = 0x10;
// Requests with one opcode each.
constexpr std::uint8_t kWriteInPlace = 0x1A;      // EEFULL only
constexpr std::uint8_t kGarbageCollection = 0x1B;  // EEFULL only
constexpr std::uint8_t kInvalidate = 0x51;         // both stores

// True for the opcode of some EE request: as an answer's first byte, the echo of that
// request and no status byte.
constexpr bool is_opcode(std::uint8_t b) {
  const bool eelite = b >= kGenerateEmpty && b <= kErase;
  const bool eefull = b >= kGenerateEmpty + kEefullOffset && b <= kGarbageCollection;
  return eelite || eefull || b == kInvalidate;
}

}  // namespace krx::link::op::ee
