// The bootstrap loader exchange: trigger handshake, block transfer, boot block, and
// the return of the line to normal operation. Single bytes, not Frames.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "krx/krx.h"
#include "link/arguments.h"
#include "link/port_table.h"
#include "platform/clock/clock.h"
#include "servicemode/bootstrap.h"
#include "servicemode/data.h"
#include "servicemode/waits.h"

namespace krx::servicemode {

const std::uint8_t gBootBlockLen = kBootBlockSize;

namespace {

enum class Pass { acknowledged, unanswered, failed };

// One pass: ignition up, settle, up to kTriggersPerPass triggers, ignition down. A
// stop ends the pass at its next wait or byte, and the ignition goes down still.
Pass trigger_pass(PortHandle h) {
  if (!WSetIgnition(h) || !clock::sleep_ms(waits::kAfterIgnitionRaised)) {
    WResetIgnition(h);
    return Pass::failed;
  }
  for (int i = 0; i < kTriggersPerPass; ++i) {
    if (!WComPut(h, kTrigger)) {
      WResetIgnition(h);
      return Pass::failed;
    }
    std::uint8_t answer = 0;
    const bool got = WComGetWithTimeOut(h, &answer, waits::kTriggerAnswer) == 1;
    if (got && answer == kLoaderAck) return WResetIgnition(h) ? Pass::acknowledged : Pass::failed;
    if (got) clock::sleep_ms(waits::kAfterWrongAnswer);
    link::clear_line_errors(h);  // after every trigger without 0xA0; its outcome does not matter
  }
  if (!WResetIgnition(h) || !clock::sleep_ms(waits::kAfterUnansweredPass)) return Pass::failed;
  return Pass::unanswered;
}

bool send_block(PortHandle h, std::span<const std::uint8_t> block) {
  if (!WComPut(h, static_cast<std::uint8_t>(block.size()))) return false;
  std::uint8_t checksum = 0;
  for (std::uint8_t b : block) {
    if (!WComPut(h, b)) return false;
    checksum ^= b;
  }
  return WComPut(h, checksum) == 1;
}

bool block_acknowledged(PortHandle h) {
  for (int i = 0; i < kBlockAnswerReads; ++i) {
    std::uint8_t answer = 0;
    if (WComGetWithTimeOut(h, &answer, waits::kBlockAnswer) && answer == kBlockAck) return true;
  }
  return false;
}

}  // namespace
}  // namespace krx::servicemode

using namespace krx;
using namespace krx::servicemode;

extern "C" {

KRX_API int WSendTriggerAndWaitForAck(PortHandle h) {
  for (int pass = 0; pass < kTriggerPasses; ++pass) {
    const Pass p = trigger_pass(h);
    if (p != Pass::unanswered) return p == Pass::acknowledged;
  }
  return 0;
}

// The private copy is a fixed buffer of the largest block a length byte can announce,
// so it cannot fail to be allocated.
KRX_API int WSendBootBlock(PortHandle h, int length, const uint8_t* block) {
  const std::size_t n = static_cast<std::uint8_t>(length);
  if (!link::given_for(n, block)) return 0;
  std::array<std::uint8_t, 255> copy{};
  std::copy_n(block, n, copy.begin());
  if (!send_block(h, std::span(copy).first(n))) return 0;
  return block_acknowledged(h);
}

KRX_API int WBoot(PortHandle h, int start_mode, int system_byte, int option_byte) {
  gBootBlock[kStartModeAt] = static_cast<uint8_t>(start_mode);
  gBootBlock[kStartModeAgainAt] = static_cast<uint8_t>(start_mode);
  gBootBlock[kSystemByteAt] = static_cast<uint8_t>(system_byte);
  gBootBlock[kOptionByteAt] = static_cast<uint8_t>(option_byte);
  return WSendBootBlock(h, gBootBlockLen, gBootBlock);
}

// Every step is taken whatever became of the one before: a line without modem lines
// (a pseudo terminal) cannot lower the ignition line, and must still be set back. The
// result is 1 only when all three succeeded.
KRX_API int WRestoreCom(PortHandle h, uint32_t baud) {
  const bool lowered = WResetIgnition(h) != 0;
  const bool no_parity = WComParity(h, kParityNone) == 1;
  const bool speed = WComConfigure(h, baud) == 1;
  return lowered && no_parity && speed;
}

}  // extern "C"
