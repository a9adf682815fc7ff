// Answers carry no sequence number: an answer that arrives after its exchange gave up
// waiting would be taken for the answer to whatever is asked next. An exchange that
// ends after an unanswered attempt says so here; the next request written on the port
// first waits out that window, reading and dropping what arrives, so whatever the
// unanswered attempt provoked is gone before anything else is asked. Only exchanges
// that went unanswered, and only a request that follows within the window, pay.
#pragma once

#include <cstdint>

#include "krx/krx.h"

namespace krx::link {

// An answer to what was sent on `h` may still arrive within `window_ms` from now.
void expect_late_answer(PortHandle h, std::uint32_t window_ms);

// Before a request goes out (WComWrite): reads and drops what arrives until the
// window noted for `h` has passed. False when a stop ended the wait: the rest of the
// window stays noted, for the next request.
bool drop_late_answers(PortHandle h);

// WComReceive without noting a late answer on failure: for exchanges that repeat one
// request and note it once, at their end, so that the repeats follow each other at
// once and may take an earlier attempt's late answer (the answer to the same request).
// No pointer is null (WComReceive refuses null before it calls this).
int receive_frame(PortHandle h, std::uint8_t service, std::uint8_t opcode,
                  std::uint8_t* out_service, std::uint8_t* out_length, std::uint8_t* data);

}  // namespace krx::link
