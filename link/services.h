// The phone's Frame services: the first byte of every Frame names the one it belongs to.
#pragma once

#include <cstdint>

namespace krx::link::service {

constexpr std::uint8_t kMemory = 0x02;  // ping and phone memory
constexpr std::uint8_t kDevice = 0x05;  // display, identification, tests, modes, QMR, kill, DSP
constexpr std::uint8_t kGbs = 0x07;     // the phone's memory allocator
constexpr std::uint8_t kPower = 0x0E;   // switch-off, PCI information
constexpr std::uint8_t kEe = 0x14;      // the EELITE and EEFULL stores

}  // namespace krx::link::service
