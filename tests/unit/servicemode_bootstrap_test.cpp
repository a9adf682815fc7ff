// The bootstrap loader exchange against the virtual phone's loader, in virtual time.
#include <algorithm>

#include "servicemode/data.h"
#include "tests/support/boot_fixture.h"

namespace krx::test {
namespace {

using phonesim::BlockAnswer;
using phonesim::TriggerAnswer;
using clock::millis;
using clock::Nanos;

// The PC side of the exchange runs against a simulated phone on a simulated clock, so durations
// are compared exactly. A trigger byte 0x55 goes out while DTR is high; once the loader
// acknowledges it, the block follows as length, data and XOR, and is acknowledged in turn. The
// line must be at 19200 with even parity first, or the loader hears nothing. Tests that go through
// several cases call fresh() for each, and link_reset() sets the point from which elapsed()
// counts.
const Nanos kBt = phonesim::byte_time(kLoaderLine);  // 11 bits at 19200 Bd
// At about 0.573 ms per byte this comes to roughly 2.15 ms.
const Nanos kAnswer = 2 * kBt + millis(1);           // trigger out, answer back

class LoaderTest : public BootTest {
 protected:
  // The speed and parity the loader listens at are set before link_reset, so that setting them is
  // not part of the measured time.
  void SetUp() override {
    BootTest::SetUp();
    ASSERT_EQ(WComConfigure(h_, 19200), 1);
    ASSERT_EQ(WComParity(h_, 2), 1);
    link_reset();
  }
  // Counts the 0x55 bytes only, whatever else the phone has received.
  std::size_t triggers_received() {
    const Bytes got = phone_received();
    return static_cast<std::size_t>(std::count(got.begin(), got.end(), 0x55));
  }
};

// The time holds one settling period and one answer, with no further read or pause. DTR is low
// again afterwards, on success just as after a failure.
TEST_F(LoaderTest, ALoaderThatAnswersAtOnceSeesOneTrigger) {
  EXPECT_EQ(WSendTriggerAndWaitForAck(h_), 1);
  EXPECT_EQ(phone_received(), Bytes{0x55});
  EXPECT_EQ(elapsed(), millis(55) + kAnswer);
  EXPECT_FALSE(phone().dtr());
  EXPECT_EQ(WComGetLastError(), 0u);
}

// Two passes of 8 triggers: 55 ms settling, 45 ms per read, 550 ms after each pass.
TEST_F(LoaderTest, AnUnansweredLoaderCosts16TriggersInTwoPasses) {
  // A silent loader costs the full 45 ms read. A wrong byte ends the read early, after kAnswer,
  // and a 45 ms pause follows. For the silent loader the total is 2 * (55 + 8 * 45 + 550) = 1930
  // ms.
  struct Case {
    const char* what;
    TriggerAnswer answer;
    Nanos per_trigger;
    std::uint32_t last_error;
  } cases[] = {
      {"never answers", TriggerAnswer::none, millis(45), 0x000C0011},
      {"answers a wrong byte", TriggerAnswer::wrong_byte, kAnswer + millis(45), 0},
  };
  for (const Case& c : cases) {
    fresh();
    boot().trigger_answer = c.answer;
    // The error is a global that outlasts a case; without this the second case could see the first
    // one's code where it expects 0.
    link::dwError = 0;
    EXPECT_EQ(WSendTriggerAndWaitForAck(h_), 0) << c.what;
    EXPECT_EQ(triggers_received(), 16u) << c.what;
    EXPECT_EQ(elapsed(), 2 * (millis(55) + 8 * c.per_trigger + millis(550))) << c.what;
    // Each trigger goes out when the previous one's read (and pause) is over.
    const auto& got = phone().received_bytes();
    const Nanos pass = millis(55) + 8 * c.per_trigger + millis(550);
    // i / 8 is the pass and i % 8 the place within it. With a silent loader, trigger 9 is sent at
    // 965 + 55 + 45 = 1065 ms, and the phone records it one byte time later, when its last bit is
    // in.
    for (std::size_t i = 0; i < got.size(); ++i) {
      const Nanos sent = static_cast<Nanos>(i / 8) * pass + millis(55) +
                         static_cast<Nanos>(i % 8) * c.per_trigger;
      EXPECT_EQ(got[i].at - start_, sent + kBt) << c.what << " trigger " << i;
    }
    EXPECT_FALSE(phone().dtr()) << c.what;
    EXPECT_EQ(WComGetLastError(), c.last_error) << c.what;
  }
}

TEST_F(LoaderTest, TheLoaderAnswersOnlyWhileDtrIsHighAndOnlyAt19200Even) {
  struct Case {
    const char* what;
    LineSettings pc;
  } cases[] = {
      {"19200, no parity", line(19200)},
      {"57600, even parity", line(57600, serial::Parity::even)},
  };
  for (const Case& c : cases) {
    fresh();
    serial::set_line(link_device(), c.pc);
    EXPECT_EQ(WSendTriggerAndWaitForAck(h_), 0) << c.what;
    EXPECT_EQ(boot().triggers_heard, 0) << c.what;
  }
  fresh();
  phone().set_dtr(true, clock::now());  // a trigger without the ignition line high
  phone().set_dtr(false, clock::now());
  // The trigger is put on the line directly, because WSendTriggerAndWaitForAck would raise DTR
  // itself. No answer may come within the 45 ms.
  ASSERT_EQ(WComPut(h_, 0x55), 1);
  uint8_t b = 0;
  EXPECT_EQ(WComGetWithTimeOut(h_, &b, 45), 0);
}

TEST_F(LoaderTest, TheBlockGoesOutWithItsLengthAndXorAndIsAcknowledged) {
  struct Case {
    const char* what;
    BlockAnswer answer;
    int result;
  } cases[] = {
      {"at once", BlockAnswer::at_once, 1},
      {"on the third read", BlockAnswer::late, 1},
      {"never", BlockAnswer::none, 0},
  };
  const Bytes block{0x10, 0x22, 0x3C};
  for (const Case& c : cases) {
    fresh();
    boot().block_answer = c.answer;
    ASSERT_EQ(WSendTriggerAndWaitForAck(h_), 1) << c.what;
    link_reset();
    // The phone's record still holds the trigger, so only what arrives after this point is
    // compared with the block. The last byte expected is 0x10 ^ 0x22 ^ 0x3C = 0x0E.
    const std::size_t before = phone().received_bytes().size();
    EXPECT_EQ(WSendBootBlock(h_, 0x103, block.data()), c.result) << c.what;  // low 8 bits: 3
    const Bytes got = phone_received();
    EXPECT_EQ(Bytes(got.begin() + static_cast<std::ptrdiff_t>(before), got.end()),
              (Bytes{3, 0x10, 0x22, 0x3C, 0x10 ^ 0x22 ^ 0x3C}))
        << c.what;
    if (c.answer == BlockAnswer::none) {
      EXPECT_EQ(elapsed(), millis(60)) << c.what;
    }
  }
}

TEST_F(LoaderTest, ThreeWrongBytesFailTheBlock) {
  ASSERT_EQ(WSendTriggerAndWaitForAck(h_), 1);
  phone().set_power(phonesim::Power::off);  // nobody acknowledges; noise comes instead
  // With the phone off, these bytes are the only input the wait for the acknowledgement can get.
  // The first three use it up, and the fourth does not rescue the block.
  phone().inject({0x01, 0x02, 0x03, 0xA5}, clock::now());
  const Bytes block{1, 2};
  EXPECT_EQ(WSendBootBlock(h_, 2, block.data()), 0);
}

// Every boot patches all four positions of the one copy: nothing of an earlier call stays.
TEST_F(LoaderTest, WBootSendsTheBlockWithOnlyTheLatestStartBytes) {
  // The two calls differ in mode, system and option, so a value left over from the first would
  // show in the second block.
  const struct {
    int mode, system, option;
  } calls[] = {{7, 0x81, 1}, {2, 0x80, 0}};
  for (const auto& c : calls) {
    // Each boot starts from a phone that is off; after the first round it is running its firmware
    // and no longer its loader.
    phone().set_power(phonesim::Power::off);
    ASSERT_EQ(WSendTriggerAndWaitForAck(h_), 1);
    ASSERT_EQ(WBoot(h_, c.mode, c.system, c.option), 1);
  }
  ASSERT_EQ(boot().blocks.size(), 2u);
  // The mode stands at two positions, 50 and 70, the system at 78 and the option at 86. All four
  // are set here, so the comparison does not depend on what the shared array holds after the
  // calls.
  Bytes expected(servicemode::gBootBlock, servicemode::gBootBlock + 104);
  expected[50] = expected[70] = 2;
  expected[78] = 0x80;
  expected[86] = 0;
  EXPECT_EQ(boot().blocks.back(), expected);
  EXPECT_EQ(boot().starts.back(), (phonesim::StartBytes{2, 0x80, 0}));
  EXPECT_EQ(phone().power(), phonesim::Power::firmware);
  EXPECT_EQ(phone().mode_word(), 2);
}

TEST_F(LoaderTest, RestoreComLowersIgnitionThenNoParityThenTheSpeed) {
  // DTR is raised first, so that finding it low afterwards shows that the call lowered it.
  phone().set_dtr(true, clock::now());
  EXPECT_EQ(WRestoreCom(h_, 57600), 1);
  EXPECT_FALSE(phone().dtr());
  EXPECT_EQ(device_line(), line(57600));
  EXPECT_EQ(elapsed(), millis(10) + millis(102));
}

}  // namespace
}  // namespace krx::test
