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

// What a writer knows of its output queue without asking the driver: an upper
// bound of the characters still waiting, from the count last seen, the characters
// written since and one character leaving per character time (no flow control
// holds the line back). A write that keeps the bound within the FIFO needs no
// question to the driver.
class TxQueueBound {
 public:
  // Nothing known (after open or a change of the line): every write asks the driver.
  void forget() { known_ = false; }
  // The driver said `queued` characters wait at `now`, each leaving after `char_time`.
  void seen(clock::Nanos now, std::size_t queued, clock::Nanos char_time) {
    known_ = true;
    at_ = now;
    queued_ = queued;
    char_time_ = char_time;
  }
  // Counts in `chars` written by `now` and returns true when at most kTxFifoChars can
  // be waiting; false (and nothing counted) when the driver must be asked.
  bool add_if_fits(clock::Nanos now, std::size_t chars) {
    if (!known_) return false;
    const std::size_t bound = waiting_at(now) + chars;
    if (bound > kTxFifoChars) return false;
    at_ = now;
    queued_ = bound;
    return true;
  }

 private:
  std::size_t waiting_at(clock::Nanos now) const {
    if (char_time_ <= 0 || now <= at_) return queued_;
    const auto gone = static_cast<std::uint64_t>((now - at_) / char_time_);
    return gone >= queued_ ? 0 : queued_ - static_cast<std::size_t>(gone);
  }

  bool known_ = false;
  clock::Nanos at_ = 0;
  std::size_t queued_ = 0;
  clock::Nanos char_time_ = 0;  // 0: no rate known, nothing counted as gone
};

}  // namespace krx::serial
