// The longest a call may take, in milliseconds, from its retry counts, read
// timeouts and fixed waits: a read request returns when its bytes are in or its
// timeout has run out, so a call's time is at most the sum of the timeouts of the
// read requests it can make, plus its fixed waits, plus the wire time of what it
// writes (which the caller adds: it knows how many bytes went out).
//
// The fuzz targets and the fault-injection runs assert that every call stays
// within these bounds; docs/PERFORMANCE.md lists the figures.
#pragma once

#include <cstdint>

#include "eestore/ee_tables.h"
#include "link/frame.h"
#include "link/late_answer.h"
#include "link/waits.h"
#include "servicemode/waits.h"

namespace krx::test::bound {

using Ms = std::uint64_t;

// Before a request goes out it may wait for the late answer of an earlier attempt of
// its kind: until that attempt's window ends, never longer than the longest window.
constexpr Ms kLateWindow = link::kMaxLateMs;

// WComRead: the header (one request of three bytes, then up to two single bytes),
// up to kResyncByteLimit single bytes of resynchronisation, the data in one request.
constexpr Ms kFrameReadRequests = 3 + link::kResyncByteLimit + 1;
constexpr Ms frame_read(Ms timeout) { return kFrameReadRequests * timeout; }

// WComReceive: one Frame read of kReceiveStep per attempt, max(1, ceil(t / step)) attempts.
constexpr Ms receive_attempts(Ms timeout) {
  const Ms step = link::waits::kReceiveStep;
  return timeout <= step ? 1 : (timeout + step - 1) / step;
}
constexpr Ms receive(Ms timeout) {
  return receive_attempts(timeout) * frame_read(link::waits::kReceiveStep);
}

// The EE channel: one answer is up to kReceiveReads Frame reads; each request may first
// wait out a late answer's window.
constexpr Ms ee_receive(Ms timeout) { return eestore::kReceiveReads * frame_read(timeout); }
constexpr Ms ee_request(Ms timeout) { return kLateWindow + ee_receive(timeout); }
constexpr Ms ee_attempts = 2;
constexpr Ms ee_retried(Ms timeout) { return ee_attempts * ee_request(timeout); }
// Pending answers: receives with the slow timeout until their budget is spent; the
// last one starts just before the budget ends.
constexpr Ms ee_pending() {
  return eestore::waits::kPendingBudget + ee_receive(eestore::waits::kSlowTimeout);
}
constexpr Ms ee_write_in_place(Ms timeout) { return ee_retried(timeout) + ee_pending(); }
constexpr Ms ee_garbage_collection(Ms timeout) {
  return eestore::waits::kGcPollPeriods *
         (kLateWindow + eestore::waits::kGcPollSeconds * 1000 + ee_receive(timeout));
}

// The line changes of the port table.
constexpr Ms kOpen = link::waits::kAfterOpen;
constexpr Ms kBaudChange = link::waits::kAfterBaudChange + link::waits::kAfterBaudSettle;
constexpr Ms kParityChange = link::waits::kAfterParityChange;

// The bootstrap: two passes of eight triggers, each answered by a wrong byte at the
// end of its read and followed by the pause after a wrong answer; the block
// acknowledge in three reads.
namespace sm = servicemode::waits;
constexpr Ms kTriggersPerPass = 8;
constexpr Ms kTriggerPasses = 2;
constexpr Ms trigger_handshake() {
  return kTriggerPasses * (sm::kAfterIgnitionRaised +
                           kTriggersPerPass * (sm::kTriggerAnswer + sm::kAfterWrongAnswer) +
                           sm::kAfterUnansweredPass);
}
constexpr Ms kBlockAckReads = 3;
constexpr Ms boot_block() { return kBlockAckReads * sm::kBlockAnswer; }
constexpr Ms kDrainBytes = 16;
// WInitServiceMode with the boot-only flag: 19200 Bd, even parity, handshake,
// block, back to the old speed with no parity, drain.
constexpr Ms init_service_mode_boot_only(Ms timeout) {
  return kBaudChange + kParityChange + trigger_handshake() + boot_block() + kParityChange +
         kBaudChange + kDrainBytes * timeout;
}

// A request and its answer through WComReceive, a late answer's window first.
constexpr Ms request(Ms timeout) { return kLateWindow + receive(timeout); }

constexpr Ms kPingAttempts = 3;
constexpr Ms ping_mobile(Ms timeout) { return kPingAttempts * request(timeout); }

// The contrast run as the application makes it: open, mode request, boot-only
// entry, 1 s, 20 pings 0.5 s apart, identification, EEFULL write, contrast, two
// switch-off requests (the finish and the clean-up), close.
constexpr Ms kRunSettle = 1000;
constexpr Ms kRunPings = 20;
constexpr Ms kRunBetweenPings = 500;
constexpr Ms contrast_run() {
  constexpr Ms t = link::waits::kDefaultTimeout;
  return kOpen + request(t) + init_service_mode_boot_only(t) + kRunSettle +
         kRunPings * ping_mobile(t) + (kRunPings - 1) * kRunBetweenPings + request(t) +
         ee_write_in_place(t) + request(t) + 2 * request(t);
}

}  // namespace krx::test::bound
