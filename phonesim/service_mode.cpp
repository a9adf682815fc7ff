// The firmware's mode requests: mode word, switch-off, kill, and the QMR switches and
// restart of service 0x05.
#include <algorithm>

#include "phonesim/services.h"

namespace krx::phonesim {

void answer_mobile_mode(PhoneState& s, const Request& r, Answer& a) {
  std::vector<std::uint8_t> data{r.opcode(), static_cast<std::uint8_t>(s.power.mode_word),
                                 static_cast<std::uint8_t>(s.power.mode_word >> 8)};
  const int extra = s.dsp.mode_answer_extra;
  if (extra < 0) data.resize(data.size() - std::min<std::size_t>(2, static_cast<std::size_t>(-extra)));
  for (int i = 0; i < extra; ++i) data.push_back(0);
  a.frame(r.service, data);
}

// The phone acknowledges and switches off; from then on it is silent until booted.
void answer_switch_off(PhoneState& s, const Request& r, Answer& a) {
  a.frame(r.service, {r.opcode()});
  s.power.power = Power::off;
  s.dsp.running = false;
}

// A killed phone dies at once, without an answer.
void answer_kill(PhoneState& s, const Request&, Answer&) {
  s.power.power = Power::off;
  s.dsp.running = false;
}

constexpr std::uint8_t kQmrToNormal = 0x3D;
constexpr std::uint8_t kRestartQmr = 0x68;

// Leaving QMR for the normal mode changes the mode word; a restart stops the DSP.
void answer_qmr(PhoneState& s, const Request& r, Answer& a) {
  s.dsp.qmr_requests.push_back(r.opcode());
  if (r.opcode() == kQmrToNormal) s.power.mode_word = kNormalModeWord;
  if (r.opcode() == kRestartQmr) s.dsp.running = false;
  a.frame(r.service, {r.opcode()});
}

}  // namespace krx::phonesim
