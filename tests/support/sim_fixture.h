// Test fixture: the process in virtual time, a fresh bench of virtual phones,
// and COM1 wired to the phone named "default".
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

  clock::Nanos start_ = 0;
};

}  // namespace krx::test
