// Fixture for the EE store suites: COM1 open on the virtual phone, the last EE error
// back at 0, and helpers that read the EE requests the phone received.
#pragma once

#include <cstdint>
#include <vector>

#include "eestore/ee_channel.h"
#include "krx/krx.h"
#include "phonesim/phone_state.h"
#include "tests/support/sim_fixture.h"

namespace krx::test {

using Bytes = std::vector<std::uint8_t>;

class EeTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    eestore::iLastEeError = 0;
    h_ = WComOpen(0, 57600);
    ASSERT_NE(h_, KRX_INVALID_HANDLE);
    restart_stopwatch();
  }

  phonesim::EeArea& ee() { return phone().state().ee; }
  phonesim::EeStoreModel& eelite() { return ee().eelite(); }
  phonesim::EeStoreModel& eefull() { return ee().eefull(); }

  // Data of every EE request the phone received, in order.
  std::vector<Bytes> requests() {
    std::vector<Bytes> out;
    for (const auto& f : phone().received_frames())
      if (f.service == 0x14) out.push_back(f.data);
    return out;
  }
  std::vector<std::uint8_t> opcodes() {
    std::vector<std::uint8_t> out;
    for (const Bytes& r : requests()) out.push_back(r[0]);
    return out;
  }

  // A complete EE answer Frame on the wire: header, the bytes, their EE check byte.
  static Bytes ee_frame(Bytes body, std::uint8_t service = 0x14) {
    std::uint8_t x = 0;
    for (std::uint8_t b : body) x ^= b;
    body.push_back(x);
    Bytes f;
    f.reserve(3 + body.size());
    f.push_back(service);
    f.push_back(static_cast<std::uint8_t>(body.size()));
    f.push_back(static_cast<std::uint8_t>(service ^ body.size()));
    for (std::uint8_t b : body) f.push_back(b);
    return f;
  }
  // The phone's next answer is these Frames (none: no answer at all).
  void script_answer(std::vector<Bytes> frames) {
    phonesim::ScriptedReply r;
    r.chunks = std::move(frames);
    r.delay = clock::millis(1);
    phone().script(r);
  }

  std::uint32_t port_timeout() {
    std::uint32_t t = 0;
    WComGetTimeOut(h_, &t);
    return t;
  }
  static clock::Nanos bt() {
    return phonesim::byte_time({57600, 8, serial::Parity::none, serial::StopBits::one});
  }

  static Bytes counting(std::size_t n, std::uint8_t from = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(from + i);
    return b;
  }

  PortHandle h_ = 0;
};

}  // namespace krx::test
