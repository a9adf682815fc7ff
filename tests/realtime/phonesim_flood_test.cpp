// krx-phonesim under floods from a client, on loopback TCP and on a pseudo terminal:
// the server takes no more than the modelled line carries, so the client is held
// back (TCP and the terminal push back), the server's memory stays bounded, and a
// new client is answered within a second once the flood is over.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "krx/krx.h"
#include "tests/support/client_flood.h"
#include "tests/support/line_checks.h"
#include "tests/support/phonesim_process.h"

namespace krx::test {
namespace {

constexpr double kFloodMs = 2000;
constexpr long kGrowthBoundKb = 16 * 1024;  // generous: the record and buffers
constexpr double kAnsweredWithinMs = 1000;

// A ping answered, and how long it took.
double answered_ping_ms(PortHandle h) {
  EXPECT_EQ(WComSetTimeOut(h, 2000), 1);
  const auto t = RealClock::now();
  EXPECT_TRUE(ping(h)) << std::hex << WComGetLastError();
  return ms_since(t);
}

TEST(PhonesimFloodTest, NetworkServerHoldsTheClientBack) {
  for (const FloodUnit& f : kFloodUnits) {
    SCOPED_TRACE(f.what);
    PhonesimProcess phone(PhonesimProcess::Rfc2217{}, KRX_PHONESIM_BIN);
    ASSERT_TRUE(phone.started());
    const long before = resident_kb(phone.pid());
    const int fd = connect_loopback(phone.port());
    ASSERT_GE(fd, 0);
    const FloodResult r = flood(fd, f.bytes, kFloodMs, phone.pid());
    EXPECT_LT(r.most_kb - before, kGrowthBoundKb) << r.sent << " bytes sent";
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
  for (const FloodUnit& f : kFloodUnits) {
    SCOPED_TRACE(f.what);
    PhonesimProcess phone(KRX_PHONESIM_BIN);
    ASSERT_TRUE(phone.started());
    const long before = resident_kb(phone.pid());
    const int fd = open_raw_terminal(phone.path());
    ASSERT_GE(fd, 0);
    const FloodResult r = flood(fd, f.bytes, kFloodMs, phone.pid());
    EXPECT_LT(r.most_kb - before, kGrowthBoundKb) << r.sent << " bytes sent";
    EXPECT_LT(r.sent, 1024u * 1024) << "the terminal did not hold the client back";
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
