// The rfc2217:// client against servers that misbehave, on loopback: one that storms
// it with options it refuses and never reads, one whose window closes while it is
// written to, one that never answers the modem lines (a server in front of a line
// that has none), and one that never answers purges.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "krx/krx.h"
#include "link/error_code.h"
#include "link/port_table.h"
#include "platform/serial/device_table.h"
#include "platform/serial/telnet.h"
#include "tests/support/fake_rfc2217_server.h"
#include "tests/support/line_checks.h"
#include "tests/support/phonesim_process.h"
#include "tests/support/time_bounds.h"

namespace krx::test {
namespace {

namespace tn = serial::telnet;

constexpr std::uint32_t kTimeoutMs = 20;
constexpr double kModemLineWaitMs = 250;  // the backend's wait for a first DTR or RTS answer
constexpr double kAfterOpenMs = 100;

// The port on `server`, with its timeout set; KRX_INVALID_HANDLE if either failed.
PortHandle open_on(const FakeRfc2217Server& server, std::uint32_t timeout_ms = 250) {
  const std::string name = "rfc2217://127.0.0.1:" + std::to_string(server.port());
  ::setenv("KRX_COM1", name.c_str(), 1);
  const PortHandle h = WComOpen(0, 57600);
  if (h != KRX_INVALID_HANDLE && WComSetTimeOut(h, timeout_ms) != 1) {
    WComClose(h);
    return KRX_INVALID_HANDLE;
  }
  return h;
}

// The receive purge that every Frame request makes.
serial::Status purge(PortHandle h) { return serial::purge(link::device_of(h), serial::purge_rx); }

template <typename Pred>
bool eventually(Pred pred, int ms = 2000) {
  for (int i = 0; i < ms / 10; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
    if (pred()) return true;
  return pred();
}

// IAC WILL 4..43, each option one we do not perform, with or without a data byte
// after each.
std::vector<std::uint8_t> option_storm(bool with_data) {
  std::vector<std::uint8_t> p;
  for (std::uint8_t o = 4; o <= 43; ++o) {
    p.insert(p.end(), {tn::kIac, tn::kWill, o});
    if (with_data) p.push_back('d');
  }
  return p;
}

struct Call {
  const char* what;
  int (*call)(PortHandle);
  double bound_ms;  // with the port timeout at 20 ms
  double waits;     // the read requests in it, each of which may end late
};

const Call kCalls[] = {
    {"WComGet", [](PortHandle h) { std::uint8_t b = 0; return WComGet(h, &b); }, kTimeoutMs, 1},
    {"WComGetWithTimeOut", [](PortHandle h) { std::uint8_t b = 0; return WComGetWithTimeOut(h, &b, kTimeoutMs); },
     kTimeoutMs, 1},
    {"WComRead", [](PortHandle h) { std::uint8_t s = 0, n = 0, d[32]; return WComRead(h, &s, &n, d); },
     static_cast<double>(bound::frame_read(kTimeoutMs)), static_cast<double>(bound::kFrameReadRequests)},
};

// A server that offers option after option and never reads: every call keeps its own
// bound, the client's memory stays flat, and each option is refused once only.
TEST(Rfc2217HostileServerTest, OptionStormThatNeverReadsKeepsEveryCallInItsBound) {
  for (const bool with_data : {true, false}) {
    SCOPED_TRACE(with_data ? "options with data bytes between" : "options alone");
    FakeRfc2217Server server;
    const PortHandle h = open_on(server, kTimeoutMs);
    ASSERT_NE(h, KRX_INVALID_HANDLE) << std::hex << WComGetLastError();
    server.reading = false;
    server.storm(option_storm(with_data));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the storm is under way

    const long before = own_resident_kb();
    const auto t0 = RealClock::now();
    int calls = 0;
    while (ms_since(t0) < 2000) {
      for (const Call& c : kCalls) {
        const auto t = RealClock::now();
        const int got = c.call(h);
        const double took = ms_since(t);
        EXPECT_LE(took, late_bound(c.bound_ms, c.waits)) << c.what;
        // Without data bytes there is nothing to read: the call waits out its timeout.
        if (!with_data) {
          EXPECT_EQ(got, 0) << c.what;
          EXPECT_GE(took, kTimeoutMs) << c.what;
        }
        ++calls;
      }
    }
    const long grown = own_resident_kb() - before;
    EXPECT_LT(grown, 2 * 1024) << "kB over " << calls << " calls";

    // Once the server reads again it finds each option refused exactly once.
    server.storm({});
    server.reading = true;
    ASSERT_EQ(WComSetTimeOut(h, 250), 1);
    std::uint8_t b = 0;
    WComGet(h, &b);  // hands over whatever is still owed
    const auto refusals = [&] {
      std::size_t n = 0;
      for (const auto& v : server.verbs_seen()) n += v[0] == tn::kDont && v[1] >= 4 && v[1] <= 43;
      return n;
    };
    eventually([&] { return refusals() >= 40; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // and nothing more comes
    EXPECT_EQ(refusals(), 40u);
    WComClose(h);
  }
}

// A server that asks for answers and never takes them (an option it switches on and
// off again and again, never reading) is given up as a failed line once the client
// owes it more than a bounded amount; the calls keep their bounds meanwhile.
TEST(Rfc2217HostileServerTest, ServerThatNeverTakesItsAnswersIsGivenUp) {
  FakeRfc2217Server server;
  const PortHandle h = open_on(server, kTimeoutMs);
  ASSERT_NE(h, KRX_INVALID_HANDLE) << std::hex << WComGetLastError();
  server.reading = false;
  server.storm({tn::kIac, tn::kWill, tn::kBinary, tn::kIac, tn::kWont, tn::kBinary});
  const long before = own_resident_kb();
  const auto t0 = RealClock::now();
  bool gone = false;
  while (!gone && ms_since(t0) < 20000) {
    std::uint8_t b = 0;
    const auto t = RealClock::now();
    EXPECT_EQ(WComGet(h, &b), 0);
    const double took = ms_since(t);
    EXPECT_LE(took, kTimeoutMs + kLateMs);
    gone = took < kTimeoutMs / 2.0;  // a failed line answers at once
  }
  EXPECT_TRUE(gone) << "still open after " << ms_since(t0) << " ms";
  EXPECT_LT(own_resident_kb() - before, 2 * 1024);
  ASSERT_EQ(WComSetTimeOut(h, 1000), 1);
  const auto t = RealClock::now();
  EXPECT_EQ(WComPut(h, 0x55), 0);
  EXPECT_LT(ms_since(t), kLateMs);  // not the 1 s timeout
  EXPECT_EQ(WComGetLastError(), 0x000B0006u);
  EXPECT_EQ(WComClose(h), 1);
}

// Distinct bytes per write, none of them IAC.
std::uint8_t write_value(int i) { return static_cast<std::uint8_t>(1 + i % 250); }

// The server stops reading while the client writes: each write keeps its bound, the
// writes after the first failure fail at once, and once the server reads again it gets
// every byte of every write that was reported as sent, in order, and no byte of the
// others. At the network's speed and at the line's.
TEST(Rfc2217HostileServerTest, EveryWriteReportedAsSentReachesTheServerAndNoFailedOne) {
  for (const std::uint32_t baud : {921600u, 57600u}) {
    SCOPED_TRACE(baud);
    FakeRfc2217Server server(4096);
    const PortHandle h = open_on(server, 1000);
    ASSERT_NE(h, KRX_INVALID_HANDLE) << std::hex << WComGetLastError();
    ASSERT_EQ(WComConfigure(h, baud), 1);
    server.reading = false;
    std::vector<std::uint8_t> succeeded;
    int failed = 0;
    for (int i = 0; i < 4000 && failed < 10; ++i) {
      const std::vector<std::uint8_t> bytes(255, write_value(i));
      const auto t = RealClock::now();
      const int ok = WComSendString(h, 255, bytes.data());
      const double took = ms_since(t);
      EXPECT_LE(took, 1000 + kLateMs) << "write " << i;
      if (ok == 1) {
        EXPECT_EQ(failed, 0) << "write " << i << " went after a failed one";
        succeeded.insert(succeeded.end(), bytes.begin(), bytes.end());
      } else {
        EXPECT_EQ(WComGetLastError(), 0x00020006u);
        if (failed > 0) {
          EXPECT_LT(took, kLateMs) << "write " << i << " on a failed line";  // not its 1 s
        }
        ++failed;
      }
    }
    ASSERT_EQ(failed, 10) << "the server's window never closed";
    server.reading = true;
    ASSERT_TRUE(eventually([&] { return server.client_gone(); })) << "the connection was not ended";
    const std::vector<std::uint8_t> got = server.data_seen();
    EXPECT_EQ(got.size(), succeeded.size()) << "bytes reported as sent, and bytes the server got";
    EXPECT_TRUE(got == succeeded) << "the server got other bytes than those reported as sent";
    WComClose(h);
  }
}

// A server that reads, whether it answers purges or not: a long run of writes all go
// through, the client learning how far the server has read from its answers.
TEST(Rfc2217HostileServerTest, ServerThatReadsTakesEveryWrite) {
  for (const bool purges : {true, false}) {
    SCOPED_TRACE(purges ? "server purges" : "server does not purge");
    FakeRfc2217Server server;
    server.purges = purges;
    const PortHandle h = open_on(server);
    ASSERT_NE(h, KRX_INVALID_HANDLE) << std::hex << WComGetLastError();
    ASSERT_EQ(WComConfigure(h, 921600), 1);
    ASSERT_EQ(purge(h), serial::Status::ok);
    std::vector<std::uint8_t> sent;
    for (int i = 0; i < 400; ++i) {
      const std::vector<std::uint8_t> bytes(255, write_value(i));
      ASSERT_EQ(WComSendString(h, 255, bytes.data()), 1) << "write " << i << std::hex << " "
                                                         << WComGetLastError();
      sent.insert(sent.end(), bytes.begin(), bytes.end());
    }
    EXPECT_TRUE(eventually([&] { return server.data_seen().size() >= sent.size(); }));
    EXPECT_TRUE(server.data_seen() == sent);
    WComClose(h);
  }
}

// A server that never answers PURGE-DATA (and answers everything else): the first purge
// costs one round trip, not the answer bound; the server is then taken not to purge,
// and every later purge is local only: it returns at once, asks the server nothing,
// and still drops what has arrived. Frames go out without waiting for a purge.
TEST(Rfc2217PurgeTest, ServerThatNeverAnswersPurgesIsPurgedLocally) {
  FakeRfc2217Server server;
  server.purges = false;
  const PortHandle h = open_on(server);
  ASSERT_NE(h, KRX_INVALID_HANDLE) << std::hex << WComGetLastError();
  auto t = RealClock::now();
  EXPECT_EQ(purge(h), serial::Status::ok);
  EXPECT_LT(ms_since(t), kLateMs);  // not the 1 s answer bound
  ASSERT_TRUE(eventually([&] { return server.purges_seen() == 1; }));
  for (int i = 0; i < 5; ++i) {
    server.push({'o', 'l', 'd'});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // it has arrived
    t = RealClock::now();
    EXPECT_EQ(purge(h), serial::Status::ok);
    EXPECT_LT(ms_since(t), kLateMs) << "purge " << i;  // no wait for an answer
    std::uint8_t b = 0;
    EXPECT_EQ(WComGetWithTimeOut(h, &b, 20), 0) << "purged data came through: " << int{b};
  }
  const std::uint8_t request[] = {0x14};
  for (int i = 0; i < 5; ++i) {
    t = RealClock::now();
    EXPECT_EQ(WComWrite(h, 0x02, 1, request), 1);
    EXPECT_LT(ms_since(t), kLateMs) << "Frame " << i;  // its own wire time, no purge's 1 s
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.purges_seen(), 1u) << "purges asked of a server that does not purge";
  WComClose(h);
}

// A write longer than the line carries within its timeout ends at the timeout, as a
// UART's does, and what did not fit is never sent: at 57600 Bd 20 ms carry 115
// characters, and 16 more wait in the FIFO.
TEST(Rfc2217WriteTest, WriteLongerThanItsTimeoutSendsOnlyWhatTheLineCarries) {
  FakeRfc2217Server server;
  const PortHandle h = open_on(server, kTimeoutMs);
  ASSERT_NE(h, KRX_INVALID_HANDLE) << std::hex << WComGetLastError();
  std::vector<std::uint8_t> bytes(255);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  const auto t = RealClock::now();
  EXPECT_EQ(WComSendString(h, 255, bytes.data()), 0);
  const double took = ms_since(t);
  EXPECT_GE(took, kTimeoutMs);
  EXPECT_LE(took, kTimeoutMs + kLateMs);
  ASSERT_EQ(WComSetTimeOut(h, 250), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the line is free again
  ASSERT_EQ(WComSendString(h, 3, bytes.data() + 252), 1);
  std::vector<std::uint8_t> want(bytes.begin(), bytes.begin() + 131);
  want.insert(want.end(), bytes.begin() + 252, bytes.end());
  EXPECT_TRUE(eventually([&] { return server.data_seen().size() >= want.size(); }));
  EXPECT_EQ(server.data_seen(), want);
  WComClose(h);
}

// DTR and RTS requests that the server never answers: the open goes on after the short
// modem-line wait for each line, WSetIgnition reports the failure at once, the line
// settings need no wait of their own; once the server answers the lines after all,
// they are carried again.
TEST(Rfc2217ModemLineTest, LinesTheServerNeverAnswersAreNotSupported) {
  FakeRfc2217Server server;
  server.modem_lines = false;
  auto t = RealClock::now();
  const PortHandle h = open_on(server);
  double took = ms_since(t);
  ASSERT_NE(h, KRX_INVALID_HANDLE) << std::hex << WComGetLastError();
  EXPECT_GE(took, 2 * kModemLineWaitMs + kAfterOpenMs);  // DTR lowered, RTS raised
  EXPECT_LE(took, late_bound(2 * kModemLineWaitMs + kAfterOpenMs, 3));

  link::dwError = 0x00440011;  // the ignition functions leave the last error as it is
  t = RealClock::now();
  EXPECT_EQ(WSetIgnition(h), 0);
  EXPECT_EQ(WResetIgnition(h), 0);
  EXPECT_LT(ms_since(t), kLateMs);  // not a modem-line wait of 250 ms each
  EXPECT_EQ(WComGetLastError(), 0x00440011u);
  t = RealClock::now();
  EXPECT_EQ(WComParity(h, 2), 1) << std::hex << WComGetLastError();
  EXPECT_LT(ms_since(t), 10 + kLateMs);  // its own 10 ms wait alone, no 250 ms one

  server.modem_lines = true;
  EXPECT_EQ(WSetIgnition(h), 0);  // goes out unawaited; the server answers it now
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(WSetIgnition(h), 0);  // awaited again, and answered
  EXPECT_NE(WResetIgnition(h), 0);
  WComClose(h);
}

}  // namespace
}  // namespace krx::test
