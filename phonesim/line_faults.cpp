#include "phonesim/line_faults.h"

namespace krx::phonesim {

namespace {

std::uint8_t flip_one_bit(LineFaults& f, std::uint8_t b) {
  return static_cast<std::uint8_t>(b ^ (1u << (f.next() % 8)));
}

}  // namespace

ByteFate line_to_pc(LineFaults& f, std::uint8_t b) {
  ByteFate fate;
  const LineFaultRates& r = f.to_pc;
  if (f.chance(r.stall) && f.max_stall > 0)
    fate.stall = static_cast<clock::Nanos>(f.next() % static_cast<std::uint64_t>(f.max_stall));
  if (f.chance(r.noise)) {
    const std::size_t n = 1 + f.next() % kMaxNoiseBurst;
    for (std::size_t i = 0; i < n; ++i) fate.values[fate.count++] = static_cast<std::uint8_t>(f.next());
  }
  // The noise is already in `values`, so a lost byte still delivers its burst.
  if (f.chance(r.drop)) return fate;
  if (f.chance(r.corrupt)) b = flip_one_bit(f, b);
  fate.values[fate.count++] = b;
  if (f.chance(r.duplicate)) fate.values[fate.count++] = b;
  return fate;
}

bool line_to_phone(LineFaults& f, bool& unplugged, std::uint8_t& b) {
  if (unplugged) return false;
  if (f.unplug_after >= 0 && f.fed >= f.unplug_after) {
    unplugged = true;
    return false;
  }
  // Counted before the drop, so lost bytes bring the unplugging nearer too.
  ++f.fed;
  if (f.chance(f.to_phone.drop)) return false;
  if (f.chance(f.to_phone.corrupt)) b = flip_one_bit(f, b);
  return true;
}

}  // namespace krx::phonesim
