// Requests the firmware takes in but neither acts on nor answers, by service and
// opcode: a phone that needs a while before it answers pings after a start, or one
// that refuses a single command.
#pragma once

#include <cstdint>
#include <vector>

namespace krx::phonesim {

struct UnansweredRule {
  std::uint8_t service;
  std::uint8_t opcode;
  int count;  // requests still to ignore; -1: every one
};

struct UnansweredArea {
  std::vector<UnansweredRule> rules;

  void ignore(std::uint8_t service, std::uint8_t opcode, int count) {
    rules.push_back({service, opcode, count});
  }
  // True when a rule takes this request (and counts it).
  bool takes(std::uint8_t service, std::uint8_t opcode) {
    for (UnansweredRule& r : rules) {
      if (r.service != service || r.opcode != opcode || r.count == 0) continue;
      if (r.count > 0) --r.count;
      return true;
    }
    return false;
  }
};

}  // namespace krx::phonesim
