// The library's one codec of the numbers in Frame data: words of 16 and 32 bits,
// low byte first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krx::link::le {

constexpr std::uint16_t get_u16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

constexpr std::uint32_t get_u32(const std::uint8_t* at) {
  return std::uint32_t{get_u16(at)} | (std::uint32_t{get_u16(at + 2)} << 16);
}

// The low `width` bytes of `v` (at most 4), low byte first.
constexpr void put(std::uint8_t* at, std::uint32_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr void put_u16(std::uint8_t* at, std::uint16_t v) { put(at, v, 2); }

}  // namespace krx::link::le
