// How long characters take on a line, and how long a synchronous write to a UART
// with a transmit FIFO waits: until no more than the FIFO's characters remain.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/clock/clock.h"
#include "platform/serial/device.h"

namespace krx::serial {

// A synchronous write returns once no more than this many characters wait to go out.
constexpr std::size_t kTxFifoChars = 16;

// Start bit, data bits, parity bit and stop bits (1.5 counted as 2) at the baud rate.
constexpr clock::Nanos character_time(const LineSettings& s) {
  const int bits = 1 + s.data_bits + (s.parity == Parity::none ? 0 : 1) +
                   (s.stop_bits == StopBits::one ? 1 : 2);
  return s.baud == 0 ? 0 : bits * 1'000'000'000LL / s.baud;
}

// The transmitter of a line whose bytes leave at the line's rate: when a write
// handed over at `now` returns, and when the line is free again.
struct TxPacer {
  clock::Nanos free_at = 0;

  clock::Nanos write_returns_at(clock::Nanos now, std::size_t chars, const LineSettings& s) {
    const clock::Nanos t = character_time(s);
    free_at = std::max(free_at, now) + static_cast<clock::Nanos>(chars) * t;
    return std::max(now, free_at - static_cast<clock::Nanos>(kTxFifoChars) * t);
  }

  // How many characters a write handed over at `now` may hold and still return by
  // `deadline`: what a UART sends before its write timeout ends.
  std::size_t chars_by(clock::Nanos now, clock::Nanos deadline, const LineSettings& s) const {
    const clock::Nanos t = character_time(s);
    if (t == 0) return SIZE_MAX;
    const clock::Nanos room =
        deadline + static_cast<clock::Nanos>(kTxFifoChars) * t - std::max(free_at, now);
    return room < 0 ? 0 : static_cast<std::size_t>(room / t);
  }
};

}  // namespace krx::serial
