// krx-phonesim under floods from a client, on loopback TCP and on a pseudo terminal:
// the server takes no more than the modelled line carries, so the client is held
// back (TCP and the terminal push back), the server's memory stays bounded, and a
// new client is answered within a second once the flood is over.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "krx/krx.h"
#include "tests/support/line_checks.h"
#include "tests/support/phonesim_process.h"

namespace krx::test {
namespace {

constexpr double kFloodMs = 2000;
constexpr long kGrowthBoundKb = 16 * 1024;  // generous: the record and buffers
constexpr double kAnsweredWithinMs = 1000;

struct Flood {
  const char* what;
  std::vector<std::uint8_t> unit;  // sent again and again
};

// Bytes that are no Frame, and pings whose answers are never read.
const Flood kFloods[] = {
    {"non-Frame bytes", std::vector<std::uint8_t>(64, 'x')},
    {"pings never read", {0x02, 0x01, 0x03, 0x14}},
};

// Writes `unit` over and over to a non-blocking `fd` for kFloodMs, as fast as it is
// taken; the largest resident memory of `server` seen meanwhile, in kB.
long flood(int fd, const std::vector<std::uint8_t>& unit, pid_t server, std::size_t* sent) {
  std::vector<std::uint8_t> burst;
  while (burst.size() < 64 * 1024) burst.insert(burst.end(), unit.begin(), unit.end());
  long most = resident_kb(server);
  *sent = 0;
  const auto t0 = RealClock::now();
  while (ms_since(t0) < kFloodMs) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 20) > 0) {
      const std::size_t at = *sent % unit.size();  // whole units, however the writes split
      const ssize_t n = ::write(fd, burst.data() + at, burst.size() - at);
      if (n > 0) *sent += static_cast<std::size_t>(n);
    }
    most = std::max(most, resident_kb(server));
  }
  return most;
}

// A ping answered, and how long it took.
double answered_ping_ms(PortHandle h) {
  EXPECT_EQ(WComSetTimeOut(h, 2000), 1);
  const auto t = RealClock::now();
  EXPECT_TRUE(ping(h)) << std::hex << WComGetLastError();
  return ms_since(t);
}

TEST(PhonesimFloodTest, NetworkServerHoldsTheClientBack) {
  for (const Flood& f : kFloods) {
    SCOPED_TRACE(f.what);
    PhonesimProcess phone(PhonesimProcess::Rfc2217{}, KRX_PHONESIM_BIN);
    ASSERT_TRUE(phone.started());
    const long before = resident_kb(phone.pid());
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(phone.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    std::size_t sent = 0;
    const long most = flood(fd, f.unit, phone.pid(), &sent);
    EXPECT_LT(most - before, kGrowthBoundKb) << sent << " bytes sent";
    ::close(fd);

    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(phone.port());
    ::setenv("KRX_COM1", name.c_str(), 1);
    const PortHandle h = WComOpen(0, 57600);
    ASSERT_NE(h, KRX_INVALID_HANDLE) << std::hex << WComGetLastError();
    EXPECT_LT(answered_ping_ms(h), kAnsweredWithinMs);
    WComClose(h);
  }
}

// On a pseudo terminal the flood waits in the terminal's buffer; a new client's open
// empties it, as a COM port opens with empty buffers.
TEST(PhonesimFloodTest, PtyServerHoldsTheClientBack) {
  for (const Flood& f : kFloods) {
    SCOPED_TRACE(f.what);
    PhonesimProcess phone(KRX_PHONESIM_BIN);
    ASSERT_TRUE(phone.started());
    const long before = resident_kb(phone.pid());
    const int fd = ::open(phone.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B57600);
    ::tcsetattr(fd, TCSANOW, &t);
    std::size_t sent = 0;
    const long most = flood(fd, f.unit, phone.pid(), &sent);
    EXPECT_LT(most - before, kGrowthBoundKb) << sent << " bytes sent";
    EXPECT_LT(sent, 1024u * 1024) << "the terminal did not hold the client back";
    ::close(fd);

    ::setenv("KRX_COM1", phone.path().c_str(), 1);
    const PortHandle h = WComOpen(0, 57600);
    ASSERT_NE(h, KRX_INVALID_HANDLE) << std::hex << WComGetLastError();
    EXPECT_LT(answered_ping_ms(h), kAnsweredWithinMs);
    WComClose(h);
  }
}

}  // namespace
}  // namespace krx::test
