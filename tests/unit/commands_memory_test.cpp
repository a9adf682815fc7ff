// Phone memory by byte, word and range against the virtual phone's memory image:
// the chunks on the line, the bytes that arrive, the exact time the exchanges take.
#include <array>
#include <cstdint>
#include <vector>

#include "krx/krx.h"
#include "link/error_code.h"
#include "phonesim/phone_state.h"
#include "tests/support/sim_fixture.h"

namespace krx::test {
namespace {

using Bytes = std::vector<uint8_t>;
using clock::Nanos;

// Wire time of a run of n back-to-back characters at 57600 8N1.
Nanos wire(int n) { return static_cast<Nanos>(n) * 10 * 1'000'000'000 / 57600; }
constexpr Nanos kAnswerDelay = clock::millis(1);
constexpr Nanos kPortTimeout = clock::millis(250);

// A read of c bytes: request of 7 data bytes, the answer delay, answer of 1 + c.
Nanos read_exchange(int c) { return wire(3 + 7) + kAnswerDelay + wire(3 + 1 + c); }
// A block write of c bytes: request of 7 + c data bytes, the delay, answer 0x01.
Nanos write_exchange(int c) { return wire(3 + 7 + c) + kAnswerDelay + wire(3 + 1); }

struct Chunk {
  uint32_t address;
  uint16_t count;
  friend bool operator==(const Chunk&, const Chunk&) = default;
};

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 7 * i);
  return b;
}

class MemoryTest : public SimPortTest {
 protected:
  phonesim::MemoryArea& memory() { return phone().state().memory; }
  // The address and count (or data length) of every request of `opcode` the phone got.
  std::vector<Chunk> requests(uint8_t opcode) {
    std::vector<Chunk> out;
    for (const auto& f : phone().received_frames()) {
      if (f.service != 0x02 || f.data[0] != opcode || f.data.size() < 7) continue;
      out.push_back({WGetLong(&f.data[1]), WGetWord(&f.data[5])});
    }
    return out;
  }
  std::vector<size_t> request_lengths() {
    std::vector<size_t> out;
    for (const auto& f : phone().received_frames()) out.push_back(f.data.size());
    return out;
  }
};

struct RangeCase {
  const char* what;
  uint32_t start, end;
  std::vector<Chunk> chunks;
};

const RangeCase kReadRanges[] = {
    {"0..10: one request", 0, 10, {{0, 10}}},
    {"0..31: one full chunk, no remainder", 0, 31, {{0, 31}}},
    {"0..32: a full chunk and one byte", 0, 32, {{0, 31}, {31, 1}}},
    {"0..62: two full chunks", 0, 62, {{0, 31}, {31, 31}}},
    {"across the top of a page", 0x12345670, 0x123456A0,
     {{0x12345670, 31}, {0x1234568F, 17}}},
};

TEST_F(MemoryTest, PeekMemoryReadsRangesInChunksOf31) {
  for (const RangeCase& c : kReadRanges) {
    phone().reset();
    const Bytes image = pattern(c.end - c.start, 0x11);
    memory().image.write(c.start, image);
    Bytes buf(image.size(), 0xEE);
    restart_stopwatch();
    ASSERT_EQ(WPeekMemory(h_, c.start, c.end, buf.data()), 1) << c.what;
    EXPECT_EQ(buf, image) << c.what;
    EXPECT_EQ(requests(0x02), c.chunks) << c.what;
    Nanos t = 0;
    for (const Chunk& k : c.chunks) t += read_exchange(k.count);
    EXPECT_EQ(elapsed(), t) << c.what;
  }
}

TEST_F(MemoryTest, PeekMemoryStopsAtTheMissingAnswerWithTheChunksBeforeItFilled) {
  const Bytes image = pattern(100, 0x40);
  memory().image.write(0x8000, image);
  memory().reads_answered = 2;
  link::dwError = 0;
  Bytes buf(100, 0xEE);
  EXPECT_EQ(WPeekMemory(h_, 0x8000, 0x8000 + 100, buf.data()), 0);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 62), Bytes(image.begin(), image.begin() + 62));
  EXPECT_EQ(Bytes(buf.begin() + 62, buf.end()), Bytes(38, 0xEE));
  EXPECT_EQ(requests(0x02), (std::vector<Chunk>{{0x8000, 31}, {0x801F, 31}, {0x803E, 31}}));
  // The frame layer's code stays: the last of the attempts found no header.
  EXPECT_EQ(WComGetLastError(), 0x00030008u);
  // The wait for the third answer starts when the request has been handed to the line.
  EXPECT_EQ(elapsed(), 2 * read_exchange(31) + kPortTimeout);
}

TEST_F(MemoryTest, PokeMemoryWritesRangesInChunksOf25) {
  const RangeCase ranges[] = {
      {"26 bytes: 25, then 1", 0x100, 0x100 + 26, {{0x100, 25}, {0x119, 1}}},
      {"25 bytes: one Frame", 0x100, 0x100 + 25, {{0x100, 25}}},
      {"100 bytes: four full chunks", 0, 100, {{0, 25}, {25, 25}, {50, 25}, {75, 25}}},
      {"1 byte", 0xFFFFFFFE, 0xFFFFFFFF, {{0xFFFFFFFE, 1}}},
  };
  for (const RangeCase& c : ranges) {
    phone().reset();
    const Bytes source = pattern(c.end - c.start, 0x23);
    restart_stopwatch();
    ASSERT_EQ(WPokeMemory(h_, c.start, c.end, source.data()), 1) << c.what;
    EXPECT_EQ(memory().image.read(c.start, source.size()), source) << c.what;
    // Nothing beyond the range was touched.
    EXPECT_EQ(memory().image.read(c.start - 1, 1), Bytes{0}) << c.what;
    EXPECT_EQ(memory().image.read(c.end, 1), Bytes{0}) << c.what;
    EXPECT_EQ(requests(0x01), c.chunks) << c.what;
    Nanos t = 0;
    for (const Chunk& k : c.chunks) {
      EXPECT_EQ(request_lengths()[&k - c.chunks.data()], 7u + k.count) << c.what;
      t += write_exchange(k.count);
    }
    EXPECT_EQ(elapsed(), t) << c.what;
  }
}

TEST_F(MemoryTest, EmptyOrReversedRangesAreNothingToDo) {
  struct Case {
    uint32_t start, end;
  };
  Bytes buf(16, 0xEE);
  for (const Case c : {Case{5, 5}, Case{6, 5}, Case{0xFFFFFFFF, 0}}) {
    link::dwError = 0;
    EXPECT_EQ(WPeekMemory(h_, c.start, c.end, buf.data()), 0);
    EXPECT_EQ(WComGetLastError(), 0x0006000Eu);
    EXPECT_EQ(WPokeMemory(h_, c.start, c.end, buf.data()), 0);
    EXPECT_EQ(WComGetLastError(), 0x0007000Eu);
  }
  EXPECT_TRUE(phone().received_frames().empty());
  EXPECT_EQ(buf, Bytes(16, 0xEE));
  EXPECT_EQ(elapsed(), 0);
}

TEST_F(MemoryTest, PeekAndPokeByteAndWord) {
  memory().image.write(0x2000, Bytes{0x34, 0x12});
  uint8_t b = 0;
  uint16_t w = 0;
  ASSERT_EQ(WPeekByte(h_, 0x2001, &b), 1);
  EXPECT_EQ(b, 0x12);
  ASSERT_EQ(WPeekWord(h_, 0x2000, &w), 1);
  EXPECT_EQ(w, 4660);
  EXPECT_EQ(requests(0x02), (std::vector<Chunk>{{0x2001, 1}, {0x2000, 2}}));

  ASSERT_EQ(WPokeByte(h_, 0x3000, 0xA5), 1);
  ASSERT_EQ(WPokeWord(h_, 0x3001, 0xBEEF), 1);
  EXPECT_EQ(memory().image.read(0x3000, 4), (Bytes{0xA5, 0xEF, 0xBE, 0x00}));
}

// An answer one byte longer or shorter than asked for is refused; outputs stay.
TEST_F(MemoryTest, PeekRefusesAnswersOfTheWrongLength) {
  memory().image.write(0, pattern(40, 1));
  for (int error : {+1, -1}) {
    memory().read_length_error = error;
    uint8_t b = 0x5A;
    uint16_t w = 0x5A5A;
    Bytes buf(10, 0xEE);
    link::dwError = 0;
    EXPECT_EQ(WPeekByte(h_, 0, &b), 0) << error;
    EXPECT_EQ(b, 0x5A) << error;
    EXPECT_EQ(WPeekWord(h_, 0, &w), 0) << error;
    EXPECT_EQ(w, 0x5A5A) << error;
    EXPECT_EQ(WPeekMemory(h_, 0, 10, buf.data()), 0) << error;
    EXPECT_EQ(buf, Bytes(10, 0xEE)) << error;
    EXPECT_EQ(WComGetLastError(), 0u) << error << ": no code of their own";
  }
}

// In security mode the phone answers a read with the echo alone: refused at once.
TEST_F(MemoryTest, SecurityModeRefusesReadsButNotWrites) {
  memory().refuse_reads = true;
  memory().image.write(0, pattern(10, 3));
  Bytes buf(10, 0xEE);
  EXPECT_EQ(WPeekMemory(h_, 0, 10, buf.data()), 0);
  EXPECT_EQ(buf, Bytes(10, 0xEE));
  EXPECT_EQ(elapsed(), wire(10) + kAnswerDelay + wire(4));
  EXPECT_EQ(WPokeByte(h_, 0, 0x77), 1);
  EXPECT_EQ(memory().image.read(0, 1), Bytes{0x77});
}

// The answer to a byte read comes 100 ms after the read gave up on it: the next read
// goes out only once that answer has come (and was dropped), so it takes its own
// byte, not the late one.
TEST_F(MemoryTest, ALateAnswerIsNotTakenForTheNextRead) {
  memory().image.write(0x100, Bytes{0x11});
  memory().image.write(0x200, Bytes{0x22});
  phone().state().unanswered.answer_late(0x02, 0x02, 1, clock::millis(350));
  uint8_t v = 0;
  EXPECT_EQ(WPeekByte(h_, 0x100, &v), 0);
  EXPECT_EQ(elapsed(), kPortTimeout);
  EXPECT_EQ(WPeekByte(h_, 0x200, &v), 1);
  EXPECT_EQ(v, 0x22);
  EXPECT_EQ(elapsed(), read_exchange(1) + clock::millis(350) + read_exchange(1));
}

// Memory answers 550 to 700 ms late, in order: a read that gave up on its answer is
// followed by a read of another address, which must not take the first one's bytes.
TEST_F(MemoryTest, InOrderLateAnswersBeyondTwoTimeoutsAreNotTakenForTheNextRead) {
  for (const int late_ms : {550, 600, 700}) {
    SCOPED_TRACE(late_ms);
    memory().image.write(0x1000, Bytes{1, 2, 3, 4});
    memory().image.write(0x2000, Bytes{5, 6, 7, 8});
    phone().state().unanswered.rules.clear();
    phone().state().unanswered.answer_late(0x02, 0x02, -1, clock::millis(late_ms));
    Bytes a(4, 0), b(4, 0);
    EXPECT_EQ(WPeekMemory(h_, 0x1000, 0x1004, a.data()), 0);
    const int got = WPeekMemory(h_, 0x2000, 0x2004, b.data());
    if (got == 1) {
      EXPECT_EQ(b, (Bytes{5, 6, 7, 8}));
    }
    // Whatever is still on its way is not taken for the next call either.
    phone().state().unanswered.rules.clear();
    Bytes c(4, 0);
    EXPECT_EQ(WPeekMemory(h_, 0x1000, 0x1004, c.data()), 1);
    EXPECT_EQ(c, (Bytes{1, 2, 3, 4}));
  }
}

TEST_F(MemoryTest, PokesFailWithoutAnAnswer) {
  phone().set_silent(true);
  const Bytes source = pattern(30, 9);
  EXPECT_EQ(WPokeByte(h_, 0, 1), 0);
  EXPECT_EQ(WPokeWord(h_, 0, 1), 0);
  restart_stopwatch();
  EXPECT_EQ(WPokeMemory(h_, 0, 30, source.data()), 0);
  EXPECT_EQ(requests(0x01), (std::vector<Chunk>{{0, 25}}));
  // The unanswered word write's answer cannot be taken for a block write's: the request
  // goes out at once. The write returns when 16 of its 35 characters still wait in the
  // PC's FIFO; the line keeps whole nanoseconds over the Frame, byte_time() rounds each
  // character.
  const clock::Nanos write = (35 - 16) * byte_time();
  EXPECT_NEAR(static_cast<double>(elapsed()), static_cast<double>(write + kPortTimeout), 50);
  // Another block write waits until the first one's answer can no longer come: 16 port
  // timeouts after it was sent.
  restart_stopwatch();
  EXPECT_EQ(WPokeMemory(h_, 100, 110, source.data()), 0);
  EXPECT_EQ(requests(0x01).size(), 2u);
  const auto& sent = phone().received_frames();
  EXPECT_NEAR(static_cast<double>(sent.back().at - sent[sent.size() - 2].at),
              static_cast<double>(16 * kPortTimeout + (20 - 35) * byte_time()), 50);
}

}  // namespace
}  // namespace krx::test
