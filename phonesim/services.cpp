#include "phonesim/services.h"

#include <array>

namespace krx::phonesim {
namespace {

constexpr std::uint8_t kServicePingMemory = 0x02;
constexpr std::uint8_t kOpPing = 0x14;

// First match wins: put an entry for one opcode before a kAnyOpcode entry of its service.
constexpr std::array kServices{
    ServiceEntry{kServicePingMemory, kOpPing, Needs::service_mode, answer_ping},
};

bool mode_allows(const PhoneState& s, Needs needs) {
  if (s.power.power != Power::firmware) return false;
  return needs == Needs::firmware || s.power.mode_word == kServiceModeWord;
}

}  // namespace

const ServiceEntry* find_service(const PhoneState& s, const Request& r) {
  for (const ServiceEntry& e : kServices) {
    if (e.service != r.service) continue;
    if (e.opcode != kAnyOpcode && e.opcode != r.opcode()) continue;
    return mode_allows(s, e.needs) ? &e : nullptr;
  }
  return nullptr;
}

}  // namespace krx::phonesim
