// The serial link in real time on a pseudo terminal served by krx-phonesim.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "krx/krx.h"
#include "link/error_code.h"
#include "tests/support/line_checks.h"
#include "tests/support/phonesim_process.h"
#include "tests/support/scratch.h"

namespace krx::test {
namespace {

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
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ping(h_)) << std::hex << WComGetLastError();
}

TEST_F(LinkPtyTest, ShortTimeoutOnASilentLineIsKeptToTheMillisecond) {
  expect_short_timeout_kept(h_);
}

TEST_F(LinkPtyTest, SecondOpenOfAHeldPortFails) {
  EXPECT_EQ(WComOpen(0, 57600), KRX_INVALID_HANDLE);
  EXPECT_EQ(WComGetLastError(), 0x00010036u);  // "Device already in use"
  EXPECT_EQ(WComOpen(1, 57600), KRX_INVALID_HANDLE);  // the same device as COM2
  EXPECT_EQ(WComGetLastError(), 0x00010001u);  // "Could not open serial device"
}

// A pseudo terminal has no modem lines: no bootstrap can start, and each entry sets
// the line back to its entry settings, so the phone still answers at 57600 Bd.
TEST_F(LinkPtyTest, FailedBootstrapLeavesTheLineAsItWas) {
  struct Case {
    const char* what;
    int (*call)(PortHandle);
    uint32_t error;
  };
  const Case cases[] = {
      {"WInitServiceMode", [](PortHandle h) { return WInitServiceMode(h, 1, 0); }, 0x000E0012},
      {"WInitServiceModeFast", [](PortHandle h) { return WInitServiceModeFast(h, 1, 0); },
       0x000E0012},
      {"WMobileOn", WMobileOn, 0x002A0012},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(h_), 0) << c.what;
    EXPECT_EQ(WComGetLastError(), c.error) << c.what;
    uint32_t baud = 0;
    EXPECT_EQ(WGetComConfiguration(h_, &baud), 1) << c.what;
    EXPECT_EQ(baud, 57600u) << c.what;
    EXPECT_TRUE(ping(h_)) << c.what << std::hex << " " << WComGetLastError();
  }
}

// The line goes away: reads and writes fail at once, and each failure keeps the
// system's reason, for WComGetLineFailure and in the trace.
TEST_F(LinkPtyTest, LineThatGoesAwayFailsAtOnceAndSaysWhy) {
  const std::string trace = scratch_path("gone.log").string();
  ASSERT_EQ(WComStartDebugging(h_, trace.c_str()), 1);
  char reason[128] = "unchanged";
  EXPECT_EQ(WComGetLineFailure(h_, reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "");
  ASSERT_EQ(WComSetTimeOut(h_, 2000), 1);
  phone_.stop();
  uint8_t b = 0;
  const auto t0 = RealClock::now();
  EXPECT_EQ(WComGet(h_, &b), 0);
  EXPECT_LT(ms_since(t0), kLateMs);  // not the 2 s timeout
  EXPECT_EQ(WComGetLastError(), 0x000C0011u);
  // The slave of a terminal whose master is gone: poll says hang-up, read says end of
  // file, write says EIO.
  const std::string read_reason = "read: the line hung up (POLLHUP)";
  EXPECT_EQ(WComGetLineFailure(h_, reason, sizeof reason), 1);
  EXPECT_EQ(std::string(reason), read_reason);
  const uint8_t request[] = {0x14};
  EXPECT_EQ(WComWrite(h_, 0x02, 1, request), 0);
  EXPECT_EQ(WComGetLastError(), 0x00020006u);
  EXPECT_EQ(WComGetLineFailure(h_, reason, sizeof reason), 1);
  const std::string write_reason = std::string("write: ") + std::strerror(EIO);
  EXPECT_EQ(std::string(reason), write_reason);
  char cut[10] = {};
  EXPECT_EQ(WComGetLineFailure(h_, cut, sizeof cut), 1);
  EXPECT_EQ(std::string(cut), write_reason.substr(0, 9));
  ASSERT_EQ(WComSopDebugging(h_), 1);
  const std::string lines = file_text(trace);
  EXPECT_NE(lines.find("2: T:"), std::string::npos) << lines;
  EXPECT_NE(lines.find(" E:" + read_reason + "\r\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find(" E:" + write_reason + "\r\n"), std::string::npos) << lines;
  EXPECT_EQ(WComGetLineFailure(KRX_INVALID_HANDLE, reason, sizeof reason), 0);
  EXPECT_EQ(WComGetLineFailure(h_, nullptr, 0), 1);
}

// A responder on a pseudo terminal that answers each ping the moment it is read, far
// sooner than the ping and its answer take at 57600 Bd: on a line that is not paced by
// its speed, such an answer is the answer.
TEST(LinkPtyInstantTest, AnAnswerThatComesAtOnceOnAPseudoTerminalIsTaken) {
  int master = -1, slave = -1;
  char name[128] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);
  std::atomic<bool> done{false};
  std::thread responder([&] {
    const std::uint8_t answer[] = {0x02, 0x02, 0x00, 0x14, 0xAA};
    std::uint8_t got[4];
    std::size_t have = 0;
    while (!done) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = ::read(master, got + have, sizeof got - have);
      if (n <= 0) continue;
      have += static_cast<std::size_t>(n);
      if (have < sizeof got) continue;
      have = 0;
      if (::write(master, answer, sizeof answer) != static_cast<ssize_t>(sizeof answer)) return;
    }
  });
  ::setenv("KRX_COM4", name, 1);
  const PortHandle h = WComOpen(3, 57600);
  EXPECT_NE(h, KRX_INVALID_HANDLE);
  int answered = 0;
  for (int i = 0; i < 50 && h != KRX_INVALID_HANDLE; ++i) answered += WPingMobileFast(h);
  EXPECT_EQ(answered, 50);
  if (h != KRX_INVALID_HANDLE) WComClose(h);
  done = true;
  responder.join();
  ::close(master);
  ::unsetenv("KRX_COM4");
}

// A phone on a pseudo terminal whose every answer comes 600 to 700 ms late, in order.
// The hardware data answer repeats nothing the library compares, so only the window
// keeps the answer for selector 1 from being taken for selector 2's: the second
// request goes out once the first answer has come, and either fails or gets its own
// bytes.
TEST(LinkPtyLateTest, AnAnswerLateBeyondTheTimeoutIsNotTakenForTheNextRequest) {
  PhonesimProcess phone(KRX_PHONESIM_BIN,
                        {"--phone", "late_answers_ms=600:700,hw_data=1:A1,hw_data=2:B2B2"});
  ASSERT_TRUE(phone.started());
  ::setenv("KRX_COM3", phone.path().c_str(), 1);
  const PortHandle h = WComOpen(2, 57600);
  ASSERT_NE(h, KRX_INVALID_HANDLE);
  std::uint8_t count = 0;
  std::uint8_t data[29] = {};
  const auto t0 = RealClock::now();
  EXPECT_EQ(WGetHardwareData(h, 1, &count, data), 0);  // 250 ms: the answer comes later
  const int second = WGetHardwareData(h, 2, &count, data);
  if (second == 1) {
    EXPECT_EQ(count, 2);
    EXPECT_EQ(data[0], 0xB2);
  }
  // The second request waited for the first answer (600 ms or more after the first
  // request) before it went out, and then its own 250 ms.
  EXPECT_GE(ms_since(t0), 600.0 + 250.0);
  // What is left on its way is not taken either: a request of the first kind again.
  EXPECT_EQ(WComSetTimeOut(h, 1000), 1);
  EXPECT_EQ(WGetHardwareData(h, 1, &count, data), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(data[0], 0xA1);
  WComClose(h);
  ::unsetenv("KRX_COM3");
}

}  // namespace
}  // namespace krx::test
