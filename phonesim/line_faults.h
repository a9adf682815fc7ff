// Faults of the line itself: bytes lost, doubled or garbled on the way, bursts of
// noise, stalls, and a cable pulled after a number of bytes. The chances are drawn
// from a seeded generator of the phone's own, so that a run replays exactly.
//
// All chances are zero by default: a phone without line faults draws nothing and
// behaves as before.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "phonesim/seeded_draw.h"
#include "platform/clock/clock.h"

namespace krx::phonesim {

// Chances per byte, in parts per thousand.
struct LineFaultRates {
  std::uint32_t drop = 0;       // the byte is lost
  std::uint32_t duplicate = 0;  // the byte arrives twice
  std::uint32_t corrupt = 0;    // one bit of the byte is flipped
  std::uint32_t noise = 0;      // a burst of random bytes arrives before it (phone to PC)
  std::uint32_t stall = 0;      // the line stops for a while before it (phone to PC)
};

constexpr std::size_t kMaxNoiseBurst = 24;

struct LineFaults {
  LineFaultRates to_pc;     // bytes the phone sends
  LineFaultRates to_phone;  // bytes the PC sends (noise and stalls do not apply)
  clock::Nanos max_stall = clock::millis(400);
  std::int64_t unplug_after = -1;  // bytes from the PC before the cable is pulled; -1: never
  clock::Nanos unplug_at = -1;     // the moment the cable is pulled (what is on the
                                   // wire then is lost); -1: never
  SeededDraw draw;                 // seed() sets it
  std::int64_t fed = 0;            // bytes from the PC that went onto the line

  void seed(std::uint64_t s) { draw.seed(s); }
  std::uint64_t next() { return draw.next(); }
  bool chance(std::uint32_t per_mille) { return draw.chance(per_mille); }
};

// What reaches the PC for one byte the phone sends: `count` values, sent after a
// pause of `stall`.
struct ByteFate {
  std::array<std::uint8_t, kMaxNoiseBurst + 2> values{};
  std::size_t count = 0;
  clock::Nanos stall = 0;

  std::span<const std::uint8_t> bytes() const { return {values.data(), count}; }
};

ByteFate line_to_pc(LineFaults& f, std::uint8_t b);

// A byte from the PC on its way to the phone: false when it is lost (also once the
// cable is pulled, which sets `unplugged`); `b` may come out garbled.
bool line_to_phone(LineFaults& f, bool& unplugged, std::uint8_t& b);

}  // namespace krx::phonesim
