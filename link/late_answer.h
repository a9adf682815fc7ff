// Answers carry no sequence number, so an answer that comes after its exchange gave up
// waiting could be taken for the answer to whatever is asked next. Each port keeps the
// attempts it has sent whose answers were not read yet (outstanding), and the
// lateness it has seen:
//
// - Every request written is an attempt. A Frame read on the port answers the oldest
//   outstanding attempt it can answer: one of the same service and opcode, or, on the
//   EE service, any EE attempt for a status answer (it names no opcode).
// - A request goes out only once no outstanding attempt whose answer could be taken
//   for its own can still be answered: one of the same service and opcode, or any EE
//   attempt before an EE request. Until then the port reads and drops what arrives.
//   An attempt can be answered until its window ends, counted from its send: the
//   longer of kLateFactor port timeouts and half as long again as the largest
//   lateness the port has seen, never more than kMaxLateMs.
// - A repeat of the last request written, while every outstanding attempt of its kind
//   carries the same bytes, goes out at once: any of their answers is its answer.
// - On a line paced by its speed (serial::Device::paced): an answer whose header was
//   complete before the request and a header could have crossed the line cannot be its
//   answer (a copy sent right behind another answer), and a Frame the same as the one
//   before it, right behind it, is a copy: it answers nothing (a queued answer to a
//   repeat looks alike and then waits out its window). Elsewhere (a pseudo terminal, a
//   USB modem, a network server) answers may come at any speed, and copies are taken
//   as answers.
//
// An exchange that is answered in time leaves nothing outstanding, so a phone that
// answers every request pays no wait for any of this.
#pragma once

#include <cstdint>
#include <span>

#include "krx/krx.h"
#include "platform/clock/clock.h"

namespace krx::link {

constexpr std::uint32_t kLateFactor = KRX_LATE_ANSWER_TIMEOUTS;
constexpr std::uint32_t kMaxLateMs = KRX_LATE_ANSWER_MAX_MS;

// What a Frame read was to the exchange that read it.
enum class Taken : std::uint8_t {
  as_answer,  // the exchange took it: it may answer the attempt being waited for
  dropped,    // not the exchange's answer: it answers an earlier attempt, if any
};

// WComWrite, before a request goes out: reads and drops what arrives until no
// outstanding attempt of the request's kind can still be answered (see above). False
// when a stop ended the wait: the attempts stay noted, for the next request.
bool settle_before_request(PortHandle h, std::uint8_t service, std::span<const std::uint8_t> data);

// WComWrite, once the request went out; its write began at `sent`.
void note_request(PortHandle h, std::uint8_t service, std::span<const std::uint8_t> data,
                  clock::Nanos sent);

// read_frame: a Frame was read on `h`, its header complete at `header_at`, its last
// byte now.
void note_frame_read(PortHandle h, std::uint8_t service, std::span<const std::uint8_t> data,
                     clock::Nanos header_at);

// The Frame last read on `h`, of `service` and first data byte `first`, was taken or
// dropped by the exchange that read it.
void note_frame(PortHandle h, std::uint8_t service, std::uint8_t first, Taken how);

// The attempt being waited for said "not yet" (an EE pending answer): its window
// starts again now.
void note_alive(PortHandle h);

// False when the Frame last read on `h`, whose header was complete at `header_at`,
// cannot be the answer to the last request written (too early, and no earlier
// attempt of the same bytes may have sent it; or a copy).
bool may_be_answer(PortHandle h, std::uint8_t service, std::uint8_t first, clock::Nanos header_at);

// The window, in milliseconds, of an attempt sent now on `h` (0 for a port not open).
std::uint32_t late_window_ms(PortHandle h);

// Attempts on `h` whose answers were not read and are not forgotten yet (for tests).
int outstanding_attempts(PortHandle h);

}  // namespace krx::link
