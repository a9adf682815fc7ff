// The wait for the answer to a request: WComReceive, and the stricter wait of the
// library's own exchanges, which takes only an answer that fits the request.
#include "link/answer.h"

#include <cstring>

#include "link/arguments.h"
#include "link/error_code.h"
#include "link/late_answer.h"
#include "link/port_table.h"
#include "link/waits.h"
#include "platform/stop/stop_request.h"

namespace krx::link {
namespace {

// The Frames WComReceive reads: one of kReceiveStep per attempt, as many attempts as
// fit into the port's timeout and at least one; `take` says of each Frame whether it
// ends the wait.
template <typename Take>
bool receive_frames(PortHandle h, Take take) {
  if (FindDeviceIndex(h) == kNotFound) return false;
  TemporaryTimeout step(h, waits::kReceiveStep);
  // 64 bits: a saved timeout near 2^32 ms must not wrap the count of attempts.
  for (std::uint64_t counter = waits::kReceiveStep;; counter += waits::kReceiveStep) {
    std::uint8_t service = 0;
    Answer frame;
    clock::Nanos header_at = 0;
    if (read_frame(h, &service, &frame.length, frame.data.data(), &header_at) &&
        take(service, frame, header_at))
      return true;
    if (counter >= step.saved() || stop::requested()) return false;
  }
}

bool matches(std::uint8_t want, std::uint8_t got) { return want == 0 || want == got; }

}  // namespace

bool Expected::fits(const Answer& a) const {
  if (a.length == refusal_length && refusal_length != 0) return true;
  if (a.length < min_length || a.length > max_length) return false;
  return echo_at == 0 || (echo_at < a.length && a.data[echo_at] == echo);
}

// An answer came but did not fit: no Frame read failed for this exchange, so the last
// error the wait left behind is put back.
Received receive(PortHandle h, const Expected& e, Answer& a) {
  const ErrorCode before = last_error();
  bool misfit = false;
  a.length = 0;
  const bool got = receive_frames(h, [&](std::uint8_t service, const Answer& frame,
                                         clock::Nanos header_at) {
    const std::uint8_t first = frame.data[0];
    const bool ours = service == e.service && first == e.opcode;
    if (ours && may_be_answer(h, service, first, header_at) && e.fits(frame)) {
      note_frame(h, service, first, Taken::as_answer);
      a = frame;
      return true;
    }
    note_frame(h, service, first, Taken::dropped);
    if (ours) {
      misfit = true;
      a = frame;
    }
    return false;
  });
  if (got) return Received::answer;
  if (!misfit) return Received::none;
  dwError = before;
  return Received::misfit;
}

}  // namespace krx::link

using namespace krx;
using namespace krx::link;

extern "C" {

KRX_API int WComReceive(PortHandle h, uint8_t service, uint8_t opcode, uint8_t* out_service,
                        uint8_t* out_length, uint8_t* data) {
  if (!given(out_service, out_length, data)) return 0;
  return receive_frames(h, [&](std::uint8_t s, const Answer& frame, clock::Nanos) {
    const bool match = matches(service, s) && matches(opcode, frame.data[0]);
    note_frame(h, s, frame.data[0], match ? Taken::as_answer : Taken::dropped);
    if (!match) return false;
    *out_service = s;
    *out_length = frame.length;
    std::memcpy(data, frame.data.data(), frame.length);
    return true;
  });
}

}  // extern "C"
