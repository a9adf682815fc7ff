// The stop request in real time: a wait on a pseudo terminal, a settling wait of the
// clock, an RFC 2217 negotiation and a read over the network end within 50 ms of
// WComInterrupt from another thread, from a signal handler on the waiting thread, or of
// a byte on the watched descriptor; the port then works again.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "krx/krx.h"
#include "tests/support/fake_rfc2217_server.h"
#include "tests/support/phonesim_process.h"

namespace krx::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr long kStopAfterMs = 100;
constexpr long kBoundMs = 50;  // a stop ends every wait within this

long ms_since(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<milliseconds>(Clock::now() - t).count());
}

// Runs `call` and asks for a stop `kStopAfterMs` after its start with `ask`, from
// another thread: the call's result, how long it took, and how long it went on after
// the request (a loaded machine may wake the asking thread late).
struct Timed {
  int result;
  long ms;
  long after_request_ms;
};
Timed stopped_by_thread(const std::function<int()>& call, const std::function<void()>& ask,
                        long after_ms = kStopAfterMs) {
  const auto start = Clock::now();
  Clock::time_point asked;
  std::thread asker([&] {
    std::this_thread::sleep_until(start + milliseconds(after_ms));
    asked = Clock::now();
    ask();
  });
  const int r = call();
  const auto end = Clock::now();
  asker.join();
  return {r, ms_since(start), static_cast<long>(std::chrono::duration_cast<milliseconds>(
                                                    end - asked).count())};
}

class StopPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(phone_.started()) << "krx-phonesim did not start";
    ::setenv("KRX_COM1", phone_.path().c_str(), 1);
    WComClearInterrupt();
    h_ = WComOpen(0, 57600);
    ASSERT_NE(h_, KRX_INVALID_HANDLE) << std::hex << WComGetLastError();
  }
  void TearDown() override {
    WComClearInterrupt();
    WComSetInterruptFd(-1);
    if (h_ != KRX_INVALID_HANDLE) WComClose(h_);
  }
  // A phone that stays silent: switched off, and a pseudo terminal has no DTR to
  // start its loader.
  PhonesimProcess phone_{KRX_PHONESIM_BIN, {"--phone", "power=off"}};
  PortHandle h_ = KRX_INVALID_HANDLE;
};

TEST_F(StopPtyTest, AReceiveOfFiveSecondsEndsOnAStopFromAnotherThread) {
  ASSERT_EQ(WComSetTimeOut(h_, 5000), 1);
  uint8_t s = 0, n = 0, data[32];
  const Timed t = stopped_by_thread(
      [&] { return WComReceive(h_, 0x02, 0x14, &s, &n, data); }, WComInterrupt);
  EXPECT_EQ(t.result, 0);
  EXPECT_GE(t.ms, kStopAfterMs);
  EXPECT_LE(t.after_request_ms, kBoundMs);
  EXPECT_EQ(WComGetLastError(), static_cast<uint32_t>(KRX_ERROR_INTERRUPTED));
}

TEST_F(StopPtyTest, APingEndsOnAByteOnTheWatchedDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(WComSetInterruptFd(fds[0]), 1);
  ASSERT_EQ(WComSetTimeOut(h_, 5000), 1);
  const Timed t = stopped_by_thread([&] { return WPingMobile(h_); },
                                    [&] { ASSERT_EQ(::write(fds[1], "\x02", 1), 1); });
  EXPECT_EQ(t.result, 0);
  EXPECT_LE(t.after_request_ms, kBoundMs);
  EXPECT_EQ(WComGetLastError(), static_cast<uint32_t>(KRX_ERROR_INTERRUPTED));
  WComClearInterrupt();
  pollfd p{fds[0], POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the clear read the byte away";
  ::close(fds[0]);
  ::close(fds[1]);
}

void interrupt_on_alarm(int) { WComInterrupt(); }

TEST_F(StopPtyTest, AWaitEndsOnAStopFromASignalHandlerOnItsOwnThread) {
  struct sigaction sa {};
  sa.sa_handler = interrupt_on_alarm;
  sa.sa_flags = SA_RESTART;  // poll() is never restarted: the wait sees the flag
  sigemptyset(&sa.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGALRM, &sa, &old), 0);
  itimerval timer{};
  timer.it_value.tv_usec = kStopAfterMs * 1000;
  const auto start = Clock::now();
  ASSERT_EQ(::setitimer(ITIMER_REAL, &timer, nullptr), 0);
  uint8_t b = 0;
  EXPECT_EQ(WComGetWithTimeOut(h_, &b, 5000), 0);
  const long ms = ms_since(start);
  ::sigaction(SIGALRM, &old, nullptr);
  EXPECT_LE(ms, kStopAfterMs + kBoundMs);
  EXPECT_EQ(WComGetLastError(), static_cast<uint32_t>(KRX_ERROR_INTERRUPTED));
  uint32_t timeout = 0;
  ASSERT_EQ(WComGetTimeOut(h_, &timeout), 1);
  EXPECT_EQ(timeout, 250u) << "the port's timeout is set back";
}

TEST_F(StopPtyTest, TheSettlingWaitOfALineChangeEndsOnAStop) {
  const Timed t = stopped_by_thread([&] { return WComConfigure(h_, 19200); }, WComInterrupt, 30);
  EXPECT_EQ(t.result, 0);
  EXPECT_LE(t.after_request_ms, kBoundMs);
  uint32_t baud = 0;
  ASSERT_EQ(WGetComConfiguration(h_, &baud), 1);
  EXPECT_EQ(baud, 19200u) << "the speed is set; only its settling was cut";
}

TEST(StopPtyLiveTest, ThePortAnswersAgainOnceTheStopIsCleared) {
  PhonesimProcess phone(KRX_PHONESIM_BIN);
  ASSERT_TRUE(phone.started());
  ::setenv("KRX_COM1", phone.path().c_str(), 1);
  WComClearInterrupt();
  const PortHandle h = WComOpen(0, 57600);
  ASSERT_NE(h, KRX_INVALID_HANDLE);
  WComInterrupt();
  EXPECT_EQ(WPingMobile(h), 0);
  WComClearInterrupt();
  EXPECT_EQ(WPingMobile(h), 1) << std::hex << WComGetLastError();
  EXPECT_EQ(WComClose(h), 1);
}

// A server that accepts the connection and never agrees to the COM-PORT-OPTION: the
// open would wait 1 s for the negotiation.
TEST(StopRfc2217Test, AnOpenWhoseServerNeverNegotiatesEndsOnAStop) {
  FakeRfc2217Server server;
  server.answering = false;
  const std::string name = "rfc2217://127.0.0.1:" + std::to_string(server.port());
  ::setenv("KRX_COM3", name.c_str(), 1);
  WComClearInterrupt();
  PortHandle h = 0;
  const Timed t = stopped_by_thread(
      [&] {
        h = WComOpen(2, 57600);
        return h == KRX_INVALID_HANDLE ? 0 : 1;
      },
      WComInterrupt);
  EXPECT_EQ(t.result, 0);
  EXPECT_LE(t.after_request_ms, kBoundMs);
  EXPECT_EQ(WComGetLastError(), static_cast<uint32_t>(KRX_ERROR_INTERRUPTED));
  char reason[128], group[64];
  EXPECT_EQ(WComGetOpenFailure(reason, sizeof reason, group, sizeof group), 1);
  EXPECT_STREQ(reason, "stopped on request");
  WComClearInterrupt();
  ::unsetenv("KRX_COM3");
}

// A read over the network that would wait 5 s ends on a stop; the connection stays,
// and the port reads again once the stop is cleared.
TEST(StopRfc2217Test, AReadOverTheNetworkEndsOnAStopAndThePortReadsAgain) {
  FakeRfc2217Server server;
  const std::string name = "rfc2217://127.0.0.1:" + std::to_string(server.port());
  ::setenv("KRX_COM3", name.c_str(), 1);
  WComClearInterrupt();
  const PortHandle h = WComOpen(2, 57600);
  ASSERT_NE(h, KRX_INVALID_HANDLE) << std::hex << WComGetLastError();
  uint8_t b = 0;
  const Timed t =
      stopped_by_thread([&] { return WComGetWithTimeOut(h, &b, 5000); }, WComInterrupt);
  EXPECT_EQ(t.result, 0);
  EXPECT_GE(t.ms, kStopAfterMs);
  EXPECT_LE(t.after_request_ms, kBoundMs);
  EXPECT_EQ(WComGetLastError(), static_cast<uint32_t>(KRX_ERROR_INTERRUPTED));
  WComClearInterrupt();
  server.push({0x5A});
  EXPECT_EQ(WComGetWithTimeOut(h, &b, 1000), 1) << std::hex << WComGetLastError();
  EXPECT_EQ(b, 0x5A);
  EXPECT_EQ(WComClose(h), 1);
  ::unsetenv("KRX_COM3");
}

}  // namespace
}  // namespace krx::test
