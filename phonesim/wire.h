// One direction of a serial line: characters follow each other while the line
// is busy, each taking the wire time of the settings it is sent with.
#pragma once

#include <cstdint>
#include <limits>

#include "phonesim/phone.h"

namespace krx::phonesim {

class WireLine {
 public:
  // Sends one character no earlier than `t` with settings `s`; returns the time
  // its last bit is complete at the other end.
  Nanos send(Nanos t, const LineSettings& s);
  // End of the last character on the line.
  Nanos free_at() const { return free_at_; }

 private:
  // End times count from the start of the current run of back-to-back
  // characters, so that rounding to nanoseconds never accumulates.
  LineSettings run_settings_{};
  Nanos run_start_ = 0;
  std::int64_t run_chars_ = 0;
  Nanos free_at_ = std::numeric_limits<Nanos>::min();
};

}  // namespace krx::phonesim
