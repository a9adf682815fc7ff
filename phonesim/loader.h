// The phone below its firmware: the bootstrap loader, which speaks single bytes, and
// the start of the firmware from the block it ran. The core hands it every byte
// received in the loader power state and every change of DTR.
#pragma once

#include <cstdint>
#include <vector>

#include "phonesim/phone_state.h"

namespace krx::phonesim {

// Bytes to put on the line from `start` on, with the settings they are sent with.
struct ByteRun {
  std::vector<std::uint8_t> bytes;
  Nanos start;
  LineSettings line;
};

// The settings the phone listens and answers with in its present power state.
const LineSettings& line_of(const PhoneState& s);

// Raising DTR (the ignition line) starts the processor in its bootstrap loader.
void loader_on_dtr(PhoneState& s, bool on);

// One byte the loader received at `at`; what it sends in answer.
std::vector<ByteRun> loader_receive(PhoneState& s, std::uint8_t b, Nanos at);

}  // namespace krx::phonesim
