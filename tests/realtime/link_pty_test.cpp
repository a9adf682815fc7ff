// The serial link in real time on a pseudo terminal served by krx-phonesim.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>

#include "krx/krx.h"
#include "link/error_code.h"
#include "tests/support/phonesim_process.h"

namespace krx::test {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

class LinkPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(phone_.started()) << "krx-phonesim did not start";
    ::setenv("KRX_COM1", phone_.path().c_str(), 1);
    ::setenv("KRX_COM2", phone_.path().c_str(), 1);
    link::dwError = 0;
    h_ = WComOpen(0, 57600);
    ASSERT_NE(h_, KRX_INVALID_HANDLE) << std::hex << WComGetLastError();
  }
  void TearDown() override {
    if (h_ != KRX_INVALID_HANDLE) WComClose(h_);
  }
  PhonesimProcess phone_{KRX_PHONESIM_BIN};
  PortHandle h_ = KRX_INVALID_HANDLE;
};

TEST_F(LinkPtyTest, PingExchange) {
  for (int i = 0; i < 3; ++i) {
    const uint8_t ping[] = {0x14};
    ASSERT_EQ(WComWrite(h_, 0x02, 1, ping), 1);
    uint8_t s = 0, len = 0;
    std::array<uint8_t, 32> data{};
    ASSERT_EQ(WComReceive(h_, 0x02, 0x14, &s, &len, data.data()), 1) << std::hex
                                                                       << WComGetLastError();
    EXPECT_EQ(len, 2);
    EXPECT_EQ(data[0], 0x14);
    EXPECT_EQ(data[1], 0xAA);
  }
}

TEST_F(LinkPtyTest, ShortTimeoutOnASilentLineIsKeptToTheMillisecond) {
  for (int i = 0; i < 5; ++i) {
    uint8_t b = 0;
    const auto t0 = Clock::now();
    EXPECT_EQ(WComGetWithTimeOut(h_, &b, 20), 0);
    const double took = ms_since(t0);
    EXPECT_GE(took, 20.0);
    EXPECT_LE(took, 25.0);
    EXPECT_EQ(WComGetLastError(), 0x000C0011u);
    uint32_t t = 0;
    ASSERT_EQ(WComGetTimeOut(h_, &t), 1);
    EXPECT_EQ(t, 250u);
  }
}

TEST_F(LinkPtyTest, SecondOpenOfAHeldPortFails) {
  EXPECT_EQ(WComOpen(0, 57600), KRX_INVALID_HANDLE);
  EXPECT_EQ(WComGetLastError(), 0x00010036u);  // "Device already in use"
  EXPECT_EQ(WComOpen(1, 57600), KRX_INVALID_HANDLE);  // the same device as COM2
  EXPECT_EQ(WComGetLastError(), 0x00010001u);  // "Could not open serial device"
}

TEST_F(LinkPtyTest, LineThatGoesAwayFailsAtOnce) {
  phone_.stop();
  uint8_t b = 0;
  const auto t0 = Clock::now();
  EXPECT_EQ(WComGet(h_, &b), 0);
  EXPECT_LT(ms_since(t0), 50.0);  // not the 250 ms timeout
  EXPECT_EQ(WComGetLastError(), 0x000C0011u);
  const uint8_t ping[] = {0x14};
  EXPECT_EQ(WComWrite(h_, 0x02, 1, ping), 0);
  EXPECT_EQ(WComGetLastError(), 0x00020006u);
}

}  // namespace
}  // namespace krx::test
