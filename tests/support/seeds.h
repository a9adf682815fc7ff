// The seeds of a randomised suite, from the environment: a range to run, or one seed
// to replay.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

namespace krx::test {

struct Seeds {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};

// `one` names the variable of the one seed to replay, `count` the number of seeds to
// run from 0 (`fallback` when unset).
inline Seeds seeds_from_environment(const char* one, const char* count, std::uint64_t fallback) {
  if (const char* s = std::getenv(one)) return {std::strtoull(s, nullptr, 10), 1};
  Seeds s{0, fallback};
  if (const char* n = std::getenv(count)) s.count = std::strtoull(n, nullptr, 10);
  return s;
}

// "seed S (replay: ONE=S)", for the trace of a failing case.
inline std::string replay_text(const char* one, std::uint64_t seed) {
  return "seed " + std::to_string(seed) + " (replay: " + one + "=" + std::to_string(seed) + ")";
}

}  // namespace krx::test
