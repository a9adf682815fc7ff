// The rfc2217:// backend in real time against krx-phonesim --rfc2217 on loopback,
// and against servers that cannot be reached or do not answer.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "krx/krx.h"
#include "link/error_code.h"
#include "link/port_table.h"
#include "platform/clock/clock.h"
#include "platform/serial/device_table.h"
#include "platform/serial/net_socket.h"
#include "platform/serial/telnet.h"
#include "tests/support/line_checks.h"
#include "tests/support/fake_rfc2217_server.h"
#include "tests/support/phonesim_process.h"
#include "tests/support/test_socket.h"

namespace krx::test {
namespace {

using Clock = std::chrono::steady_clock;
namespace tn = serial::telnet;

// The backend's documented bounds.
constexpr double kConnectBoundMs = 3000;
constexpr double kAnswerBoundMs = 1000;
constexpr double kSlackMs = 500;

void use_server(int port) {
  const std::string name = "rfc2217://127.0.0.1:" + std::to_string(port);
  ::setenv("KRX_COM1", name.c_str(), 1);
}

// The bootstrap loader's answer to one trigger byte, or -1 for none within 45 ms.
int trigger_answer(PortHandle h) {
  if (WComPut(h, 0x55) != 1) return -2;
  uint8_t b = 0;
  return WComGetWithTimeOut(h, &b, 45) == 1 ? b : -1;
}

class Rfc2217PhonesimTest : public ::testing::Test {
 protected:
  void open(const std::vector<std::string>& phone_options = {}) {
    phone_ = std::make_unique<PhonesimProcess>(PhonesimProcess::Rfc2217{}, KRX_PHONESIM_BIN,
                                               phone_options);
    ASSERT_TRUE(phone_->started()) << "krx-phonesim did not start";
    ASSERT_NE(phone_->port(), 0) << phone_->path();
    use_server(phone_->port());
    link::dwError = 0;
    h_ = WComOpen(0, 57600);
    ASSERT_NE(h_, KRX_INVALID_HANDLE) << std::hex << WComGetLastError();
  }
  void TearDown() override {
    if (h_ != KRX_INVALID_HANDLE) WComClose(h_);
  }
  std::unique_ptr<PhonesimProcess> phone_;
  PortHandle h_ = KRX_INVALID_HANDLE;
};

TEST_F(Rfc2217PhonesimTest, PingExchange) {
  open();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ping(h_)) << std::hex << WComGetLastError();
}

// A host name is resolved, and each of its addresses tried: "localhost" may give ::1
// first, where nothing listens.
TEST_F(Rfc2217PhonesimTest, HostNameIsResolved) {
  open();
  ASSERT_EQ(WComClose(h_), 1);
  const std::string name = "rfc2217://localhost:" + std::to_string(phone_->port());
  ::setenv("KRX_COM1", name.c_str(), 1);
  h_ = WComOpen(0, 57600);
  ASSERT_NE(h_, KRX_INVALID_HANDLE) << std::hex << WComGetLastError();
  EXPECT_TRUE(ping(h_)) << std::hex << WComGetLastError();
}

// One client at a time: a second one is turned away at once, and the first keeps its line.
TEST_F(Rfc2217PhonesimTest, SecondClientIsTurnedAway) {
  open();
  ::setenv("KRX_COM2", ("rfc2217://127.0.0.1:" + std::to_string(phone_->port())).c_str(), 1);
  const auto t0 = Clock::now();
  EXPECT_EQ(WComOpen(1, 57600), KRX_INVALID_HANDLE);
  EXPECT_LT(ms_since(t0), kLateMs);  // not the 1 s negotiation bound
  EXPECT_EQ(WComGetLastError(), 0x00010001u);
  EXPECT_TRUE(ping(h_)) << std::hex << WComGetLastError();
}

TEST_F(Rfc2217PhonesimTest, ShortTimeoutOnASilentLineIsKeptToTheMillisecond) {
  open();
  expect_short_timeout_kept(h_);
}

// The phone hears what the line is set to: at 19200 Bd with even parity it garbles a
// ping sent at 57600 8N1's place, and answers again once the line is restored.
TEST_F(Rfc2217PhonesimTest, LineSettingsReachThePhone) {
  open();
  ASSERT_EQ(WComConfigure(h_, 19200), 1) << std::hex << WComGetLastError();
  ASSERT_EQ(WComParity(h_, 2), 1) << std::hex << WComGetLastError();
  uint32_t baud = 0;
  ASSERT_EQ(WGetComConfiguration(h_, &baud), 1);
  EXPECT_EQ(baud, 19200u);
  EXPECT_FALSE(ping(h_));
  ASSERT_EQ(WComParity(h_, 0), 1);
  ASSERT_EQ(WComConfigure(h_, 57600), 1);
  ASSERT_EQ(WGetComConfiguration(h_, &baud), 1);
  EXPECT_EQ(baud, 57600u);
  EXPECT_TRUE(ping(h_)) << std::hex << WComGetLastError();
}

// The bootstrap loader answers the trigger only while the ignition line is up: DTR
// crosses the network both ways.
TEST_F(Rfc2217PhonesimTest, IgnitionReachesTheBootstrapLoader) {
  open({"--phone", "power=off"});
  ASSERT_EQ(WComConfigure(h_, 19200), 1);
  ASSERT_EQ(WComParity(h_, 2), 1);
  EXPECT_EQ(trigger_answer(h_), -1) << "ignition low";
  ASSERT_NE(WSetIgnition(h_), 0);
  EXPECT_EQ(trigger_answer(h_), 0xA0) << "ignition raised";
  ASSERT_NE(WResetIgnition(h_), 0);
  ASSERT_NE(WSetIgnition(h_), 0);  // a new rising edge restarts the loader
  EXPECT_EQ(trigger_answer(h_), 0xA0) << "ignition raised again";
  ASSERT_NE(WResetIgnition(h_), 0);
  EXPECT_EQ(WSendTriggerAndWaitForAck(h_), 1) << std::hex << WComGetLastError();
}

TEST_F(Rfc2217PhonesimTest, ServerThatGoesAwayFailsReadsAndWritesAtOnce) {
  open();
  ASSERT_EQ(WComSetTimeOut(h_, 2000), 1);
  phone_->stop();
  uint8_t b = 0;
  auto t0 = Clock::now();
  EXPECT_EQ(WComGet(h_, &b), 0);
  EXPECT_LT(ms_since(t0), kLateMs);  // not the 2 s timeout
  EXPECT_EQ(WComGetLastError(), 0x000C0011u);
  t0 = Clock::now();
  EXPECT_EQ(WComPut(h_, 0x55), 0);
  EXPECT_LT(ms_since(t0), kLateMs);
  EXPECT_EQ(WComGetLastError(), 0x000B0006u);
}

// ---- The server against a client that misbehaves ---------------------------------

// A client that sends requests and never reads the answers holds the server to a
// bounded output: the server stops taking its requests, and TCP holds the client back.
TEST(Rfc2217ServerTest, ClientThatNeverReadsKeepsTheServersMemoryBounded) {
  PhonesimProcess phone(PhonesimProcess::Rfc2217{}, KRX_PHONESIM_BIN);
  ASSERT_TRUE(phone.started());
  const long before = resident_kb(phone.pid());
  ASSERT_GT(before, 0);
  const sock::Fd fd = sock::connect_loopback(phone.port());
  ASSERT_NE(fd, sock::kNone);

  // Signature queries, 6 bytes each, each answered with 18.
  std::vector<std::uint8_t> queries;
  for (int i = 0; i < 10922; ++i)
    queries.insert(queries.end(), {tn::kIac, tn::kSb, tn::kComPort, 0, tn::kIac, tn::kSe});
  constexpr std::size_t kFlood = std::size_t{64} << 20;
  std::size_t sent = 0;
  const auto t0 = Clock::now();
  auto moved = t0;
  while (sent < kFlood && ms_since(moved) < 500 && ms_since(t0) < 10000) {
    sock::PollFd p{fd, POLLOUT, 0};
    if (sock::poll_fds(&p, 1, 50) <= 0) continue;
    const int n = sock::send_now(fd, std::span(queries).subspan(sent % queries.size()));
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      moved = Clock::now();
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // what it took is decoded
  const long grown = resident_kb(phone.pid()) - before;
  sock::close(fd);
  EXPECT_LT(grown, 16 * 1024) << sent << " bytes of queries taken";
}

#ifndef _WIN32  // the socket is found among the process's descriptors
// Sockets open in this process.
std::set<int> open_sockets() {
  std::set<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec).string().starts_with("socket:"))
      fds.insert(std::stoi(e.path().filename().string()));
  }
  return fds;
}

// A close that fails (here: its socket was closed behind its back) keeps the port in
// the table, as a failed close does; the next close finishes it.
TEST_F(Rfc2217PhonesimTest, FailedCloseKeepsThePortForAnotherClose) {
  phone_ = std::make_unique<PhonesimProcess>(PhonesimProcess::Rfc2217{}, KRX_PHONESIM_BIN);
  ASSERT_TRUE(phone_->started());
  use_server(phone_->port());
  const std::set<int> before = open_sockets();
  h_ = WComOpen(0, 57600);
  ASSERT_NE(h_, KRX_INVALID_HANDLE) << std::hex << WComGetLastError();
  std::vector<int> opened;
  for (const int fd : open_sockets())
    if (!before.contains(fd)) opened.push_back(fd);
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_EQ(::close(opened[0]), 0);

  EXPECT_EQ(WComClose(h_), 0);
  EXPECT_EQ(WComGetLastError(), 0x00300038u);
  EXPECT_EQ(WComClose(h_), 1);
  h_ = KRX_INVALID_HANDLE;
}
#endif

// ---- Servers that cannot be reached or do not answer ----------------------------

// Whatever else the server sends, only its data reaches the reader, byte for byte:
// commands and notifications are consumed, a subnegotiation too long to keep is dropped
// whole, and an option we do not perform is refused.
TEST(Rfc2217StreamTest, OnlyDataFromTheServerReachesTheReader) {
  FakeRfc2217Server server;
  use_server(server.port());
  const PortHandle h = WComOpen(0, 57600);
  ASSERT_NE(h, KRX_INVALID_HANDLE) << std::hex << WComGetLastError();
  std::vector<std::uint8_t> stream{'a', tn::kIac, tn::kIac, 'b'};
  for (const std::uint8_t command : {241, 242, 243, 246, 249, 240})  // NOP DM BRK AYT GA SE
    stream.insert(stream.end(), {tn::kIac, command});
  stream.insert(stream.end(), {tn::kIac, tn::kSb, tn::kComPort, 107, 0x30, tn::kIac, tn::kSe});
  stream.insert(stream.end(), {tn::kIac, tn::kSb, tn::kComPort, 106, 0x00, tn::kIac, tn::kSe});
  stream.insert(stream.end(), {tn::kIac, tn::kSb, 24});  // longer than any kept
  stream.insert(stream.end(), 300, 'x');
  stream.insert(stream.end(), {tn::kIac, tn::kIac, tn::kIac, tn::kSe, 'c'});
  stream.insert(stream.end(), {tn::kIac, tn::kDo, 24, tn::kIac, tn::kWill, 1, 'd', tn::kIac});
  server.push(stream);
  server.push({tn::kIac, 'e'});  // a doubled IAC split across two sends
  ASSERT_EQ(WComSetTimeOut(h, 500), 1);
  std::array<std::uint8_t, 7> got{};
  std::size_t n = 0;
  ASSERT_EQ(serial::read(link::device_of(h), got, &n), serial::Status::ok);
  EXPECT_EQ(std::string(got.begin(), got.begin() + n), std::string("a\xFF" "bcd\xFF" "e"));
  // The refusals went out with the read; the server takes them in its own time.
  const auto saw = [&](std::uint8_t verb, std::uint8_t option) {
    for (int i = 0; i < 100; ++i) {  // 10 ms steps: at most 1 s
      const auto verbs = server.verbs_seen();
      if (std::find(verbs.begin(), verbs.end(), std::array{verb, option}) != verbs.end())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  EXPECT_TRUE(saw(tn::kWont, 24)) << "terminal type refused";
  EXPECT_TRUE(saw(tn::kDont, 1)) << "the server's echo refused";
  WComClose(h);
}

TEST(Rfc2217OpenTest, ServerThatCannotBeReachedFailsOpenWithinTheConnectBound) {
  use_server(unused_loopback_port());
  const auto t0 = Clock::now();
  EXPECT_EQ(WComOpen(0, 57600), KRX_INVALID_HANDLE);
  EXPECT_LT(ms_since(t0), kConnectBoundMs + kSlackMs);
  EXPECT_EQ(WComGetLastError(), 0x00010001u);  // "Could not open serial device"
}

// A server that never takes the connection: the open ends at the connect bound, in
// real time also in a process that runs in virtual time (the network is real), and
// says why.
TEST(Rfc2217OpenTest, ServerThatNeverTakesTheConnectionFailsOpenAtTheConnectBound) {
  sock::SilentServer server;
  ASSERT_NE(server.port(), 0);
  use_server(server.port());
  for (const bool virtual_time : {false, true}) {
    SCOPED_TRACE(virtual_time ? "virtual time" : "real time");
    if (virtual_time) clock::use_virtual();
    const auto t0 = Clock::now();
    EXPECT_EQ(WComOpen(0, 57600), KRX_INVALID_HANDLE);
    const double took = ms_since(t0);
    clock::use_real();
    EXPECT_GE(took, kConnectBoundMs);
    EXPECT_LT(took, kConnectBoundMs + kLateMs);
    char reason[256] = "";
    EXPECT_EQ(WComGetOpenFailure(reason, sizeof reason, nullptr, 0), 1);
    EXPECT_STREQ(reason, "server cannot be reached (no answer within 3000 ms)");
  }
}

// The same server tried within a bound: the trial ends at the bound and names it.
TEST(Rfc2217OpenTest, TrialWithinABoundEndsAtTheBound) {
  sock::SilentServer server;
  ASSERT_NE(server.port(), 0);
  const std::string name = "rfc2217://127.0.0.1:" + std::to_string(server.port());
  char reason[256] = "";
  const auto t0 = Clock::now();
  EXPECT_EQ(WComTryDeviceWithin(name.c_str(), 57600, 8, 0, 1, 400, reason, sizeof reason), 0);
  const double took = ms_since(t0);
  EXPECT_GE(took, 400.0);
  EXPECT_LT(took, 400 + kLateMs);
  EXPECT_STREQ(reason, "server cannot be reached (no answer within 400 ms)");
}

TEST(Rfc2217OpenTest, ServerThatNeverNegotiatesFailsOpenWithinTheAnswerBound) {
  FakeRfc2217Server server;
  server.answering = false;
  use_server(server.port());
  const auto t0 = Clock::now();
  EXPECT_EQ(WComOpen(0, 57600), KRX_INVALID_HANDLE);
  EXPECT_GE(ms_since(t0), kAnswerBoundMs);
  EXPECT_LT(ms_since(t0), kAnswerBoundMs + kSlackMs);
  EXPECT_EQ(WComGetLastError(), 0x00010001u);
}

// Why an open failed, as WComGetOpenFailure says it, for each way a server turns a
// client away: the kind of failure, and the system's words or what the server did.
TEST(Rfc2217OpenTest, OpenFailureSaysHowTheServerTurnedTheClientAway) {
  using Welcome = FakeRfc2217Server::Welcome;
  const std::string kClosedReason = "connection refused (the server closed the connection)";
  struct Case {
    const char* what;
    Welcome welcome;
    std::string reason;
    double bound_ms;
  };
  const Case cases[] = {
      {"resets the connection", Welcome::reset,
       "connection refused (" + serial::net::error_text(sock::kConnectionReset) + ")", kLateMs},
      {"closes the connection", Welcome::close, kClosedReason, kLateMs},
      {"refuses the COM-PORT-OPTION", Welcome::refuse_option,
       "server did not negotiate (it refused the COM-PORT-OPTION)", kLateMs},
      {"never agrees", Welcome::serve,
       "server did not negotiate (no answer within 1000 ms to the COM-PORT-OPTION)",
       kAnswerBoundMs + kSlackMs},
      {"agrees and answers nothing", Welcome::agree_only,
       "server did not negotiate (no answer within 1000 ms about the line)",
       kAnswerBoundMs + kSlackMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRfc2217Server server;
    server.welcome = c.welcome;
    server.answering = c.welcome != Welcome::serve;  // "serve" muted: it never agrees
    use_server(server.port());
    const auto t0 = Clock::now();
    EXPECT_EQ(WComOpen(0, 57600), KRX_INVALID_HANDLE);
    EXPECT_LT(ms_since(t0), c.bound_ms);
    EXPECT_EQ(WComGetLastError(), 0x00010001u);
    char reason[256] = "";
    char group[64] = "";
    EXPECT_EQ(WComGetOpenFailure(reason, sizeof reason, group, sizeof group), 1);
#ifdef _WIN32
    // wine's Winsock tells a reset from the end of a connection in neither recv nor
    // FD_CLOSE (Windows does, in both): either is the system's word for it there.
    if (c.welcome == Welcome::reset && std::string(reason) == kClosedReason) continue;
#endif
    EXPECT_EQ(std::string(reason), c.reason);
    EXPECT_STREQ(group, "");
  }
  // Nothing listens: the system refuses the connection, in its words where they say
  // more than the kind of failure does.
  use_server(unused_loopback_port());
  EXPECT_EQ(WComOpen(0, 57600), KRX_INVALID_HANDLE);
  char reason[256] = "";
  EXPECT_EQ(WComGetOpenFailure(reason, sizeof reason, nullptr, 0), 1);
  const std::string refused = serial::net::error_text(sock::kConnectionRefused);
  EXPECT_EQ(std::string(reason), refused == "Connection refused" ? "connection refused"
                                                                 : "connection refused (" + refused + ")");
}

TEST(Rfc2217OpenTest, MalformedNamesAreNotOpened) {
  for (const char* name : {"rfc2217://", "rfc2217://127.0.0.1", "rfc2217://127.0.0.1:",
                           "rfc2217://127.0.0.1:0", "rfc2217://127.0.0.1:65536",
                           "rfc2217://127.0.0.1:80x", "rfc2217://:80", "rfc2217://[::1:80",
                           "rfc2217://a b:80", "rfc2217://h;ls:80", "rfc2217://[::1]80"}) {
    ::setenv("KRX_COM1", name, 1);
    const auto t0 = Clock::now();
    EXPECT_EQ(WComOpen(0, 57600), KRX_INVALID_HANDLE) << name;
    EXPECT_LT(ms_since(t0), kLateMs) << name;  // no connection tried
    EXPECT_EQ(WComGetLastError(), 0x00010001u) << name;
  }
}

// A setting the server does not answer fails the call within the answer bound, with
// the code the caller gives for it.
TEST(Rfc2217OpenTest, UnansweredSettingFailsTheCallWithItsCode) {
  struct Case {
    const char* what;
    int (*call)(PortHandle);
    uint32_t code;
  };
  const Case cases[] = {
      {"WComParity", [](PortHandle h) { return WComParity(h, 2); }, 0x000A0004u},
      {"WComConfigure", [](PortHandle h) { return WComConfigure(h, 19200); }, 0x00040004u},
      {"WSetIgnition", [](PortHandle h) { return WSetIgnition(h); }, 0u},
  };
  for (const Case& c : cases) {
    FakeRfc2217Server server;
    use_server(server.port());
    const PortHandle h = WComOpen(0, 57600);
    ASSERT_NE(h, KRX_INVALID_HANDLE) << c.what << std::hex << WComGetLastError();
    server.answering = false;
    link::dwError = 0;
    const auto t0 = Clock::now();
    EXPECT_EQ(c.call(h), 0) << c.what;
    EXPECT_GE(ms_since(t0), kAnswerBoundMs) << c.what;
    EXPECT_LT(ms_since(t0), kAnswerBoundMs + kSlackMs) << c.what;
    EXPECT_EQ(WComGetLastError(), c.code) << c.what;
    WComClose(h);
  }
}

}  // namespace
}  // namespace krx::test
