// The device commands the library only sends (tones, vibra, sensors, key click, ...):
// the phone takes them and answers with its echo of the opcode alone. Every request
// stays in the phone's record of received Frames, where tests read it.
#include "phonesim/services.h"

namespace krx::phonesim {

void answer_echo(PhoneState&, const Request& r, Answer& a) { a.frame(r.service, {r.opcode()}); }

}  // namespace krx::phonesim
