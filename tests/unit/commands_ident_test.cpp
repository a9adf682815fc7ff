// Hardware identification, information bytes and hardware data against the virtual
// phone: decoded values, and every failure with its code, output and time.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "krx/krx.h"
#include "link/error_code.h"
#include "phonesim/phone_state.h"
#include "tests/support/sim_fixture.h"

namespace krx::test {
namespace {

using Bytes = std::vector<uint8_t>;
using clock::Nanos;
using phonesim::IdentArea;

// Ten bits a byte, with start and stop bit. The division comes last, so only the whole sum is
// truncated: wire(9) is 1,562,500 ns, where nine truncated byte times would give 1,562,499. The
// tests compare times exactly.
Nanos wire(int n) { return static_cast<Nanos>(n) * 10 * 1'000'000'000 / 57600; }
constexpr Nanos kAnswerDelay = clock::millis(1);
// Five receive steps: a request that gets no answer at all uses up all of them.
constexpr Nanos kPortTimeout = clock::millis(250);
constexpr Nanos kReceiveStep = clock::millis(50);
constexpr uint32_t kUntouched = 0x00AB00CD;  // last error before each case

// A request of `request` data bytes answered with `answer` data bytes.
Nanos exchange(int request, int answer) {
  // Each Frame carries 3 bytes beside its data. exchange(1, 3) is wire(4) + 1 ms + wire(6) =
  // 694,444 + 1,000,000 + 1,041,666 = 2,736,110 ns.
  return wire(3 + request) + kAnswerDelay + wire(3 + answer);
}
// The answer arrived but did not match or fit (another request's answer): the
// remaining attempts run out.
Nanos dropped(int request, int answer) { return exchange(request, answer) + 4 * kReceiveStep; }

// Keeps one handle in h_ for COM1. fresh() expects it open on entry, because it asserts that the
// close succeeds; a case that ran with the port closed must therefore end with reopen_if().
class IdentTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    open();
  }
  void open() {
    h_ = WComOpen(0, 57600);
    ASSERT_NE(h_, KRX_INVALID_HANDLE);
  }
  // A new phone set up by `setup` on a port opened anew (nothing of an earlier case
  // still on its way), the last error preset, the stopwatch at 0.
  void fresh(const std::function<void(IdentArea&)>& setup, bool closed) {
    ASSERT_EQ(WComClose(h_), 1);
    phone().reset();
    open();
    if (setup) setup(phone().state().ident);
    // h_ keeps the value of the closed port, so the call under test gets a handle it can no longer
    // write to.
    if (closed) {
      ASSERT_EQ(WComClose(h_), 1);
    }
    // Preset after the opening and closing above, so that neither their codes nor their waits
    // count towards the case.
    link::dwError = kUntouched;
    restart_stopwatch();
  }
  void reopen_if(bool closed) {
    if (closed) open();
  }
  PortHandle h_ = 0;
};

TEST_F(IdentTest, IdentificationIsDecodedLittleEndian) {
  for (uint16_t id : {0x1E, 0x80, 0x1234}) {
    fresh([id](IdentArea& a) { a.identification = id; }, false);
    // All ones, so that equality with a 16-bit identification also shows the upper half being
    // written.
    uint32_t out = 0xFFFFFFFF;
    ASSERT_EQ(WGetHardwareIdentification(h_, &out), 1) << id;
    EXPECT_EQ(out, id);
    EXPECT_EQ(elapsed(), exchange(1, 3)) << id;
    EXPECT_EQ(WComGetLastError(), kUntouched) << id;
  }
  EXPECT_EQ(phone().received_frames().back().data, Bytes{0x21});
}

TEST_F(IdentTest, TheDefaultPhoneIsIdentification30) {
  uint32_t out = 0;
  ASSERT_EQ(WGetHardwareIdentification(h_, &out), 1);
  EXPECT_EQ(out, 30u);
}

// The sim: device's options set the identification, information bytes, hardware data
// and the security mode.
TEST_F(IdentTest, SimDeviceOptionsSetIdentificationAndSecurityMode) {
  ::setenv("KRX_COM3", "sim:third,ident=0x1234,secure=on,hw_info=7:0x42,hw_data=3:01A0FF", 1);
  // Index 2 takes its device from KRX_COM3, which must be set before the open.
  const PortHandle h = WComOpen(2, 57600);
  ASSERT_NE(h, KRX_INVALID_HANDLE);
  uint32_t id = 0;
  ASSERT_EQ(WGetHardwareIdentification(h, &id), 1);
  EXPECT_EQ(id, 0x1234u);
  uint8_t info = 0;
  ASSERT_EQ(WGetHardwareInfo(h, 7, &info), 1);
  EXPECT_EQ(info, 0x42);
  uint8_t count = 0;
  std::array<uint8_t, 29> data{};
  ASSERT_EQ(WGetHardwareData(h, 3, &count, data.data()), 1);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + count), (Bytes{0x01, 0xA0, 0xFF}));
  uint8_t b = 0;
  // The effect of secure=on: the peek is refused, though the identification requests above were
  // answered.
  EXPECT_EQ(WPeekByte(h, 0, &b), 0);
  EXPECT_EQ(WComClose(h), 1);
  // The most a phone may hold is what the answer a reader takes carries: 29 bytes.
  ::setenv("KRX_COM3", ("sim:fourth,hw_data=4:" + std::string(58, 'A')).c_str(), 1);
  // 58 hex digits make 29 bytes of 0xAA, which fill `data` exactly.
  const PortHandle most = WComOpen(2, 57600);
  ASSERT_NE(most, KRX_INVALID_HANDLE);
  ASSERT_EQ(WGetHardwareData(most, 4, &count, data.data()), 1);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + count), Bytes(29, 0xAA));
  EXPECT_EQ(WComClose(most), 1);
}

// One row: how the phone is made to misbehave (a null setup leaves it as reset), and the last
// error and exact time expected. A last_error of kUntouched means that the call must set none.
struct Failure {
  const char* what;
  std::function<void(IdentArea&)> setup;
  bool closed;  // the port is closed: the request cannot be written
  uint32_t last_error;
  Nanos elapsed;
};

TEST_F(IdentTest, IdentificationFailuresLeaveTheOutputAndSetNoCodeOfTheirOwn) {
  const Failure cases[] = {
      {"length 2", [](IdentArea& a) { a.answer_length = 2; }, false, kUntouched, dropped(1, 2)},
      {"length 4", [](IdentArea& a) { a.answer_length = 4; }, false, kUntouched, dropped(1, 4)},
      {"wrong echo", [](IdentArea& a) { a.echo = 0x22; }, false, 0x00030008, dropped(1, 3)},
      {"not written", nullptr, true, 0x00020006, 0},
  };
  for (const Failure& c : cases) {
    fresh(c.setup, c.closed);
    // A pattern that no answer here produces, so any write to the output on failure shows.
    uint32_t out = 0x5A5A5A5A;
    EXPECT_EQ(WGetHardwareIdentification(h_, &out), 0) << c.what;
    EXPECT_EQ(out, 0x5A5A5A5Au) << c.what;
    EXPECT_EQ(WComGetLastError(), c.last_error) << c.what;
    EXPECT_EQ(elapsed(), c.elapsed) << c.what;
    reopen_if(c.closed);
  }
  fresh([](IdentArea&) {}, false);
  // Silence is a setting of the phone and not of the IdentArea a setup receives, so this case
  // stands outside the table. No answer ends an attempt early: all five steps of 50 ms run out,
  // 250 ms in all.
  phone().set_silent(true);
  uint32_t out = 7;
  EXPECT_EQ(WGetHardwareIdentification(h_, &out), 0);
  EXPECT_EQ(out, 7u);
  EXPECT_EQ(WComGetLastError(), 0x00030008u);
  EXPECT_EQ(elapsed(), kPortTimeout);
}

// `info` is the output expected after the call. Failures expect 0 and not the preset 0x77: unlike
// the identification, this call clears its output.
struct InfoCase {
  const char* what;
  std::function<void(IdentArea&)> setup;
  int selector;
  bool closed;
  int result;
  uint8_t info;
  uint32_t last_error;
  Nanos elapsed;
};

// A valid answer ends the call after one exchange, even when its information byte is 0 and the
// result is a failure. An answer of the wrong length or echo costs four more steps, 200 ms.
// Selector 300 goes out as its low byte, 300 - 256 = 44 = 0x2C; the phone echoes that, and it does
// not equal 300.
TEST_F(IdentTest, HardwareInfoEveryOutcome) {
  const auto info_5_is_0x42 = [](IdentArea& a) { a.info[5] = 0x42; };
  const InfoCase cases[] = {
      {"information byte", info_5_is_0x42, 5, false, 1, 0x42, kUntouched, exchange(2, 3)},
      {"request not written", info_5_is_0x42, 5, true, 0, 0, 0x00400049, 0},
      {"no answer", [](IdentArea& a) { a.echo = 0x23; }, 5, false, 0, 0, 0x0040004A,
       dropped(2, 3)},
      {"length 2",
       [](IdentArea& a) {
         // The byte is set although the case fails, so that the failure cannot come from an
         // information byte of 0, which has a code of its own.
         a.info[5] = 0x42;
         a.answer_length = 2;
       },
       5, false, 0, 0, 0x00400048, dropped(2, 2)},
      {"length 4",
       [](IdentArea& a) {
         a.info[5] = 0x42;
         a.answer_length = 4;
       },
       5, false, 0, 0, 0x00400048, dropped(2, 4)},
      {"selector echo differs",
       [](IdentArea& a) {
         a.info[5] = 0x42;
         a.selector_echo = 6;
       },
       5, false, 0, 0, 0x0040004B, dropped(2, 3)},
      {"selector 300 never matches its echo 0x2C", [](IdentArea& a) { a.info[0x2C] = 5; }, 300,
       false, 0, 0, 0x0040004B, dropped(2, 3)},
      {"information byte 0", nullptr, 5, false, 0, 0, 0x0040004C, exchange(2, 3)},
  };
  for (const InfoCase& c : cases) {
    fresh(c.setup, c.closed);
    uint8_t info = 0x77;
    EXPECT_EQ(WGetHardwareInfo(h_, c.selector, &info), c.result) << c.what;
    EXPECT_EQ(info, c.info) << c.what;
    EXPECT_EQ(WComGetLastError(), c.last_error) << c.what;
    EXPECT_EQ(elapsed(), c.elapsed) << c.what;
    // With the port closed no request of this case reaches the phone, so there is no Frame to
    // compare.
    if (!c.closed) {
      EXPECT_EQ(phone().received_frames().back().data,
                (Bytes{0x24, static_cast<uint8_t>(c.selector)}))
          << c.what;
    }
    reopen_if(c.closed);
  }
}

// `data` gives both the expected count and the expected bytes; when it is empty the count must be
// 0.
struct DataCase {
  const char* what;
  std::function<void(IdentArea&)> setup;
  bool closed;
  int result;
  Bytes data;  // delivered
  uint32_t last_error;
  Nanos elapsed;
};

Bytes counting(size_t n) {
  Bytes b(n);
  // At most 31 bytes are asked for, so the values run from 0x80 to 0x9E: no two are equal and none
  // is the 0xEE that fills the buffer.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0x80 + i);
  return b;
}

std::function<void(IdentArea&)> data_of(size_t n) {
  // Selector 9 is the one the test requests. `n` is captured by value because the setup runs after
  // this function has returned.
  return [n](IdentArea& a) { a.data[9] = counting(n); };
}

// The answer is two bytes longer than its data, which sets the limits tried here: 29 bytes make
// length 31 and are delivered, 30 make 32 and give the length code, 31 make 33 and count as no
// answer. Length 2 is well formed but empty, so it fails after one exchange without further
// attempts.
TEST_F(IdentTest, HardwareDataEveryOutcome) {
  const DataCase cases[] = {
      {"length 3: one byte", data_of(1), false, 1, counting(1), kUntouched, exchange(2, 3)},
      {"length 31: 29 bytes", data_of(29), false, 1, counting(29), kUntouched, exchange(2, 31)},
      {"selector echo not compared",
       [](IdentArea& a) {
         // Four data bytes behind an echo of 0x55 instead of 9 are still delivered; the
         // information byte request refuses such an answer.
         a.data[9] = counting(4);
         a.selector_echo = 0x55;
       },
       false, 1, counting(4), kUntouched, exchange(2, 6)},
      {"request not written", data_of(4), true, 0, {}, 0x00480049, 0},
      {"no answer", [](IdentArea& a) { a.echo = 0x26; }, false, 0, {}, 0x0048004A,
       dropped(2, 2)},
      {"length 33 refused by the frame layer: no answer", data_of(31), false, 0, {}, 0x0048004A,
       dropped(2, 33)},
      {"length 1", [](IdentArea& a) { a.answer_length = 1; }, false, 0, {}, 0x00480048,
       dropped(2, 1)},
      {"length 32", data_of(30), false, 0, {}, 0x00480048, dropped(2, 32)},
      {"length 2: no data bytes", nullptr, false, 0, {}, 0x0048004C, exchange(2, 2)},
  };
  for (const DataCase& c : cases) {
    fresh(c.setup, c.closed);
    uint8_t count = 0x77;
    // Larger than the 29 bytes that can be delivered, so a write past the data lands in the 0xEE
    // fill and is seen.
    std::array<uint8_t, 40> buf;
    buf.fill(0xEE);
    EXPECT_EQ(WGetHardwareData(h_, 9, &count, buf.data()), c.result) << c.what;
    EXPECT_EQ(count, c.data.size()) << c.what;
    Bytes expect = c.data;
    // Padded with the fill to the buffer's size: after a failure the whole buffer must still be
    // 0xEE.
    expect.resize(buf.size(), 0xEE);
    EXPECT_EQ(Bytes(buf.begin(), buf.end()), expect) << c.what << ": nothing beyond the data";
    EXPECT_EQ(WComGetLastError(), c.last_error) << c.what;
    EXPECT_EQ(elapsed(), c.elapsed) << c.what;
    reopen_if(c.closed);
  }
}

}  // namespace
}  // namespace krx::test
