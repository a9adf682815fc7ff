#include "phonesim/wire.h"

#include <algorithm>

namespace krx::phonesim {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Stop bits in half bits, indexed by serial::StopBits.
constexpr std::int64_t kStopHalfBits[] = {2, 3, 4};

// Length of one character in half bits: start, data, parity, stop.
std::int64_t half_bits(const LineSettings& s) {
  const std::int64_t parity_bits = s.parity == serial::Parity::none ? 0 : 1;
  const auto stop_index = std::min<std::size_t>(static_cast<std::size_t>(s.stop_bits), 2);
  return 2 * (1 + s.data_bits + parity_bits) + kStopHalfBits[stop_index];
}

// Time from the start of a run to the end of its n-th character: half_bits * n
// seconds / (2 * baud), exact in 64-bit arithmetic (no 128-bit integers in 32-bit
// builds). With d = 2 * baud, n = q1 * d + r1 and half_bits * r1 = q2 * d + r2,
// the time is half_bits * q1 s + q2 s + r2 s / d, where r2 * 10^9 < d * 10^9 fits.
Nanos run_time(const LineSettings& s, std::int64_t n) {
  const std::int64_t d = 2 * static_cast<std::int64_t>(std::max<std::uint32_t>(s.baud, 1));
  const std::int64_t hb = half_bits(s);
  const std::int64_t q1 = n / d, r1 = n % d;
  const std::int64_t q2 = hb * r1 / d, r2 = hb * r1 % d;
  return static_cast<Nanos>((hb * q1 + q2) * kNanosPerSecond + r2 * kNanosPerSecond / d);
}

std::uint8_t data_mask(const LineSettings& s) {
  const int bits = std::clamp<int>(s.data_bits, 1, 8);
  return static_cast<std::uint8_t>((1u << bits) - 1u);
}

}  // namespace

Nanos byte_time(const LineSettings& s) { return run_time(s, 1); }

// A receiver whose settings differ from the sender's never reads the character
// right: it gets the data bits inverted, cut to its own data width. Real UARTs
// garble in data-dependent ways; a fixed rule keeps the model deterministic and
// makes sure a wrong setting always shows.
std::uint8_t garble(std::uint8_t value, const LineSettings& sent, const LineSettings& read) {
  if (sent == read) return value;
  return static_cast<std::uint8_t>(~value & data_mask(read));
}

Nanos WireLine::send(Nanos t, const LineSettings& s) {
  if (t >= free_at_ || !(s == run_settings_)) {
    run_start_ = std::max(t, free_at_);
    run_chars_ = 0;
    run_settings_ = s;
  }
  ++run_chars_;
  free_at_ = run_start_ + run_time(s, run_chars_);
  return free_at_;
}

}  // namespace krx::phonesim
