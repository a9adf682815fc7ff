// Character times and the transmit FIFO's pacing of a synchronous write.
#include <gtest/gtest.h>

#include "platform/serial/line_time.h"

namespace krx::serial {
namespace {

constexpr LineSettings k57600_8N1{57600, 8, Parity::none, StopBits::one};
constexpr LineSettings k19200_8E1{19200, 8, Parity::even, StopBits::one};

TEST(LineTime, CharacterTimeCountsEveryBit) {
  EXPECT_EQ(character_time(k57600_8N1), 173'611);  // 10 bits
  EXPECT_EQ(character_time(k19200_8E1), 572'916);  // 11 bits
  EXPECT_EQ(character_time({9600, 7, Parity::odd, StopBits::two}), 1'145'833);  // 11 bits
  EXPECT_EQ(character_time({0, 8, Parity::none, StopBits::one}), 0);
}

TEST(LineTime, WriteReturnsWhenTheRestFitsTheFifo) {
  TxPacer p;
  const clock::Nanos t = character_time(k19200_8E1);
  // Up to a FIFO's worth goes at once.
  EXPECT_EQ(p.write_returns_at(1000, 16, k19200_8E1), 1000);
  // The boot block: 106 characters one after the other; the last write returns
  // when 16 remain, 90 character times after the first.
  TxPacer block;
  clock::Nanos now = 0;
  for (int i = 0; i < 106; ++i) now = block.write_returns_at(now, 1, k19200_8E1);
  EXPECT_EQ(now, 90 * t);
  EXPECT_EQ(block.free_at, 106 * t);
  // A line left idle starts again from the time of the next write.
  EXPECT_EQ(block.write_returns_at(block.free_at + 5 * t, 20, k19200_8E1), block.free_at + 9 * t);
}

// A write that must return by its deadline hands over what the line sends by then
// plus a FIFO's worth, and nothing when the line is busy past the deadline by more.
TEST(LineTime, CharactersThatFitBeforeADeadline) {
  const clock::Nanos t = character_time(k57600_8N1);
  struct Case {
    clock::Nanos free_at, now, deadline;
    std::size_t chars;
  };
  const Case cases[] = {
      {0, 0, 0, 16},                      // timeout 0: the FIFO alone
      {0, 1000, 1000 + 10 * t, 26},       // an idle line: ten character times more
      {0, 1000, 1000 + 10 * t - 1, 25},   // not quite ten
      {20 * t, 0, 10 * t, 6},             // a busy line leaves less
      {30 * t, 0, 10 * t, 0},             // busy past the deadline and the FIFO
      {30 * t, 0, 14 * t - 1, 0},
  };
  for (const Case& c : cases) {
    TxPacer p{c.free_at};
    EXPECT_EQ(p.chars_by(c.now, c.deadline, k57600_8N1), c.chars)
        << c.free_at << " " << c.now << " " << c.deadline;
    // Handing over that many returns by the deadline; one more would not.
    TxPacer q{c.free_at};
    if (c.chars > 0) {
      EXPECT_LE(q.write_returns_at(c.now, c.chars, k57600_8N1), c.deadline);
    }
    TxPacer r{c.free_at};
    EXPECT_GT(r.write_returns_at(c.now, c.chars + 1, k57600_8N1), c.deadline);
  }
}

// The bound of the output queue: what was seen, plus what was written since, less
// one character per character time.
TEST(LineTime, QueueBoundSparesTheQuestionOnlyWhileTheRestFitsTheFifo) {
  const clock::Nanos t = character_time(k57600_8N1);
  TxQueueBound q;
  EXPECT_FALSE(q.add_if_fits(0, 1));  // nothing known after open: ask

  q.seen(0, 4, t);
  EXPECT_TRUE(q.add_if_fits(0, 12));   // 4 + 12 = 16 fit
  EXPECT_FALSE(q.add_if_fits(0, 1));   // 17 would not
  EXPECT_TRUE(q.add_if_fits(t, 1));    // one character left meanwhile
  EXPECT_FALSE(q.add_if_fits(t + t / 2, 1));  // half a character is not one
  EXPECT_TRUE(q.add_if_fits(100 * t, 16));    // the line ran empty, then 16

  q.forget();  // the line changed: ask again
  EXPECT_FALSE(q.add_if_fits(200 * t, 1));

  TxQueueBound no_rate;  // without a rate nothing is counted as gone
  no_rate.seen(0, 10, 0);
  EXPECT_FALSE(no_rate.add_if_fits(clock::millis(1000), 7));
  EXPECT_TRUE(no_rate.add_if_fits(clock::millis(1000), 6));
}

}  // namespace
}  // namespace krx::serial
