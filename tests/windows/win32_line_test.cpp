// The Win32 serial backend on a real line: under wine, a COM port mapped to a
// pseudo terminal that the Linux krx-phonesim serves with a phone in service mode.
// KRX_TEST_COM names the COM number; without it there is no line and the suite skips.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "krx/krx.h"
#include "platform/serial/backends.h"
#include "platform/serial/device_table.h"

namespace {

using Clock = std::chrono::steady_clock;

int test_com() {
  const char* v = std::getenv("KRX_TEST_COM");
  return v != nullptr ? std::atoi(v) : 0;
}

std::int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class Win32LineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    com_ = test_com();
    if (com_ < 1 || com_ > KRX_PORT_COUNT) GTEST_SKIP() << "KRX_TEST_COM names no line";
    h_ = WComOpen(com_ - 1, 57600);
    ASSERT_NE(h_, KRX_INVALID_HANDLE) << "COM" << com_;
  }
  void TearDown() override {
    if (h_ != KRX_INVALID_HANDLE) {
      EXPECT_EQ(WComClose(h_), 1);
    }
  }

  int com_ = 0;
  PortHandle h_ = KRX_INVALID_HANDLE;
};

TEST_F(Win32LineTest, PingsAreAnsweredAtTheLineSettingsOfOpen) {
  uint32_t baud = 0;
  ASSERT_EQ(WGetComConfiguration(h_, &baud), 1);
  EXPECT_EQ(baud, 57600u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WPingMobileFast(h_), 1) << "ping " << i;
}

TEST_F(Win32LineTest, RateChangesReachTheDeviceAndBack) {
  uint32_t baud = 0;
  ASSERT_EQ(WComConfigure(h_, 19200), 1);
  ASSERT_EQ(WGetComConfiguration(h_, &baud), 1);
  EXPECT_EQ(baud, 19200u);
  ASSERT_EQ(WComConfigure(h_, 57600), 1);
  EXPECT_EQ(WPingMobileFast(h_), 1);
}

// A pseudo terminal has no modem lines: the escape functions fail, the ignition
// calls say so through their result alone, and the line still works.
TEST_F(Win32LineTest, IgnitionOnALineWithoutModemLinesFailsWithoutAnErrorCode) {
  const uint32_t before = WComGetLastError();
  EXPECT_EQ(WSetIgnition(h_), 0);
  EXPECT_EQ(WResetIgnition(h_), 0);
  EXPECT_EQ(WComGetLastError(), before);
  EXPECT_EQ(WPingMobileFast(h_), 1);
}

TEST_F(Win32LineTest, ReadTimeoutsEndSilentReads) {
  uint8_t b = 0;
  Clock::time_point start = Clock::now();
  EXPECT_EQ(WComGetWithTimeOut(h_, &b, 20), 0);
  const std::int64_t waited = ms_since(start);
  EXPECT_GE(waited, 19);
  EXPECT_LT(waited, 200);
  uint32_t timeout = 0;
  ASSERT_EQ(WComGetTimeOut(h_, &timeout), 1);
  EXPECT_EQ(timeout, 250u);
  // 0 returns at once; COMMTIMEOUTS of all zeros would wait for a byte forever.
  ASSERT_EQ(WComSetTimeOut(h_, 0), 1);
  start = Clock::now();
  EXPECT_EQ(WComGet(h_, &b), 0);
  EXPECT_LT(ms_since(start), 100);
}

// A stop from another thread (as the console's Ctrl-C handler runs) cancels the
// overlapped read at once; the port then reads again.
TEST_F(Win32LineTest, AStopEndsAReadAndThePortWorksAfterIt) {
  uint8_t b = 0;
  const Clock::time_point start = Clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(100));
    WComInterrupt();
  });
  EXPECT_EQ(WComGetWithTimeOut(h_, &b, 5000), 0);
  const std::int64_t waited = ms_since(start);
  stopper.join();
  EXPECT_GE(waited, 99);
  EXPECT_LT(waited, 150);
  EXPECT_EQ(WComGetLastError(), static_cast<uint32_t>(KRX_ERROR_INTERRUPTED));
  WComClearInterrupt();
  EXPECT_EQ(WPingMobileFast(h_), 1);
}

// A held port (access denied from the Windows driver) cannot be shown here: wine
// lets a second handle open the same device.
TEST_F(Win32LineTest, AMissingPortIsNotFound) {
  krx::serial::Handle other = krx::serial::kNoHandle;
  EXPECT_EQ(krx::serial::open_device(krx::serial::kWin32Backend, "\\\\.\\COM99", &other), krx::serial::Status::not_found);
  EXPECT_EQ(other, krx::serial::kNoHandle);
}

}  // namespace

// The line hung up under an open port: KRX_TEST_GONE_COM names a COM port whose
// krx-phonesim the script ends once the file KRX_TEST_GONE_READY exists. Wine then
// ends reads with no bytes (after their timeout) and fails the line calls with
// ERROR_NOT_READY: the port says its device went away, and every exchange after
// fails at once instead of waiting out its timeout again.
TEST(Win32HangUp, AServerThatEndsLeavesAPortWhoseDeviceWentAway) {
  const char* com = std::getenv("KRX_TEST_GONE_COM");
  const char* ready = std::getenv("KRX_TEST_GONE_READY");
  if (com == nullptr || ready == nullptr) GTEST_SKIP() << "KRX_TEST_GONE_COM names no line";
  const PortHandle h = WComOpen(std::atoi(com) - 1, 57600);
  ASSERT_NE(h, KRX_INVALID_HANDLE);
  ASSERT_EQ(WPingMobileFast(h), 1);
  EXPECT_EQ(WComDeviceWentAway(h), 0);
  std::FILE* f = std::fopen(ready, "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // Pings go on until one fails: the script ends the server meanwhile.
  const Clock::time_point start = Clock::now();
  while (WPingMobileFast(h) == 1 && ms_since(start) < 20000) {
  }
  EXPECT_EQ(WComDeviceWentAway(h), 1);
  const Clock::time_point failed = Clock::now();
  uint8_t b = 0;
  EXPECT_EQ(WComGetWithTimeOut(h, &b, 250), 0);
  EXPECT_EQ(WComPut(h, 0x02), 0);
  EXPECT_EQ(WPingMobileFast(h), 0);
  EXPECT_LT(ms_since(failed), 100);
  EXPECT_EQ(WComDeviceWentAway(h), 1);
  EXPECT_EQ(WComClose(h), 1);
}
