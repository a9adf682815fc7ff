// How the virtual phone's servers (pseudo terminal, network) read from a client: no
// faster than the modelled line carries.
#pragma once

#include <algorithm>
#include <cstddef>

#include "phonesim/phone.h"

namespace krx::phonesim {

// A server holds its client back as the line does: it takes from the client no more
// than kLineAhead characters beyond what the line to the phone has carried by now (a
// device server's receive buffer), and nothing while the phone's own answers are more
// than kAnswersAhead behind. The rest waits in the system's buffers, so TCP and the
// pseudo terminal push back on the client, and a flood costs no memory.
constexpr std::size_t kLineAhead = 64;
constexpr Nanos kAnswersAhead = clock::millis(250);

// How many bytes the server may take from the client at `now`, whose line is `pc`.
inline std::size_t line_room(const Phone& phone, Nanos now, const LineSettings& pc) {
  if (phone.output_free_at() > now + kAnswersAhead) return 0;
  const Nanos t = std::max<Nanos>(1, byte_time(pc));
  // Characters still to go, to the nearest: a character time is rounded to whole
  // nanoseconds. The line's end lies long past on a line never used.
  const Nanos in = phone.input_free_at();
  const auto queued = in > now ? static_cast<std::size_t>((in - now + t / 2) / t) : 0;
  return queued >= kLineAhead ? 0 : kLineAhead - queued;
}

// When the server may read again, once line_room() has fallen to 0: when half the
// buffer is free, so that a flood is read in runs of characters, not one by one.
inline Nanos line_room_at(const Phone& phone, Nanos now, const LineSettings& pc) {
  const Nanos t = std::max<Nanos>(1, byte_time(pc));
  Nanos at = now;
  if (const Nanos in = phone.input_free_at(); in > now)
    at = std::max(at, in - static_cast<Nanos>(kLineAhead / 2) * t);
  if (const Nanos out = phone.output_free_at(); out > now + kAnswersAhead)
    at = std::max(at, out - kAnswersAhead);
  return at;
}

// The earlier of two times, -1 standing for none.
inline Nanos earlier(Nanos a, Nanos b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); }

// When a server waiting on its client wakes: when `next` is due (the phone's next byte
// to the client, -1 for none) or, while the line has no `room`, when it has again.
inline Nanos wake_at(Nanos next, std::size_t room, const Phone& phone, Nanos now,
                     const LineSettings& pc) {
  return earlier(next, room == 0 ? line_room_at(phone, now, pc) : -1);
}

// A server serves for long: the phone keeps the last this many entries of each list
// of its record (Phone::set_record_limit).
constexpr std::size_t kServerRecordLimit = 4096;

}  // namespace krx::phonesim
