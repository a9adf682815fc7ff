// Faults of the phone's answers, whatever their service: answers later than usual by a
// time drawn from a range (a phone busy elsewhere, its answers arriving after the PC
// gave up on them), answers sent twice, answers sent after the next one. The draws
// come from a seeded generator of the area's own, so that a run replays exactly. All
// are off by default.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "phonesim/seeded_draw.h"
#include "platform/clock/clock.h"

namespace krx::phonesim {

struct AnswerFaults {
  // Answers number `late_from` on (counted from 0), `late_count` of them (-1: every
  // one from there), go out later than usual by a time drawn from [late_min, late_max].
  // The line to the PC stays in order: answers after a late one queue up behind it.
  clock::Nanos late_min = 0;
  clock::Nanos late_max = 0;
  std::int64_t late_from = 0;
  std::int64_t late_count = 0;
  std::uint32_t duplicate = 0;  // per mille: each Frame goes out twice, the copy right behind
  // Per mille: an answer is held back, by a time drawn from 0 to `reorder_hold`; when the
  // next answer goes out first, the held one goes right behind it.
  std::uint32_t reorder = 0;
  clock::Nanos reorder_hold = 0;
  SeededDraw draw;

  std::int64_t answers = 0;  // answers so far
  // The Frames (service, data) of an answer held back, and when it goes out unless the
  // next answer comes first.
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> held;
  clock::Nanos held_until = 0;

  void seed(std::uint64_t s) { draw.seed(s); }
  // How much later than usual the next answer goes out; counts it.
  clock::Nanos next_lateness() {
    const std::int64_t n = answers++;
    const bool late = late_count != 0 && n >= late_from && (late_count < 0 || n < late_from + late_count);
    if (!late || late_max <= 0) return 0;
    const clock::Nanos span = late_max - late_min;
    return late_min + up_to(span);
  }
  // A time drawn from 0 to `most`.
  clock::Nanos up_to(clock::Nanos most) {
    return most > 0 ? static_cast<clock::Nanos>(draw.next() % static_cast<std::uint64_t>(most + 1)) : 0;
  }
};

}  // namespace krx::phonesim
