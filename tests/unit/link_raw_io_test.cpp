// Unframed byte transfer against the virtual phone in virtual time.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "krx/krx.h"
#include "phonesim/port_faults.h"
#include "tests/support/sim_fixture.h"

namespace krx::test {
namespace {

class RawIoTest : public SimPortTest {
 protected:
  // Takes text so the tests can send string literals. It hides the function of the same name in
  // SimPortTest, which therefore has to be called with its class name; an unqualified call would
  // find this one.
  void phone_sends(const std::string& text) {
    SimPortTest::phone_sends(std::vector<uint8_t>(text.begin(), text.end()));
  }
};

TEST_F(RawIoTest, GetOnASilentLineFailsAfterThePortTimeout) {
  uint8_t b = 0x77;
  EXPECT_EQ(WComGet(h_, &b), 0);
  EXPECT_EQ(elapsed(), clock::millis(250));
  EXPECT_EQ(WComGetLastError(), 0x000C0011u);
  // The starting value must survive, since a failed read does not touch the caller's byte.
  EXPECT_EQ(b, 0x77);
}

TEST_F(RawIoTest, GetWithTimeOutWaitsItsOwnTimeAndRestoresThePorts) {
  for (uint32_t ms : {20u, 45u, 2000u}) {
    restart_stopwatch();
    uint8_t b = 0;
    EXPECT_EQ(WComGetWithTimeOut(h_, &b, ms), 0);
    EXPECT_EQ(elapsed(), clock::millis(ms));
    EXPECT_EQ(WComGetLastError(), 0x000C0011u);
    uint32_t t = 0;
    ASSERT_EQ(WComGetTimeOut(h_, &t), 1);
    // The port has its own 250 ms again after each call, whether the call's timeout was shorter or
    // longer.
    EXPECT_EQ(t, 250u);
  }
}

TEST_F(RawIoTest, GetWithTimeOutReturnsAtTheByteArrival) {
  phone_sends("\xA0");
  uint8_t b = 0;
  ASSERT_EQ(WComGetWithTimeOut(h_, &b, 45), 1);
  EXPECT_EQ(b, 0xA0);
  // The wait ends when the byte is in, after one byte time and not after the full 45 ms.
  EXPECT_EQ(elapsed(), byte_time());
}

TEST_F(RawIoTest, GetWithTimeOutOnABadHandleFailsInTheTimeoutLookup) {
  uint8_t b = 0;
  EXPECT_EQ(WComGetWithTimeOut(h_ + 1000, &b, 20), 0);
  // The call first looks up the current timeout in order to restore it later, so an unknown handle
  // fails under row 0x2F, that of WComGetTimeOut.
  EXPECT_EQ(WComGetLastError(), 0x002F0037u);
}

TEST_F(RawIoTest, PutAndSendStringReachThePhone) {
  ASSERT_EQ(WComPut(h_, 0x55), 1);
  const uint8_t text[] = {1, 2, 0xFF, 4};
  ASSERT_EQ(WComSendString(h_, 4, text), 1);
  ASSERT_EQ(WComSendString(h_, 0, text), 1);  // nothing to send
  clock::sleep_ms(5);
  EXPECT_EQ(phone_received(), (std::vector<uint8_t>{0x55, 1, 2, 0xFF, 4}));
  EXPECT_EQ(WComGetLastError(), 0u);
}

TEST_F(RawIoTest, WritesOnAnUnpluggedLineFailUnderTheirRows) {
  phone().set_unplugged(true);
  EXPECT_EQ(WComPut(h_, 0x55), 0);
  // WComPut has its own row 0x0B, whereas WComSendString reports under row 2, the one of
  // WComWrite.
  EXPECT_EQ(WComGetLastError(), 0x000B0006u);
  const uint8_t text[] = {1, 2};
  EXPECT_EQ(WComSendString(h_, 2, text), 0);
  EXPECT_EQ(WComGetLastError(), 0x00020006u);
  uint8_t b = 0;
  EXPECT_EQ(WComGet(h_, &b), 0);
  EXPECT_EQ(WComGetLastError(), 0x000C0011u);
  EXPECT_LT(elapsed(), clock::millis(1));  // a pulled line fails at once
}

// Each failed read or write keeps its reason until the next: the device's words, or
// the status's text. A read that only runs into its timeout fails nothing.
TEST_F(RawIoTest, AFailedReadOrWriteKeepsItsReason) {
  char reason[96] = "unchanged";
  uint8_t b = 0;
  EXPECT_EQ(WComGet(h_, &b), 0);  // silence: the timeout
  EXPECT_EQ(WComGetLineFailure(h_, reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "");
  const std::vector<uint8_t> text(255, 0x41);
  ASSERT_EQ(WComSetTimeOut(h_, 1), 1);
  EXPECT_EQ(WComSendString(h_, 255, text.data()), 0);
  EXPECT_EQ(WComGetLineFailure(h_, reason, sizeof reason), 1);
  EXPECT_STREQ(reason, "write: timed out");
  ASSERT_EQ(WComSetTimeOut(h_, 250), 1);
  phonesim::port_faults().write_calls.after = 0;
  EXPECT_EQ(WComPut(h_, 0x55), 0);
  EXPECT_EQ(WComGetLineFailure(h_, reason, sizeof reason), 1);
  EXPECT_STREQ(reason, "write: the write fails (a fault of the test)");
  phone().set_unplugged(true);
  EXPECT_EQ(WComGet(h_, &b), 0);
  EXPECT_EQ(WComGetLineFailure(h_, reason, sizeof reason), 1);
  EXPECT_STREQ(reason, "read: the virtual phone's cable is pulled");
  // The reason belongs to the port: closed, it has none.
  ASSERT_EQ(WComClose(h_), 1);
  EXPECT_EQ(WComGetLineFailure(h_, reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "");
  h_ = 0;
}

// The size counts the terminator as well. A result of 1 means that silence ended a non-empty
// string; a full buffer gives 0 but keeps the text read so far.
struct GetStringCase {
  uint8_t size;
  const char* sent;
  int result;
  const char* text;
};

// A 255-byte string cannot go out within a 1 ms write timeout: the write fails at
// its timeout, under the row of WComWrite.
TEST_F(RawIoTest, SendStringThatCannotFinishInTheWriteTimeoutFails) {
  // Even at 57600 baud with ten bits to a byte, 255 bytes need about 44 ms.
  std::vector<uint8_t> text(255, 0x41);
  ASSERT_EQ(WComSetTimeOut(h_, 1), 1);
  restart_stopwatch();
  EXPECT_EQ(WComSendString(h_, 255, text.data()), 0);
  EXPECT_EQ(WComGetLastError(), 0x00020006u);
  EXPECT_EQ(elapsed(), clock::millis(1));
  EXPECT_LT(phone().received_bytes().size(), 255u);
}

// Two ports on one phone: the second open fails, as on a tty held by another program.
TEST_F(RawIoTest, SecondPortOnTheSamePhoneDoesNotOpen) {
  ::setenv("KRX_COM3", "sim:", 1);
  EXPECT_EQ(WComOpen(2, 57600), KRX_INVALID_HANDLE);
  EXPECT_EQ(WComGetLastError(), 0x00010001u);
  ::unsetenv("KRX_COM3");
  // The refused second open must not disturb the first port, which still reaches the phone.
  EXPECT_EQ(WPingMobileFast(h_), 1);
}

TEST_F(RawIoTest, GetStringReadsUntilSilenceOrAFullBuffer) {
  // In the third row "abc" and its terminator fill the 4 bytes exactly, so the call stops before
  // it can see the silence and returns 0. With size 10 the same text returns 1. Size 1 has room
  // for the terminator alone.
  const GetStringCase cases[] = {
      {10, "abc", 1, "abc"},
      {4, "abcdef", 0, "abc"},
      {4, "abc", 0, "abc"},
      {1, "abc", 0, ""},
      {10, "", 0, ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(WComClose(h_), 1);
    phonesim::reset_bench();
    h_ = WComOpen(0, 57600);
    phone_sends(c.sent);
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(WComGetString(h_, c.size, buf), c.result) << c.sent << " in " << int(c.size);
    EXPECT_STREQ(buf, c.text);
    // The byte right after the given size must still hold the fill value, which shows that the
    // terminator stays inside the size.
    EXPECT_EQ(buf[c.size], 'x');
  }
}

TEST_F(RawIoTest, GetStringWithSizeZeroWritesNothing) {
  char buf[2] = {'x', 'x'};
  // With no room even for a terminator, the call returns at once without reading the line.
  EXPECT_EQ(WComGetString(h_, 0, buf), 0);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(elapsed(), 0);
}

TEST_F(RawIoTest, SuccessfulGetStringLeavesTheReadFailure) {
  phone_sends("ok");
  char buf[8];
  ASSERT_EQ(WComGetString(h_, 8, buf), 1);
  // The string ends when a read of one more byte times out. That inner failure leaves the code of
  // WComGet, although the call itself succeeds, and it adds the full 250 ms after the two bytes.
  EXPECT_EQ(WComGetLastError(), 0x000C0011u);
  EXPECT_EQ(elapsed(), 2 * byte_time() + clock::millis(250));
}

}  // namespace
}  // namespace krx::test
