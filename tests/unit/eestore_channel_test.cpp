// The EE channel against the virtual phone in virtual time: request bytes, the retry
// rule, pending answers, erase, the garbage-collection poll and invalidate.
#include <functional>
#include <string>

#include "tests/support/ee_fixture.h"

namespace krx::test {
namespace {

using eestore::EeStore;
constexpr std::uint8_t c = 0x2A;
// The line keeps fractions of a nanosecond; bt() is one byte's time rounded down.
constexpr double kRounding = 50;

TEST_F(EeTest, InPlaceWriteOfTwoEqualBytesByteForByte) {
  eefull().blocks[5007] = {0, Bytes(4, 0)};
  const uint8_t data[] = {c, c};
  EXPECT_EQ(WWriteEefull(h_, 5007, 0, 2, data), 2);
  Bytes line;
  for (const auto& b : phone().received_bytes()) line.push_back(b.value);
  EXPECT_EQ(line, (Bytes{0x14, 0x08, 0x1C, 0x1A, 0x8F, 0x13, 0x00, 0x00, c, c, 0x86}));
  ASSERT_EQ(phone().sent_frames().size(), 1u);
  EXPECT_EQ(phone().sent_frames()[0].data, (Bytes{0x1A, 0x1A}));
  EXPECT_EQ(eefull().blocks[5007].data, (Bytes{c, c, 0, 0}));
  const uint8_t vref[] = {0x23, 0x01};
  EXPECT_EQ(WWriteEefull(h_, 5007, 2, 2, vref), 2);
  EXPECT_EQ(eefull().blocks[5007].data, (Bytes{c, c, 0x23, 0x01}));
  EXPECT_EQ(GiveLastEeError(), 0);
}

TEST_F(EeTest, WriteRequestsCarryAtMost27Bytes) {
  eefull().blocks[9] = {0, Bytes(40, 0)};
  const Bytes data = counting(28, 1);
  eestore::iLastEeError = 6;
  EXPECT_EQ(WWriteEefull(h_, 9, 0, 28, data.data()), 0);
  EXPECT_EQ(eestore::MRequestWriteBlockData(EeStore::eefull, h_, 9, 0, 28, data.data()), 0);
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(GiveLastEeError(), 6);
  EXPECT_EQ(WWriteEefull(h_, 9, 0, 27, data.data()), 27);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].size(), 33u);  // opcode, id, offset, 27 bytes, check byte
  EXPECT_EQ(Bytes(eefull().blocks[9].data.begin(), eefull().blocks[9].data.begin() + 27),
            Bytes(data.begin(), data.begin() + 27));
}

// Version-and-size of EEFULL block 7 (size 3, version 9) against scripted answers;
// the phone's own answer follows once the scripts are used up.
struct RetryCase {
  const char* what;
  std::vector<std::vector<Bytes>> answers;  // one list of Frames per attempt
  int result;
  std::size_t attempts;
  int32_t ee_error;
};

TEST_F(EeTest, RetryRuleByStatusAndMissingAnswers) {
  const Bytes none;
  auto status = [](uint8_t s) { return std::vector<Bytes>{ee_frame({s})}; };
  const Bytes bad_check = {0x14, 0x02, 0x16, 0x15, 0x00};
  const Bytes short_echo = ee_frame({0x15, 0x03, 0x00});
  const Bytes ping = {0x02, 0x02, 0x00, 0x14, 0xAA};
  const RetryCase cases[] = {
      {"echo", {}, 1, 1, 0},
      {"' ' then echo", {status(' ')}, 1, 2, 3},
      {"missing then echo", {{}}, 1, 2, 4},
      {"bad check byte then echo", {{bad_check}}, 1, 2, 4},
      {"short answer then echo", {{short_echo}}, 1, 2, 4},
      {"missing twice", {{}, {}}, 0, 2, 4},
      {"' ' twice", {status(' '), status(' ')}, 0, 2, 3},
      {"missing then '2'", {{}, status('2')}, 0, 2, 2},
      {"'0'", {status('0')}, 0, 1, 0},
      {"'1'", {status('1')}, 0, 1, 1},
      {"'2'", {status('2')}, 0, 1, 2},
      {"'3'", {status('3')}, 0, 1, 9},
      {"'4'", {status('4')}, 0, 1, 10},
      {"'5'", {status('5')}, 0, 1, 7},
      {"'6'", {status('6')}, 0, 1, 5},
      {"'7'", {status('7')}, 0, 1, 6},
      {"'P' outside generate-empty and write-in-place", {status('P')}, 0, 1, 8},
      {"the single byte 0x00", {{{0x14, 0x01, 0x15, 0x00}}}, 0, 1, 8},
      {"a ping Frame before the echo", {{ping, ee_frame({0x15, 3, 0, 9})}}, 1, 1, 0},
  };
  for (const RetryCase& k : cases) {
    phonesim::reset_bench();
    ASSERT_EQ(WComClose(h_), 1);
    h_ = WComOpen(0, 57600);
    eestore::iLastEeError = 0;
    eefull().blocks[7] = {9, Bytes(3, 0)};
    for (const auto& a : k.answers) script_answer(a);
    uint16_t size = 0xEEEE;
    uint8_t version = 0xEE;
    EXPECT_EQ(MGiveEefullBlockVersionAndSize(h_, 7, &size, &version), k.result) << k.what;
    EXPECT_EQ(requests().size(), k.attempts) << k.what;
    EXPECT_EQ(GiveLastEeError(), k.ee_error) << k.what;
    EXPECT_EQ(size, k.result ? 3 : 0xEEEE) << k.what;
    EXPECT_EQ(version, k.result ? 9 : 0xEE) << k.what;
    for (const Bytes& r : requests()) EXPECT_EQ(r, (Bytes{0x15, 7, 0, 0x12})) << k.what;
  }
}

// A version-and-size answer 1.6 s late: the repeat goes out when the six reads of the
// first attempt are over and takes the late answer. The repeat's own answer comes
// right behind it, the same bytes, which a copy of the late answer would be as well:
// it answers nothing, and the next request goes out only once the repeat's window has
// passed (16 port timeouts after it was sent), and gets its own answer. A request
// after an exchange answered in time goes out at once.
TEST_F(EeTest, TheRequestAfterALateAnswerWaitsOutTheRepeatsAnswer) {
  eefull().blocks[7] = {9, Bytes(3, 0)};
  eefull().blocks[8] = {4, Bytes(5, 0)};
  phone().state().unanswered.answer_late(0x14, 0x15, 1, clock::millis(1600));
  uint16_t size = 0;
  uint8_t version = 0;
  EXPECT_EQ(MGiveEefullBlockVersionAndSize(h_, 7, &size, &version), 1);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(version, 9);
  EXPECT_EQ(MGiveEefullBlockVersionAndSize(h_, 8, &size, &version), 1);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(version, 4);
  EXPECT_EQ(MGiveEefullBlockVersionAndSize(h_, 7, &size, &version), 1);
  EXPECT_EQ(size, 3);
  const auto rq = phone().received_frames();
  const auto& answers = phone().sent_frames();
  ASSERT_EQ(rq.size(), 4u);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(rq[1].data, rq[0].data);
  EXPECT_EQ(rq[1].at - rq[0].at, clock::millis(6 * 250));
  // The late answer, then the repeat's own answer queued behind it on the line.
  EXPECT_EQ(answers[0].at - rq[0].at, clock::millis(1 + 1600) + 8 * bt());
  EXPECT_NEAR(answers[1].at - answers[0].at, 8 * bt(), kRounding);
  // Taken: the late answer. The next request: once the repeat's window is over.
  EXPECT_NEAR(rq[2].at - rq[1].at, clock::millis(16 * 250), kRounding);
  EXPECT_NEAR(rq[3].at - answers[2].at, 7 * bt(), kRounding);
  EXPECT_EQ(GiveLastEeError(), 4);
}

TEST_F(EeTest, AMissingAnswerWaitsSixPortTimeouts) {
  phone().set_silent(true);
  uint16_t id = 0x1234;
  EXPECT_EQ(MGiveEeliteMaxBlockId(h_, &id), 0);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_EQ(elapsed(), 2 * clock::millis(6 * 250));
  EXPECT_EQ(GiveLastEeError(), 4);
  EXPECT_EQ(WComGetLastError(), 0x00030008u);  // the link names the cause
}

TEST_F(EeTest, PendingAnswersAreFollowedWithTheSlowTimeout) {
  ee().faults.pending_count = 2;
  ee().faults.pending_gap = clock::millis(2000);  // beyond six 250 ms reads
  EXPECT_EQ(MGenerateEmptyEefullBlock(h_, 300, 12, 4), 1);
  EXPECT_EQ(requests(), (std::vector<Bytes>{{0x11, 0x2C, 0x01, 12, 0, 4, 0x11 ^ 0x2C ^ 0x01 ^ 12 ^ 4}}));
  EXPECT_EQ(port_timeout(), 250u);
  // Request, answer delay, 'P', gap, 'P', gap, echo: 10 + 5 + 5 + 5 bytes on the line.
  EXPECT_NEAR(elapsed(), 25 * bt() + clock::millis(1 + 2000 + 2000), kRounding);
  EXPECT_FALSE(eefull().blocks.contains(300));  // generated, not closed
  EXPECT_EQ(eefull().open_id, 300);
  EXPECT_EQ(GiveLastEeError(), 0);
}

TEST_F(EeTest, PendingAnswersOfInPlaceWriteThenALineErrorRetries) {
  eefull().blocks[5007] = {0, Bytes(2, 0)};
  ee().faults.pending_count = 1;
  ee().faults.pending_gap = clock::millis(100);
  ee().faults.bad_check_answers = 1;  // the echo after the 'P' is damaged
  const uint8_t data[] = {5, 5};
  EXPECT_EQ(WWriteEefull(h_, 5007, 0, 2, data), 2);
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_EQ(GiveLastEeError(), 4);
  EXPECT_EQ(port_timeout(), 250u);
}

TEST_F(EeTest, EndlessPendingAnswersGiveUpAfterThirtySeconds) {
  eefull().blocks[5007] = {0, Bytes(2, 0)};
  ee().faults.pending_count = 1000;
  ee().faults.pending_gap = clock::millis(1000);
  const uint8_t data[] = {5, 5};
  EXPECT_EQ(WWriteEefull(h_, 5007, 0, 2, data), 0);
  EXPECT_EQ(requests().size(), 1u);  // no second attempt after the budget is spent
  EXPECT_EQ(GiveLastEeError(), 4);
  EXPECT_EQ(port_timeout(), 250u);
  EXPECT_GE(elapsed(), clock::millis(30'000));
  EXPECT_LT(elapsed(), clock::millis(31'100));
}

TEST_F(EeTest, EraseWaitsWithTheSlowTimeoutAndEmptiesTheStore) {
  eelite().blocks[1] = {0, Bytes(5, 1)};
  eelite().blocks[2] = {0, Bytes(5, 2)};
  phonesim::ScriptedReply late;
  late.chunks = {ee_frame({0x09})};
  late.delay = clock::millis(4000);
  phone().script(late);
  EXPECT_EQ(MEraseCompleteEelite(h_), 1);
  EXPECT_EQ(port_timeout(), 250u);
  EXPECT_EQ(MEraseCompleteEelite(h_), 1);  // the phone's own answer
  EXPECT_TRUE(eelite().blocks.empty());
  phone().set_silent(true);
  restart_stopwatch();
  EXPECT_EQ(MEraseCompleteEefull(h_), 0);  // one attempt of six 5000 ms reads
  EXPECT_EQ(elapsed(), clock::millis(30'000));
  EXPECT_EQ(requests().size(), 3u);
  EXPECT_EQ(port_timeout(), 250u);
}

// The slow timeout is set only over a timeout that was read, and only that one is set
// back: a port whose timeout cannot be read (here: a handle that is not open) is left
// as it is. The last error is then the Frame reads' that found nothing, not a write's
// of a timeout the port never had; the open port keeps its own.
TEST_F(EeTest, EraseOnAPortWhoseTimeoutCannotBeReadSetsNoTimeout) {
  const PortHandle not_open = h_ + 1000;
  EXPECT_EQ(MEraseCompleteEelite(not_open), 0);
  EXPECT_EQ(GiveLastEeError(), 4);
  EXPECT_EQ(WComGetLastError(), 0x00030008u);  // WComRead: No KRX header received
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(port_timeout(), 250u);
}

// A handle that is no open port has no line to poll: the collection fails at once, as
// every other request does, with the EE error of a missing answer.
TEST_F(EeTest, GarbageCollectionOnAHandleThatIsNotOpenFailsAtOnce) {
  const PortHandle closed = WComOpen(1, 57600);
  ASSERT_NE(closed, KRX_INVALID_HANDLE);
  ASSERT_EQ(WComClose(closed), 1);
  for (const PortHandle h : {PortHandle{0}, KRX_INVALID_HANDLE, h_ + 1000, closed}) {
    eestore::iLastEeError = 0;
    restart_stopwatch();
    EXPECT_EQ(MForceGarbageCollectionEefull(h), 0) << h;
    EXPECT_EQ(WForceGarbageCollectionEefull(h), 0) << h;
    EXPECT_EQ(elapsed(), 0) << h;
    EXPECT_EQ(GiveLastEeError(), 4) << h;
  }
  EXPECT_TRUE(requests().empty());
}

struct GcCase {
  const char* what;
  clock::Nanos gc_time;
  bool silent;
  bool uninitialised;
  int result;
  std::size_t requests;
  clock::Nanos elapsed;
  int32_t ee_error;
};

TEST_F(EeTest, GarbageCollectionPollsForSixSecondsAndAsksAgainOnce) {
  const clock::Nanos request = 5 * bt(), answer = 5 * bt() + clock::millis(1);
  const GcCase cases[] = {
      {"answer after 3 s", clock::millis(3000), false, false, 1, 1,
       request + answer + clock::millis(3000), 4},
      {"answer after 8 s, during the second period", clock::millis(8000), false, false, 1, 2,
       request + answer + clock::millis(8000), 4},
      {"silent", 0, true, false, 0, 2, clock::millis(12'000), 4},
      {"not initialised, then silence", 0, false, true, 0, 2,
       2 * (request + answer + clock::millis(6000)), 4},
  };
  for (const GcCase& k : cases) {
    phonesim::reset_bench();
    ASSERT_EQ(WComClose(h_), 1);
    h_ = WComOpen(0, 57600);
    eestore::iLastEeError = 0;
    ee().faults.gc_time = k.gc_time;
    eefull().initialised = !k.uninitialised;
    phone().set_silent(k.silent);
    restart_stopwatch();
    EXPECT_EQ(MForceGarbageCollectionEefull(h_), k.result) << k.what;
    EXPECT_EQ(requests().size(), k.requests) << k.what;
    EXPECT_NEAR(elapsed(), k.elapsed, kRounding) << k.what;
    EXPECT_EQ(GiveLastEeError(), k.ee_error) << k.what;
    const auto& frames = phone().received_frames();
    if (k.silent) {  // the second request after six whole seconds of reading
      EXPECT_EQ(frames.at(1).at - frames.at(0).at, clock::millis(6000)) << k.what;
    }
  }
}

TEST_F(EeTest, GarbageCollectionEndsOnAStatusWithoutALineError) {
  phonesim::ScriptedReply r;  // "in use" once a second, beyond the poll period
  r.chunks.assign(8, ee_frame({'7'}));
  r.delay = clock::millis(1);
  r.gap = clock::millis(1000);
  phone().script(r);
  EXPECT_EQ(MForceGarbageCollectionEefull(h_), 0);
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(GiveLastEeError(), 6);
}

// Reads that come back empty at once must not let the poll spin: it still ends after
// two periods of six seconds each.
TEST_F(EeTest, GarbageCollectionOnALineThatAnswersNothingAtOnceEnds) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::size_t requests;
  };
  const Case cases[] = {
      {"line pulled", [this] { phone().set_unplugged(true); }, 0},
      {"port timeout 0, silent phone",
       [this] {
         phone().set_silent(true);
         ASSERT_EQ(WComSetTimeOut(h_, 0), 1);
       },
       2},
  };
  for (const Case& k : cases) {
    phonesim::reset_bench();
    WComClose(h_);
    h_ = WComOpen(0, 57600);
    eestore::iLastEeError = 0;
    k.arrange();
    restart_stopwatch();
    EXPECT_EQ(MForceGarbageCollectionEefull(h_), 0) << k.what;
    EXPECT_EQ(GiveLastEeError(), 4) << k.what;
    EXPECT_NEAR(elapsed(), clock::millis(12'000), kRounding) << k.what;
    EXPECT_EQ(requests().size(), k.requests) << k.what;
  }
}

struct InvalidateCase {
  const char* what;
  phonesim::InvalidateFault fault;
  int result;
  int32_t ee_error;
};

TEST_F(EeTest, InvalidateChecksLengthAndInstance) {
  const InvalidateCase cases[] = {
      {"answer names the instance", phonesim::InvalidateFault::none, 1, 0},
      {"answer of two bytes", phonesim::InvalidateFault::short_answer, 0, 11},
      {"answer names another instance", phonesim::InvalidateFault::other_instance, 0, 12},
  };
  for (const InvalidateCase& k : cases) {
    eestore::iLastEeError = 0;
    ee().faults.invalidate = k.fault;
    EXPECT_EQ(WInvalidateUserDataInstance(h_, 0x105), k.result) << k.what;
    EXPECT_EQ(requests().back(), (Bytes{0x51, 0x05, 0x54})) << k.what;
    EXPECT_EQ(GiveLastEeError(), k.ee_error) << k.what;
  }
  phone().set_silent(true);
  EXPECT_EQ(WInvalidateUserDataInstance(h_, 5), 0);
  EXPECT_EQ(requests().size(), 4u);  // one attempt
  EXPECT_EQ(GiveLastEeError(), 4);
}

TEST_F(EeTest, PhoneRefusesARequestWithABadCheckByte) {
  const uint8_t bad[] = {0x05, 0x07, 0x00, 0x00};
  ASSERT_EQ(WComWrite(h_, 0x14, 4, bad), 1);
  clock::sleep_ms(10);
  ASSERT_EQ(phone().sent_frames().size(), 1u);
  EXPECT_EQ(phone().sent_frames()[0].data, (Bytes{' ', ' '}));
}

}  // namespace
}  // namespace krx::test
