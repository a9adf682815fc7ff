// A seeded generator of the phone's own (splitmix64): small, fast, and every seed (0
// too) gives a full-period sequence, so that a run with faults replays exactly.
#pragma once

#include <cstdint>

namespace krx::phonesim {

struct SeededDraw {
  std::uint64_t state = 0;

  void seed(std::uint64_t s) { state = s; }
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // True with a chance of `per_mille` in a thousand (never for 0).
  bool chance(std::uint32_t per_mille) { return per_mille != 0 && next() % 1000 < per_mille; }
};

}  // namespace krx::phonesim
