// KRX Frames on the line: sending, reading with resynchronisation, and waiting for
// the answer to a request, against the virtual phone in virtual time.
#include <array>
#include <vector>

#include "krx/krx.h"
#include "link/error_code.h"
#include "tests/support/sim_fixture.h"

namespace krx::test {
namespace {

using Bytes = std::vector<uint8_t>;

class FrameTest : public SimPortTest {
 protected:
  // Shortens the timing sums below; the value comes from the fixture.
  static clock::Nanos bt() { return byte_time(); }
  // Reads one Frame; returns its service and data, or nothing.
  bool read(uint8_t* service, Bytes* data) {
    // Holds 32 bytes, the longest data that WComRead accepts in the cases below. On a failed read
    // the caller's data keeps its old content.
    std::array<uint8_t, 32> buf{};
    uint8_t len = 0;
    if (!WComRead(h_, service, &len, buf.data())) return false;
    data->assign(buf.begin(), buf.begin() + len);
    return true;
  }
};

TEST_F(FrameTest, PingExchangeBytesAndTime) {
  const uint8_t ping[] = {0x14};
  ASSERT_EQ(WComWrite(h_, 0x02, 1, ping), 1);
  uint8_t s = 0, len = 0;
  std::array<uint8_t, 32> data{};
  ASSERT_EQ(WComReceive(h_, 0x02, 0x14, &s, &len, data.data()), 1);
  EXPECT_EQ(s, 0x02);
  ASSERT_EQ(len, 2);
  EXPECT_EQ(data[0], 0x14);
  EXPECT_EQ(data[1], 0xAA);
  // A Frame is service, data length, check byte, then data. The check is the XOR of the first two,
  // here 0x02 ^ 0x01 = 0x03.
  EXPECT_EQ(phone_received(), (Bytes{0x02, 0x01, 0x03, 0x14}));
  // Request on the wire, the phone's answer delay, the answer on the wire.
  EXPECT_EQ(elapsed(), 4 * bt() + clock::millis(1) + 5 * bt());
  EXPECT_EQ(WComGetLastError(), 0u);
}

TEST_F(FrameTest, WriteRefusesLengthsOutsideTheFrameBuffer) {
  std::array<uint8_t, 40> data{};
  // 0 and 34 lie just outside the accepted range of 1 to 33, and 255 is the largest value the
  // parameter can carry.
  for (uint8_t len : {0, 34, 255}) {
    EXPECT_EQ(WComWrite(h_, 0x14, len, data.data()), 0) << int(len);
    EXPECT_EQ(WComGetLastError(), 0x00020006u);
  }
  // Lets virtual time pass, so bytes sent by mistake would have reached the phone before the check
  // for an empty line.
  clock::sleep_ms(10);
  EXPECT_TRUE(phone_received().empty());
  data.fill(0x11);
  ASSERT_EQ(WComWrite(h_, 0x14, 33, data.data()), 1);
  clock::sleep_ms(10);
  Bytes got = phone_received();
  // 33 data bytes plus the three header bytes. Writing takes one data byte more than reading,
  // which stops at 32.
  ASSERT_EQ(got.size(), 36u);
  EXPECT_EQ(got[1], 33);
  EXPECT_EQ(got[2], 0x14 ^ 33);
}

TEST_F(FrameTest, WriteOnAnUnpluggedLineFails) {
  phone().set_unplugged(true);
  const uint8_t ping[] = {0x14};
  EXPECT_EQ(WComWrite(h_, 0x02, 1, ping), 0);
  EXPECT_EQ(WComGetLastError(), 0x00020006u);
}

struct ReadCase {
  const char* what;
  Bytes line;
  int result;
  uint32_t last_error;
  uint8_t service;
  Bytes data;
};

// A header counts when its third byte is the XOR of the first two. If it is not, the reader moves
// on by one byte and tries again, and 0x0003000B stays as the last error even when a later header
// is found.
TEST_F(FrameTest, ReadValidatesTheHeaderAndResynchronises) {
  Bytes ones(101, 0x01);
  // 0x05 ^ 0x03 is 0x06, not 0x07, so the first header is bad. The windows starting at 0x03, 0x07
  // and 0x99 fail as well, and the fifth one, 05 03 06, fits.
  Bytes resync = {0x05, 0x03, 0x07, 0x99, 0x05, 0x03, 0x06, 0x0A, 0x0B, 0x0C};
  Bytes long_ok = {0x05, 32, 0x05 ^ 32};
  for (int i = 0; i < 32; ++i) long_ok.push_back(static_cast<uint8_t>(i));
  // A run of 0x01 can never look like a header, since 0x01 ^ 0x01 is 0. With 99 of them in front,
  // the header 05 01 04 is still found; 101 of them alone end the search.
  Bytes late = ones;
  late.resize(99);
  late.insert(late.end(), {0x05, 0x01, 0x04, 0x42});
  const ReadCase cases[] = {
      {"valid", {0x05, 0x03, 0x06, 1, 2, 3}, 1, 0, 0x05, {1, 2, 3}},
      {"bad check, then a header", resync, 1, 0x0003000B, 0x05, {0x0A, 0x0B, 0x0C}},
      {"header found after 99 noise bytes", late, 1, 0x0003000B, 0x05, {0x42}},
      {"more than 100 bytes of noise", ones, 0, 0x00030008, 0, {}},
      {"length 0", {0x05, 0x00, 0x05, 0x01}, 0, 0x00030009, 0, {}},
      {"length 33", {0x05, 33, 0x05 ^ 33, 1}, 0, 0x00030031, 0, {}},
      {"length 32", long_ok, 1, 0, 0x05, Bytes(long_ok.begin() + 3, long_ok.end())},
      {"short data", {0x05, 0x03, 0x06, 1, 2}, 0, 0x0003000A, 0, {}},
      {"header only", {0x05, 0x03, 0x06}, 0, 0x0003000A, 0, {}},
      {"two header bytes", {0x05, 0x03}, 0, 0x00030008, 0, {}},
      {"silence", {}, 0, 0x00030008, 0, {}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(WComClose(h_), 1);
    // A failed case can leave unread bytes on the line, so each case starts with a reset bench and
    // a newly opened port.
    phonesim::reset_bench();
    h_ = WComOpen(0, 57600);
    // Successful calls do not clear the last error, so without this a case expecting 0 would see
    // the code of the case before it.
    link::dwError = 0;
    phone_sends(c.line);
    uint8_t s = 0;
    Bytes data;
    EXPECT_EQ(read(&s, &data), c.result == 1) << c.what;
    EXPECT_EQ(WComGetLastError(), c.last_error) << c.what;
    if (c.result == 1) {
      EXPECT_EQ(s, c.service) << c.what;
      EXPECT_EQ(data, c.data) << c.what;
    }
  }
}

TEST_F(FrameTest, ReadTakesAHeaderDeliveredInPieces) {
  phonesim::ScriptedReply r;
  // The header 05 02 07 is spread over three pieces, and the third also brings the first data
  // byte. The reader must keep what it has across the gaps and not drop the 0x33.
  r.chunks = {{0x05}, {0x02}, {0x07, 0x33}, {0x44}};
  r.gap = clock::millis(40);
  phone().script(r);
  const uint8_t ping[] = {0x14};
  ASSERT_EQ(WComWrite(h_, 0x02, 1, ping), 1);
  uint8_t s = 0;
  Bytes data;
  // The last piece comes 40 ms after the third: within the 250 ms port timeout.
  ASSERT_TRUE(read(&s, &data));
  EXPECT_EQ(s, 0x05);
  EXPECT_EQ(data, (Bytes{0x33, 0x44}));
}

TEST_F(FrameTest, LengthErrorLeavesTheRestForTheNextRead) {
  // The first header has a correct check, 0x05 ^ 0x00 = 0x05, but length 0. Just those three bytes
  // are consumed, so the next read starts exactly at the following Frame.
  phone_sends({0x05, 0x00, 0x05, 0x05, 0x01, 0x04, 0x42});
  uint8_t s = 0;
  Bytes data;
  EXPECT_FALSE(read(&s, &data));
  EXPECT_EQ(WComGetLastError(), 0x00030009u);
  ASSERT_TRUE(read(&s, &data));
  EXPECT_EQ(data, Bytes{0x42});
}

TEST_F(FrameTest, ReceiveAnyReturnsTheFirstFrame) {
  phone_sends({0x0E, 0x01, 0x0F, 0x04});
  uint8_t s = 0, len = 0;
  std::array<uint8_t, 32> data{};
  // Service 0 with opcode 0 asks for no particular answer.
  ASSERT_EQ(WComReceive(h_, 0, 0, &s, &len, data.data()), 1);
  EXPECT_EQ(s, 0x0E);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(data[0], 0x04);
}

TEST_F(FrameTest, ReceiveDropsOtherServicesAndOpcodes) {
  phonesim::ScriptedReply r;
  // The first Frame has the right opcode under the wrong service, the second the right service
  // with the wrong opcode. The third matches both, so its two data bytes are the ones returned.
  r.chunks = {{0x05, 0x01, 0x04, 0x14}, {0x02, 0x01, 0x03, 0x15}, {0x02, 0x02, 0x00, 0x14, 0xAA}};
  phone().script(r);
  const uint8_t ping[] = {0x14};
  ASSERT_EQ(WComWrite(h_, 0x02, 1, ping), 1);
  uint8_t s = 0, len = 0;
  std::array<uint8_t, 32> data{};
  ASSERT_EQ(WComReceive(h_, 0x02, 0x14, &s, &len, data.data()), 1);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(data[1], 0xAA);
}

TEST_F(FrameTest, ReceiveMakesAttemptsForTheSavedTimeoutAndRestoresIt) {
  struct Case {
    uint32_t timeout, attempts;
  };
  // Attempts last 50 ms each, and their number is the timeout divided by 50, rounded up, with at
  // least one. A timeout of 75 therefore gives two attempts and 100 ms in all, and 0 still waits
  // 50 ms.
  for (const Case c : {Case{250, 5}, Case{1000, 20}, Case{5000, 100}, Case{0, 1}, Case{75, 2}}) {
    ASSERT_EQ(WComSetTimeOut(h_, c.timeout), 1);
    restart_stopwatch();
    uint8_t s = 0, len = 0;
    std::array<uint8_t, 32> data{};
    EXPECT_EQ(WComReceive(h_, 0x02, 0x14, &s, &len, data.data()), 0);
    EXPECT_EQ(elapsed(), clock::millis(50) * c.attempts) << c.timeout;
    EXPECT_EQ(WComGetLastError(), 0x00030008u);
    uint32_t t = 0;
    ASSERT_EQ(WComGetTimeOut(h_, &t), 1);
    // The 50 ms used for the attempts must not remain set on the port after a failed receive.
    EXPECT_EQ(t, c.timeout);
  }
}

TEST_F(FrameTest, ReceiveTimeoutRestoredAfterSuccess) {
  ASSERT_EQ(WComSetTimeOut(h_, 1000), 1);
  // Sent without a request before it, because WComWrite would discard input that is already
  // waiting.
  phone_sends({0x02, 0x02, 0x00, 0x14, 0xAA});
  uint8_t s = 0, len = 0;
  std::array<uint8_t, 32> data{};
  ASSERT_EQ(WComReceive(h_, 0x02, 0x14, &s, &len, data.data()), 1);
  uint32_t t = 0;
  ASSERT_EQ(WComGetTimeOut(h_, &t), 1);
  EXPECT_EQ(t, 1000u);
}

TEST_F(FrameTest, ReceiveOnAHandleNotInTheTableReturnsAtOnce) {
  uint8_t s = 0, len = 0;
  std::array<uint8_t, 32> data{};
  EXPECT_EQ(WComReceive(h_ + 1000, 0, 0, &s, &len, data.data()), 0);
  EXPECT_EQ(elapsed(), 0);
  // Unlike the other calls given an unknown handle, WComReceive records no code; a caller has to
  // look at its result.
  EXPECT_EQ(WComGetLastError(), 0u);
}

TEST_F(FrameTest, WriteDiscardsALateAnswerToAnEarlierRequest) {
  phone_sends({0x02, 0x02, 0x00, 0x14, 0x55});  // stale: arrives before the request
  // Gives the five stale bytes time to arrive. They carry the same service and opcode as the real
  // answer, so WComReceive could not tell them apart; discarding them in WComWrite is what keeps
  // 0x55 from being returned.
  clock::sleep_ms(5);
  const uint8_t ping[] = {0x14};
  ASSERT_EQ(WComWrite(h_, 0x02, 1, ping), 1);
  uint8_t s = 0, len = 0;
  std::array<uint8_t, 32> data{};
  ASSERT_EQ(WComReceive(h_, 0x02, 0x14, &s, &len, data.data()), 1);
  EXPECT_EQ(data[1], 0xAA);
}

TEST(FrameNumbers, LittleEndianDecoding) {
  const uint8_t w[] = {0x34, 0x12};
  EXPECT_EQ(WGetWord(w), 0x1234);
  const uint8_t one[] = {1, 0, 0, 0};
  EXPECT_EQ(WGetLong(one), 1u);
  const uint8_t top[] = {0, 0, 0, 1};
  EXPECT_EQ(WGetLong(top), 1u << 24);
  // With the high bit set in each byte, a sign extension while the bytes are joined would spoil
  // the result.
  const uint8_t all[] = {0xFF, 0xFE, 0xFD, 0xFC};
  EXPECT_EQ(WGetLong(all), 0xFCFDFEFFu);
}

}  // namespace
}  // namespace krx::test
