// The late-answer window against the virtual phone in virtual time: it grows with the
// lateness the port has seen, up to its bound; copies right behind an answer, and
// answers that repeat another request's field, answer nothing.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "eestore/ee_channel.h"
#include "krx/krx.h"
#include "link/late_answer.h"
#include "phonesim/phone_state.h"
#include "tests/support/sim_fixture.h"

namespace krx::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using clock::millis;

class LateAnswerTest : public SimPortTest {
 protected:
  phonesim::PhoneState& st() { return phone().state(); }
  std::uint8_t peek(std::uint32_t address, int* result) {
    std::uint8_t v = 0;
    *result = WPeekByte(h_, address, &v);
    return v;
  }
  // The phone's next answer is these Frames, from 1 ms after the request on.
  void script(std::vector<Bytes> frames) {
    phonesim::ScriptedReply r;
    r.chunks = std::move(frames);
    r.delay = millis(1);
    phone().script(r);
  }
};

// A read answered 3.5 s late: the next read waits for that answer (within the 4 s
// window), and the port has seen 3.5 s. A read answered 5 s late is then waited for
// too, 1.5 times 3.5 s; with the first window of 4 s the read after it would have gone
// out before that answer came and taken it.
TEST_F(LateAnswerTest, TheWindowGrowsWithTheLatenessThePortHasSeen) {
  st().memory.image.write(0x100, Bytes{0x11});
  st().memory.image.write(0x200, Bytes{0x22});
  st().memory.image.write(0x300, Bytes{0x33});
  EXPECT_EQ(link::late_window_ms(h_), 16u * 250);
  st().unanswered.answer_late(0x02, 0x02, 1, millis(3500));
  st().unanswered.answer_late(0x02, 0x02, 1, millis(5000));
  int ok = 0;
  peek(0x100, &ok);
  EXPECT_EQ(ok, 0);
  peek(0x200, &ok);
  EXPECT_EQ(ok, 0);
  const std::uint32_t window = link::late_window_ms(h_);
  EXPECT_GE(window, 3500u * 3 / 2);
  EXPECT_LT(window, 3510u * 3 / 2);
  EXPECT_EQ(peek(0x300, &ok), 0x33);
  EXPECT_EQ(ok, 1);
  const auto& sent = phone().sent_frames();
  const auto& asked = phone().received_frames();
  ASSERT_EQ(sent.size(), 3u);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_GT(asked[2].at, sent[1].at);  // the third read after the second one's answer
  EXPECT_EQ(link::outstanding_attempts(h_), 0);
}

// Answers later each time, each within the window the one before left: the window
// follows them, up to its bound of 30 s after the send.
TEST_F(LateAnswerTest, TheWindowFollowsLaterAnswersUpToItsBound) {
  const std::vector<int> late_ms{3500, 5000, 7000, 10'000, 14'000, 20'000, 25'000};
  for (const int ms : late_ms) st().unanswered.answer_late(0x02, 0x02, 1, millis(ms));
  st().memory.image.write(0x900, Bytes{0x99});
  int ok = 0;
  for (std::size_t i = 0; i < late_ms.size(); ++i) {
    peek(0x100 + static_cast<std::uint32_t>(i), &ok);
    EXPECT_EQ(ok, 0) << late_ms[i];
    if (i == 0) continue;
    // The read waited for the answer before it, whose lateness the port has seen now.
    const auto seen = static_cast<std::uint32_t>(late_ms[i - 1]);
    EXPECT_GE(link::late_window_ms(h_), std::min(30'000u, seen * 3 / 2)) << late_ms[i];
  }
  EXPECT_EQ(peek(0x900, &ok), 0x99);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(link::late_window_ms(h_), static_cast<std::uint32_t>(KRX_LATE_ANSWER_MAX_MS));
}

// A port timeout of 0 still waits one receive step for an answer: the window is 16 of
// those, and a read answered 300 ms late is not taken for the next.
TEST_F(LateAnswerTest, ATimeoutOfZeroKeepsAWindowOfSixteenReceiveSteps) {
  ASSERT_EQ(WComSetTimeOut(h_, 0), 1);
  EXPECT_EQ(link::late_window_ms(h_), 16u * 50);
  st().memory.image.write(0x100, Bytes{0x11});
  st().memory.image.write(0x200, Bytes{0x22});
  st().unanswered.answer_late(0x02, 0x02, 1, millis(300));
  int ok = 0;
  peek(0x100, &ok);
  EXPECT_EQ(ok, 0);
  const std::uint8_t v = peek(0x200, &ok);
  if (ok == 1) {
    EXPECT_EQ(v, 0x22);
  }
  EXPECT_GT(phone().received_frames().back().at, phone().sent_frames().front().at);
}

// Every answer sent twice, the copy right behind it: each read takes its own bytes.
TEST_F(LateAnswerTest, ACopyRightBehindAnAnswerAnswersNothing) {
  st().memory.image.write(0x100, Bytes{1, 2, 3, 4});
  st().memory.image.write(0x200, Bytes{5, 6, 7, 8});
  st().answer_faults.duplicate = 1000;
  for (int i = 0; i < 3; ++i) {
    Bytes a(4), b(4);
    ASSERT_EQ(WPeekMemory(h_, 0x100, 0x104, a.data()), 1);
    ASSERT_EQ(WPeekMemory(h_, 0x200, 0x204, b.data()), 1);
    EXPECT_EQ(a, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(b, (Bytes{5, 6, 7, 8}));
  }
  // Each read went out at once: a copy is no answer the next one waits for.
  EXPECT_LT(elapsed(), millis(60));
}

// An answer that repeats another request's field is that request's: dropped, and the
// one that repeats this request's is taken.
TEST_F(LateAnswerTest, AnAnswerRepeatingAnotherRequestsFieldIsDropped) {
  script({{0x05, 0x03, 0x06, 0x24, 0x01, 0x41}, {0x05, 0x03, 0x06, 0x24, 0x02, 0x42}});
  std::uint8_t info = 0;
  EXPECT_EQ(WGetHardwareInfo(h_, 2, &info), 1);
  EXPECT_EQ(info, 0x42);
  script({{0x05, 0x02, 0x07, 0x78, 0x03}, {0x05, 0x02, 0x07, 0x78, 0x04}});
  EXPECT_EQ(WGenerateDisplayPattern(h_, 4), 1);
  // Invalidate: the instance, and the EE check byte over the echo and it.
  script({{0x14, 0x03, 0x17, 0x51, 0x07, 0x56}, {0x14, 0x03, 0x17, 0x51, 0x05, 0x54}});
  EXPECT_EQ(WInvalidateUserDataInstance(h_, 5), 1);
  // Only another instance's answer: the call says so, after its six reads.
  script({{0x14, 0x03, 0x17, 0x51, 0x07, 0x56}});
  EXPECT_EQ(WInvalidateUserDataInstance(h_, 6), 0);
  EXPECT_EQ(GiveLastEeError(), 12);
}

// An answer whose header is complete before the request and a header could have
// crossed the line is no answer to it: here the phone's bytes arrive while the
// request is still going out.
TEST_F(LateAnswerTest, AnAnswerTooEarlyForTheRequestAnswersNothing) {
  st().memory.image.write(0x100, Bytes{0x11});
  // The read's own answer, preceded by a read answer the phone sends unasked at once.
  phone_sends({0x02, 0x02, 0x00, 0x02, 0x99});
  int ok = 0;
  EXPECT_EQ(peek(0x100, &ok), 0x11);
  EXPECT_EQ(ok, 1);
}

}  // namespace
}  // namespace krx::test
