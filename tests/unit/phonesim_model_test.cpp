// The phone model alone: wire time, Frames, garbling, scripted faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "phonesim/phone.h"
#include "phonesim/phone_state.h"
#include "phonesim/server_pacing.h"

namespace krx::phonesim {
namespace {

using serial::Parity;
using serial::StopBits;
using Bytes = std::vector<std::uint8_t>;

constexpr LineSettings k8N1{57600, 8, Parity::none, StopBits::one};
// Starting at 5 s instead of 0 means a time returned without the start added cannot match. It also
// keeps real times well apart from the -1 that next_output_time() gives for nothing pending.
constexpr Nanos kT0 = clock::millis(5000);

// A Frame on the wire is service, length, check and then the data, with the check being service
// XOR length: 0x02 ^ 0x01 = 0x03. The answer has two data bytes, so its check is 0x02 ^ 0x02 =
// 0x00.
const Bytes kPing{0x02, 0x01, 0x03, 0x14};
const Bytes kPingAnswer{0x02, 0x02, 0x00, 0x14, 0xAA};

// End of the n-th back-to-back character at 57600 8N1, from the start of the run.
constexpr Nanos k8N1End[] = {0, 173'611, 347'222, 520'833, 694'444, 868'055};

// Drops the arrival times and the error flags, for tests that care only about which bytes came.
Bytes values(const std::vector<TimedByte>& bytes) {
  Bytes v;
  for (const TimedByte& b : bytes) v.push_back(b.value);
  return v;
}

// Byte i is stamped with the end of its character, hence k8N1End[i + 1]. The table stops at the
// fifth character, so v may hold five bytes at most.
std::vector<TimedByte> timed(const Bytes& v, Nanos start) {
  std::vector<TimedByte> out;
  for (std::size_t i = 0; i < v.size(); ++i) out.push_back({start + k8N1End[i + 1], v[i]});
  return out;
}

// t is when the first byte is put on the line, not when it arrives. The settings are the sender's,
// so passing anything but the default makes a mismatch with a phone left at its own settings.
void feed(Phone& p, const Bytes& b, Nanos t, const LineSettings& s = k8N1) {
  p.feed(b.data(), b.size(), t, s);
}

struct WireCase {
  LineSettings line;
  Nanos expected;
};

// The expected times are bits * 1e9 / baud, cut off and not rounded: 10.5 bits at 115200 Bd are
// 91145.83 ns and give 91'145. The start bit always counts as one, and a parity bit is added for
// every parity but none.
TEST(PhonesimWire, ByteTimeCountsStartDataParityAndStopBits) {
  const WireCase cases[] = {
      {{57600, 8, Parity::none, StopBits::one}, 173'611},         // 10 bits
      {{19200, 8, Parity::even, StopBits::one}, 572'916},         // 11 bits
      {{9600, 7, Parity::odd, StopBits::two}, 1'145'833},         // 11 bits
      {{115200, 8, Parity::none, StopBits::one_and_half}, 91'145},  // 10.5 bits
      {{300, 5, Parity::mark, StopBits::one}, 26'666'666},        // 8 bits
  };
  for (const WireCase& c : cases) EXPECT_EQ(byte_time(c.line), c.expected) << c.line.baud;
}

TEST(PhonesimWire, BackToBackBytesKeepNoRoundingError) {
  // 576 characters of 10 bits at 57600 Bd take exactly 100 ms.
  Phone p;
  // A phone that is off still records what the line brings but answers nothing.
  p.set_power(Power::off);
  // Adding up the truncated 173'611 ns for each of the 576 bytes would end at 99'999'936 ns, 64 ns
  // short. Each end has to be worked out from the start of the run.
  feed(p, Bytes(576, 0x55), kT0);
  ASSERT_EQ(p.received_bytes().size(), 576u);
  EXPECT_EQ(p.received_bytes().back().at, kT0 + clock::millis(100));
}

TEST(PhonesimWire, ABytePutOnABusyLineWaitsForIt) {
  Phone p;
  feed(p, {0x02, 0x01}, kT0);
  feed(p, {0x03}, kT0 + 1000);  // sent while the second byte is still on the line
  feed(p, {0x14}, kT0 + clock::millis(10));
  const auto& rx = p.received_bytes();
  ASSERT_EQ(rx.size(), 4u);
  // The first two bytes hold the line until 347'222 ns, so the byte put at 1000 ns starts there
  // and ends at 520'833 ns. By 10 ms the line is idle, and the last byte starts at its own time.
  EXPECT_EQ(rx[2].at, kT0 + k8N1End[3]);
  EXPECT_EQ(rx[3].at, kT0 + clock::millis(10) + k8N1End[1]);
}


TEST(PhonesimPing, AnswerBytesArriveAnswerDelayAfterTheRequest) {
  for (const Nanos delay : {kDefaultAnswerDelay, clock::millis(7), Nanos{0}}) {
    Phone p;
    // The default delay is not set here, so that round checks what a new phone does by itself.
    if (delay != kDefaultAnswerDelay) p.set_answer_delay(delay);
    feed(p, kPing, kT0);
    const Nanos request_end = kT0 + k8N1End[4];
    const Nanos answer_start = request_end + delay;
    // The next output time is the end of the first answer byte, when it can be read, not the start
    // of its transmission.
    EXPECT_EQ(p.next_output_time(), answer_start + k8N1End[1]);
    EXPECT_EQ(p.take_output(kT0 + clock::millis(100), k8N1), timed(kPingAnswer, answer_start));
    EXPECT_EQ(p.next_output_time(), -1);

    ASSERT_EQ(p.received_frames().size(), 1u);
    // A SimFrame leaves out length and check. Its time is the end of the Frame's last byte, in
    // both directions.
    EXPECT_EQ(p.received_frames()[0], (SimFrame{0x02, {0x14}, request_end}));
    ASSERT_EQ(p.sent_frames().size(), 1u);
    EXPECT_EQ(p.sent_frames()[0], (SimFrame{0x02, {0x14, 0xAA}, answer_start + k8N1End[5]}));
  }
}

TEST(PhonesimPing, OutputIsHandedOverOnlyOnceItHasArrived) {
  Phone p;
  feed(p, kPing, kT0);
  const Nanos answer_start = kT0 + k8N1End[4] + kDefaultAnswerDelay;
  // One nanosecond before its end a byte is not there yet; at exactly its end it is, as the next
  // two calls show. Each call hands over only what earlier ones have not taken.
  EXPECT_TRUE(p.take_output(answer_start + k8N1End[1] - 1, k8N1).empty());
  EXPECT_EQ(values(p.take_output(answer_start + k8N1End[2], k8N1)), (Bytes{0x02, 0x02}));
  EXPECT_EQ(values(p.take_output(answer_start + k8N1End[5], k8N1)), (Bytes{0x00, 0x14, 0xAA}));
}

struct StateCase {
  const char* what;
  Power power;
  std::uint16_t mode_word;
  bool silent;
  bool answers;
};

TEST(PhonesimPing, OnlyFirmwareInServiceModeAnswers) {
  const StateCase cases[] = {
      {"service mode", Power::firmware, kServiceModeWord, false, true},
      {"normal mode", Power::firmware, kNormalModeWord, false, false},
      {"silent", Power::firmware, kServiceModeWord, true, false},
      {"off", Power::off, kServiceModeWord, false, false},
      {"loader", Power::loader, kServiceModeWord, false, false},
  };
  for (const StateCase& c : cases) {
    Phone p;
    p.set_power(c.power);
    p.set_mode_word(c.mode_word);
    p.set_silent(c.silent);
    feed(p, kPing, kT0);
    // A pending answer shows as a time of 0 or later, none as -1. The bytes are recorded in every
    // state, so a missing answer is not a missing request.
    EXPECT_EQ(p.next_output_time() >= 0, c.answers) << c.what;
    EXPECT_EQ(p.received_bytes().size(), kPing.size()) << c.what;
  }
}

struct MismatchCase {
  const char* what;
  LineSettings pc;
};

// Each entry differs from k8N1 in a single setting, so each setting is shown to garble the bytes
// on its own.
const MismatchCase kMismatches[] = {
    {"even parity", {57600, 8, Parity::even, StopBits::one}},
    {"odd parity", {57600, 8, Parity::odd, StopBits::one}},
    {"other speed", {19200, 8, Parity::none, StopBits::one}},
    {"seven data bits", {57600, 7, Parity::none, StopBits::one}},
    {"two stop bits", {57600, 8, Parity::none, StopBits::two}},
};

TEST(PhonesimGarbling, PhoneNeverActsOnBytesSentWithOtherSettings) {
  for (const MismatchCase& c : kMismatches) {
    Phone p;
    feed(p, kPing, kT0, c.pc);
    EXPECT_EQ(p.next_output_time(), -1) << c.what;
    EXPECT_TRUE(p.received_frames().empty()) << c.what;
    ASSERT_EQ(p.received_bytes().size(), kPing.size()) << c.what;
    for (std::size_t i = 0; i < kPing.size(); ++i) {
      EXPECT_TRUE(p.received_bytes()[i].line_error) << c.what;
      EXPECT_NE(p.received_bytes()[i].value, kPing[i]) << c.what;
    }
    // Back to the phone's settings, the phone answers again.
    feed(p, kPing, kT0 + clock::millis(50));
    // The count is 1, not 2, because the garbled ping was not taken as a Frame. It also shows that
    // its leftovers do not swallow the good ping. Even at 19200 Bd the first ping is off the line
    // long before 50 ms.
    EXPECT_EQ(p.received_frames().size(), 1u) << c.what;
  }
}

TEST(PhonesimGarbling, PcReadingWithOtherSettingsGetsGarbledBytes) {
  for (const MismatchCase& c : kMismatches) {
    Phone p;
    feed(p, kPing, kT0);
    // The request went out with matching settings, so the phone answered properly. The garbling
    // comes from the settings given to take_output(), and it changes the bytes but not their
    // number.
    const auto got = p.take_output(kT0 + clock::millis(100), c.pc);
    ASSERT_EQ(got.size(), kPingAnswer.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(got[i].line_error) << c.what;
      EXPECT_NE(got[i].value, kPingAnswer[i]) << c.what;
    }
  }
}

TEST(PhonesimGarbling, PhoneListeningAtOtherSettingsAnswersWithThem) {
  constexpr LineSettings k19200E{19200, 8, Parity::even, StopBits::one};
  Phone p;
  // The listening settings serve both directions: the request is understood with them and the
  // answer is readable with them.
  p.set_listen(k19200E);
  feed(p, kPing, kT0, k19200E);
  EXPECT_EQ(values(p.take_output(kT0 + clock::millis(100), k19200E)), kPingAnswer);
}

struct NoiseCase {
  const char* what;
  Bytes before;
};

// In "length 0" and "length 34" the check is right (0x01 ^ 0x22 = 0x23), so the length alone must
// rule them out. After the stray 0x02 the phone sees 02 02 01, whose check fails, and has to try
// again one byte later instead of dropping all three.
TEST(PhonesimFrames, PhoneFindsTheRequestBehindNoise) {
  const NoiseCase cases[] = {
      {"bad check", {0x05, 0x03, 0x07}},
      {"one stray byte", {0x02}},
      {"noise", {0xFF, 0x00, 0x13, 0x77, 0x81}},
      {"length 0", {0x07, 0x00, 0x07}},
      {"length 34", {0x01, 0x22, 0x23}},
  };
  for (const NoiseCase& c : cases) {
    Phone p;
    feed(p, c.before, kT0);
    feed(p, kPing, kT0 + clock::millis(1));
    ASSERT_EQ(p.received_frames().size(), 1u) << c.what;
    EXPECT_EQ(p.received_frames()[0].data, Bytes{0x14}) << c.what;
    EXPECT_EQ(values(p.take_output(kT0 + clock::millis(100), k8N1)), kPingAnswer) << c.what;
  }
}

TEST(PhonesimFrames, RequestsOfOneToThirtyThreeDataBytesAreAccepted) {
  for (const std::uint8_t length : {1, 32, 33}) {
    Phone p;
    Bytes frame{0x09, length, static_cast<std::uint8_t>(0x09 ^ length)};
    // The 0x5A filler is not covered by the check, which takes in only service and length.
    frame.resize(3 + length, 0x5A);
    feed(p, frame, kT0);
    ASSERT_EQ(p.received_frames().size(), 1u) << int(length);
    EXPECT_EQ(p.received_frames()[0].data.size(), length);
    EXPECT_EQ(p.next_output_time(), -1) << "unknown service: no answer";
  }
}

TEST(PhonesimScript, ChunksGoOutWithDelayAndGapsInsteadOfTheAnswer) {
  Phone p;
  // The script holds the chunks, the delay from the request's end to the first chunk, and the gap
  // between the end of one chunk and the start of the next.
  p.script({{{0x02, 0x02}, {0x00, 0x14, 0xAA}}, clock::millis(2), clock::millis(3)});
  feed(p, kPing, kT0);
  const Nanos first = kT0 + k8N1End[4] + clock::millis(2);
  const Nanos second = first + k8N1End[2] + clock::millis(3);
  auto expected = timed({0x02, 0x02}, first);
  for (const TimedByte& b : timed({0x00, 0x14, 0xAA}, second)) expected.push_back(b);
  EXPECT_EQ(p.take_output(kT0 + clock::millis(100), k8N1), expected);
  // Scripted bytes are not listed as sent Frames, even when together they spell one.
  EXPECT_TRUE(p.sent_frames().empty());

  // A script is used once: the next request gets the phone's own answer.
  feed(p, kPing, kT0 + clock::millis(200));
  EXPECT_EQ(p.sent_frames().size(), 1u);
}

TEST(PhonesimScript, InjectedBytesGoOutFromTheirTimeOnAndFollowEachOther) {
  Phone p;
  p.inject({0xA0, 0xA5}, kT0);
  p.inject({0x01}, kT0 + 10);  // the line is still busy
  // No request is needed for injected bytes. The third was due at 10 ns but waits for the two
  // before it, so all three arrive as one run from kT0.
  EXPECT_EQ(p.take_output(kT0 + clock::millis(1), k8N1), timed({0xA0, 0xA5, 0x01}, kT0));
}

TEST(PhonesimScript, UnpluggedLineCarriesNothing) {
  Phone p;
  p.set_unplugged(true);
  feed(p, kPing, kT0);
  EXPECT_TRUE(p.received_bytes().empty());
  p.set_unplugged(false);
  // This byte is injected while the line is plugged in, yet pulling the plug before it is read
  // still loses it.
  p.inject({0x01}, kT0);
  p.set_unplugged(true);
  EXPECT_TRUE(p.take_output(kT0 + clock::millis(1), k8N1).empty());
}

// A bounded record keeps the latest entries of each list, between the limit and twice
// it, and outlives a reset; without a limit every entry stays.
// Answer faults whatever the service: answers late by a drawn time, in order; Frames
// sent twice, the copy right behind; an answer held back, out at its time, or right
// behind the next answer when that one comes first.
TEST(PhonesimAnswerFaults, LateDoubledAndHeldAnswers) {
  const Nanos ping_answer = k8N1End[4] + kDefaultAnswerDelay;  // request end to answer start
  const Nanos answer_wire = k8N1End[5];
  {
    Phone p;
    AnswerFaults& f = p.state().answer_faults;
    f.late_min = f.late_max = clock::millis(300);
    f.late_from = 1;
    f.late_count = 1;  // the second answer only
    feed(p, kPing, kT0);
    feed(p, kPing, kT0 + clock::millis(10));
    feed(p, kPing, kT0 + clock::millis(20));
    const auto& sent = p.sent_frames();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].at, kT0 + ping_answer + answer_wire);
    EXPECT_EQ(sent[1].at, kT0 + clock::millis(310) + ping_answer + answer_wire);
    // The third queues up behind the late second one (the run keeps whole nanoseconds).
    EXPECT_NEAR(static_cast<double>(sent[2].at - sent[1].at), static_cast<double>(answer_wire), 1);
  }
  {
    Phone p;
    p.state().answer_faults.duplicate = 1000;
    feed(p, kPing, kT0);
    const auto out = p.take_output(kT0 + clock::millis(100), k8N1);
    Bytes twice = kPingAnswer;
    twice.insert(twice.end(), kPingAnswer.begin(), kPingAnswer.end());
    EXPECT_EQ(values(out), twice);
    EXPECT_NEAR(static_cast<double>(out.back().at - kT0),
                static_cast<double>(ping_answer + 2 * answer_wire), 1);
  }
  {
    Phone p;
    AnswerFaults& f = p.state().answer_faults;
    f.reorder = 1000;
    f.reorder_hold = clock::millis(500);
    f.seed(7);
    feed(p, kPing, kT0);  // held
    EXPECT_TRUE(p.sent_frames().empty());
    const Nanos held_until = f.held_until;
    ASSERT_GT(held_until, kT0 + ping_answer);
    EXPECT_EQ(p.next_output_time(), held_until);
    // Nothing asked before its time: out at its time.
    EXPECT_EQ(values(p.take_output(held_until + answer_wire, k8N1)), kPingAnswer);
    // Another request held; the answer to the next goes first, the held one behind it.
    const Nanos t1 = held_until + clock::millis(1);
    feed(p, {0x05, 0x01, 0x04, 0x21}, t1);  // identification: held
    f.reorder = 0;
    feed(p, kPing, t1 + clock::millis(1));
    const auto& sent = p.sent_frames();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].data, (Bytes{0x14, 0xAA}));
    EXPECT_EQ(sent[2].data[0], 0x21);
    EXPECT_NEAR(static_cast<double>(sent[2].at - sent[1].at),  // 6 bytes right behind
                static_cast<double>(k8N1End[3] + k8N1End[3]), 2);
  }
}

// A bounded record keeps the latest entries of each list, between the limit and twice
// it, and outlives a reset; without a limit every entry stays.
TEST(PhonesimRecord, BoundedRecordKeepsTheLatestEntries) {
  constexpr std::size_t kPings = 1000;
  for (const std::size_t limit : {std::size_t{0}, std::size_t{16}}) {
    SCOPED_TRACE(limit);
    Phone p;
    p.set_record_limit(limit);
    p.reset();  // the bound stays with the phone
    Nanos t = kT0;
    for (std::size_t i = 0; i < kPings; ++i, t += clock::millis(2)) {
      feed(p, kPing, t);
      // With a 1 ms answer delay the answer ends about 2.56 ms after t, so its tail is left for
      // the next round. The last ping's tail is not taken at all, yet it counts in sent_bytes().
      p.take_output(t + clock::millis(2), k8N1);
    }
    // Entries per ping: one Frame each way, four bytes in, five out.
    const std::size_t per_ping[] = {1, 1, 4, 5};
    const std::size_t sizes[] = {p.received_frames().size(), p.sent_frames().size(),
                                 p.received_bytes().size(), p.sent_bytes().size()};
    for (std::size_t i = 0; i < 4; ++i) {
      // A limit of 0 means no bound, so the counts are exact: 1000 pings give 5000 sent bytes.
      // With 16, each list must hold 16 to 32 entries.
      if (limit == 0) {
        EXPECT_EQ(sizes[i], kPings * per_ping[i]) << i;
      } else {
        EXPECT_GE(sizes[i], limit) << i;
        EXPECT_LE(sizes[i], 2 * limit) << i;
      }
    }
    // The loop has moved t one step past the last ping, so the 2 ms are taken off again.
    const Nanos last_end = t - clock::millis(2) + k8N1End[4];
    EXPECT_EQ(p.received_frames().back(), (SimFrame{0x02, {0x14}, last_end}));
    EXPECT_EQ(values({p.received_bytes().end() - 4, p.received_bytes().end()}), kPing);
  }
}

// The servers take from a client no more than kLineAhead characters beyond what the
// line has carried, read again once half of that is free, and take nothing while the
// phone's answers are more than kAnswersAhead behind.
TEST(PhonesimServerPacing, ServersReadNoMoreThanTheLineCarries) {
  Phone p;
  EXPECT_EQ(line_room(p, kT0, k8N1), kLineAhead);  // a line never used
  EXPECT_EQ(line_room_at(p, kT0, k8N1), kT0);
  p.set_power(Power::off);  // the bytes only travel the line
  feed(p, Bytes(kLineAhead, 'x'), kT0);
  const Nanos t = byte_time(k8N1);
  EXPECT_EQ(p.input_free_at(), kT0 + 11'111'111);  // 64 characters of 10 bits
  // All 64 characters are still to be carried, so there is no room. Each character time that
  // passes frees one place.
  EXPECT_EQ(line_room(p, kT0, k8N1), 0u);
  EXPECT_EQ(line_room(p, kT0 + t, k8N1), 1u);
  const Nanos again = line_room_at(p, kT0, k8N1);
  // Room for a single character is not enough to read again. The time given is when 32 of the 64
  // characters are still to go.
  EXPECT_EQ(again, p.input_free_at() - 32 * t);
  EXPECT_EQ(line_room(p, again, k8N1), kLineAhead / 2);
  EXPECT_EQ(line_room(p, p.input_free_at(), k8N1), kLineAhead);

  Phone q;
  q.script({{{0x01}}, clock::millis(300), 0});  // an answer 300 ms after the request
  feed(q, kPing, kT0);
  const Nanos request_end = kT0 + k8N1End[4];
  EXPECT_EQ(q.output_free_at(), request_end + clock::millis(300) + k8N1End[1]);
  // The request itself has left the line, so here it is the answer, still 300 ms away, that holds
  // the client back.
  EXPECT_EQ(line_room(q, request_end, k8N1), 0u);
  EXPECT_EQ(line_room_at(q, request_end, k8N1), q.output_free_at() - kAnswersAhead);
  // The limit is inclusive: with the answers exactly kAnswersAhead behind, the full room is back
  // at once.
  EXPECT_EQ(line_room(q, q.output_free_at() - kAnswersAhead, k8N1), kLineAhead);
}

TEST(PhonesimBench, PhonesStayOnTheBenchUntilReset) {
  // The bench is shared by everything in the process, so phones put there by an earlier test have
  // to go first.
  reset_bench();
  bench("a").set_power(Power::off);
  EXPECT_TRUE(on_bench("a"));
  EXPECT_EQ(bench("a").power(), Power::off);
  // Without a name bench() gives a different phone from "a", one that was not switched off.
  EXPECT_EQ(bench().power(), Power::firmware);
  reset_bench();
  EXPECT_FALSE(on_bench("a"));
  // Asking for a phone by name puts a new one on the bench if there is none, so the power is back
  // at its starting value.
  EXPECT_EQ(bench("a").power(), Power::firmware);
}

}  // namespace
}  // namespace krx::phonesim
