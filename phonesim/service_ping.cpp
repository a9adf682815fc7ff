// Service 0x02, opcode 0x14: the ping. The phone answers 0x14 0xAA on the same service.
#include "phonesim/services.h"

namespace krx::phonesim {

constexpr std::uint8_t kPingReply = 0xAA;

void answer_ping(PhoneState&, const Request& r, Answer& a) {
  a.frame(r.service, {r.opcode(), kPingReply});
}

}  // namespace krx::phonesim
