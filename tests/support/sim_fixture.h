// Test fixture: the process in virtual time, a fresh bench of virtual phones,
// and COM1 wired to the phone named "default".
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "krx/krx.h"

#include "phonesim/phone.h"
#include "platform/clock/clock.h"

namespace krx::test {

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Virtual milliseconds since SetUp.
  double elapsed_ms() const;
  clock::Nanos elapsed() const;
  void restart_stopwatch();

  phonesim::Phone& phone(const std::string& name = "default") { return phonesim::bench(name); }

  // Every byte the default phone has received, as it decoded them.
  std::vector<std::uint8_t> phone_received();
  // Request Frames the default phone received on `service` with `opcode`, in order.
  std::vector<phonesim::SimFrame> requests(std::uint8_t service, std::uint8_t opcode);

  clock::Nanos start_ = 0;
};

// The same with COM1 open at 57600 Bd, the stopwatch started after the open.
class SimPortTest : public SimTest {
 protected:
  void SetUp() override;

  // Wire time of one byte at 57600 Bd, 8 data bits, no parity, one stop bit.
  static clock::Nanos byte_time();
  // The phone sends `bytes` unasked, starting now.
  void phone_sends(const std::vector<std::uint8_t>& bytes);
  // COM1 closed, a new bench whose default phone `prepare` sets up, no stop, every
  // last error back at 0, COM1 open again and the stopwatch started.
  void reopen_on_new_phone(const std::function<void(phonesim::Phone&)>& prepare);

  PortHandle h_ = 0;
};

}  // namespace krx::test
