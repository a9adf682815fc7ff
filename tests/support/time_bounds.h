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
#include "link/waits.h"
#include "servicemode/waits.h"

namespace krx::test::bound {

using Ms = std::uint64_t;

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

// The EE channel: one answer is up to kReceiveReads Frame reads.
constexpr Ms ee_receive(Ms timeout) { return eestore::kReceiveReads * frame_read(timeout); }
constexpr Ms ee_attempts = 2;
constexpr Ms ee_retried(Ms timeout) { return ee_attempts * ee_receive(timeout); }
// Pending answers: receives with the slow timeout until their budget is spent; the
// last one starts just before the budget ends.
constexpr Ms ee_pending() {
  return eestore::waits::kPendingBudget + ee_receive(eestore::waits::kSlowTimeout);
}
constexpr Ms ee_write_in_place(Ms timeout) { return ee_retried(timeout) + ee_pending(); }
constexpr Ms ee_garbage_collection(Ms timeout) {
  return eestore::waits::kGcPollPeriods * (eestore::waits::kGcPollSeconds * 1000 + ee_receive(timeout));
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

constexpr Ms kPingAttempts = 3;
constexpr Ms ping_mobile(Ms timeout) { return kPingAttempts * receive(timeout); }

// The contrast run as the application makes it: open, mode request, boot-only
// entry, 1 s, 20 pings 0.5 s apart, identification, EEFULL write, contrast, two
// switch-off requests (the finish and the clean-up), close.
constexpr Ms kRunSettle = 1000;
constexpr Ms kRunPings = 20;
constexpr Ms kRunBetweenPings = 500;
constexpr Ms contrast_run() {
  constexpr Ms t = link::waits::kDefaultTimeout;
  return kOpen + receive(t) + init_service_mode_boot_only(t) + kRunSettle +
         kRunPings * ping_mobile(t) + (kRunPings - 1) * kRunBetweenPings + receive(t) +
         ee_write_in_place(t) + receive(t) + 2 * receive(t);
}

}  // namespace krx::test::bound
