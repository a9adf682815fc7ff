// Requests the firmware answers late or not at all, by service and opcode: a phone
// that needs a while before it answers pings after a start, one that refuses a single
// command, one busy elsewhere whose answer comes after the PC has given up on it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/clock/clock.h"

namespace krx::phonesim {

// The delay of a rule whose requests are neither acted on nor answered.
constexpr clock::Nanos kNoAnswer = -1;

struct UnansweredRule {
  std::uint8_t service;
  std::uint8_t opcode;
  int count;                   // requests still to take; -1: every one
  clock::Nanos late = kNoAnswer;  // else: acted on, answered this much later than usual
};

struct UnansweredArea {
  std::vector<UnansweredRule> rules;

  void ignore(std::uint8_t service, std::uint8_t opcode, int count) {
    rules.push_back({service, opcode, count});
  }
  // The next `count` requests are answered `by` after the usual answer delay.
  void answer_late(std::uint8_t service, std::uint8_t opcode, int count, clock::Nanos by) {
    rules.push_back({service, opcode, count, by});
  }
  // The delay of the first rule that takes this request (and counts it): kNoAnswer,
  // or how much later it is answered; nullopt when no rule takes it.
  std::optional<clock::Nanos> take(std::uint8_t service, std::uint8_t opcode) {
    for (UnansweredRule& r : rules) {
      if (r.service != service || r.opcode != opcode || r.count == 0) continue;
      if (r.count > 0) --r.count;
      return r.late;
    }
    return std::nullopt;
  }
};

}  // namespace krx::phonesim
