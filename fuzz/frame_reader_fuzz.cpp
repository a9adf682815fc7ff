// The Frame reader fed any byte stream: the phone's output is the input, delivered
// in chunks with gaps, read with WComRead or WComReceive in virtual time until the
// stream is used up. Every call stays within the time its reads allow, and a Frame
// that is accepted has a length of 1 to 32.
#include <array>

#include "fuzz/fuzz_support.h"
#include "link/frame.h"
#include "tests/support/time_bounds.h"

namespace {

using namespace krx;

constexpr std::array<std::uint32_t, 6> kTimeouts{0, 1, 20, 50, 250, 1000};

void check_frame(std::uint8_t length, const std::array<std::uint8_t, 40>& data) {
  if (length < 1 || length > link::kMaxReceivedData) fuzz::broken("accepted length", length, 0);
  for (std::size_t i = link::kMaxReceivedData; i < data.size(); ++i)
    if (data[i] != 0xEE) fuzz::broken("no byte beyond 32 written", i, data[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Input in(bytes, size);
  fuzz::SimPort port;
  const PortHandle h = port.handle();

  const bool receive = in.byte() & 1;
  const std::uint32_t timeout = kTimeouts[in.byte() % kTimeouts.size()];
  const std::uint8_t service = in.byte();
  const std::uint8_t opcode = in.byte();
  const clock::Nanos gap = clock::millis(in.byte() % 64);
  const std::size_t chunk = 1 + in.byte() % 32;
  WComSetTimeOut(h, timeout);

  clock::Nanos at = clock::now();
  std::size_t chunks = 0;
  while (!in.empty()) {
    auto part = in.take(chunk);
    port.phone().inject({part.begin(), part.end()}, at);
    at += gap;
    ++chunks;
  }

  // Each call that does not fail uses up at least one byte; stop once the stream
  // is through and three calls in a row found nothing.
  const std::size_t calls = size + chunks + 3;
  int failures = 0;
  for (std::size_t i = 0; i < calls && failures < 3; ++i) {
    std::array<std::uint8_t, 40> data;
    data.fill(0xEE);
    std::uint8_t s = 0, len = 0;
    const clock::Nanos start = clock::now();
    int got = 0;
    if (receive) {
      got = WComReceive(h, service, opcode, &s, &len, data.data());
      fuzz::within("WComReceive", fuzz::elapsed_ms(start), test::bound::receive(timeout));
      std::uint32_t after = 0;
      WComGetTimeOut(h, &after);
      if (after != timeout) fuzz::broken("timeout restored", after, timeout);
      if (got) {
        check_frame(len, data);
        if ((service != 0 && s != service) || (opcode != 0 && data[0] != opcode))
          fuzz::broken("matching Frame", s, data[0]);
      }
    } else {
      got = WComRead(h, &s, &len, data.data());
      fuzz::within("WComRead", fuzz::elapsed_ms(start), test::bound::frame_read(timeout));
      if (got) check_frame(len, data);
    }
    const bool through = port.phone().next_output_time() < 0;
    failures = got || !through ? 0 : failures + 1;
  }
  return 0;
}
