// Whole blocks and parts of blocks on the virtual phone's stores, untrusted sizes in
// the phone's answers, and the EE error texts.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "tests/support/ee_fixture.h"

namespace krx::test {
namespace {

// (opcode, offset, count or data length) of every request after the first `skip`.
struct Step {
  // The opcode is kept whole, with the store in its upper half; -1 marks a value the request does
  // not carry.
  uint8_t opcode;
  int offset;
  int n;
  friend bool operator==(const Step&, const Step&) = default;
};

class EeBlockTest : public EeTest {
 protected:
  std::vector<Step> steps() {
    std::vector<Step> out;
    for (const Bytes& r : requests()) {
      // The low four bits tell the kind of request and the upper ones the store: 0x05 goes to
      // EELITE, 0x15 to EEFULL. Both stores can thus be decoded by the same rules.
      const uint8_t base = r[0] & 0x0F;
      const int offset = (base == 2 || base == 4) ? r[3] | (r[4] << 8) : -1;
      // A read-data request (4) carries its count in bytes 5 and 6, and a generate request (1)
      // carries the block size in bytes 3 and 4, low byte first. For write data (2) the length is
      // what remains beside six other bytes, so a request of 26 bytes wrote 20.
      const int n = base == 4 ? r[5] | (r[6] << 8)
                  : base == 2 ? static_cast<int>(r.size()) - 6
                  : base == 1 ? r[3] | (r[4] << 8)
                              : -1;
      out.push_back({r[0], offset, n});
    }
    return out;
  }
};

std::ostream& operator<<(std::ostream& o, const Step& s) {
  // Lets a failed comparison print readable steps such as {4,20,20}. Without the cast the opcode
  // would be printed as a character.
  return o << "{" << int(s.opcode) << "," << s.offset << "," << s.n << "}";
}

// Patching 8 bytes costs ten requests: version and size twice, the 48 bytes read in chunks of 20,
// 20 and 8, the block generated anew at full size, the same three chunks written, then the close.
// Chunks the patch does not touch are written too, because generating starts from an empty block.
TEST_F(EeBlockTest, PartWriteRewritesTheWholeBlock) {
  const Bytes block = counting(48, 100);
  eelite().blocks[65] = {7, block};
  const Bytes patch = counting(8, 1);
  EXPECT_EQ(WWriteEelite(h_, 65, 26, 8, patch.data()), 8);
  EXPECT_EQ(steps(), (std::vector<Step>{{0x05, -1, -1}, {0x05, -1, -1}, {0x04, 0, 20},
                                        {0x04, 20, 20}, {0x04, 40, 8}, {0x01, -1, 48},
                                        {0x02, 0, 20}, {0x02, 20, 20}, {0x02, 40, 8},
                                        {0x03, -1, -1}}));
  // Request 5 is the generate request, and its byte 5 carries the version.
  EXPECT_EQ(requests()[5][5], 7);  // the version kept
  Bytes expected = block;
  std::memcpy(expected.data() + 26, patch.data(), 8);
  EXPECT_EQ(eelite().blocks[65], (phonesim::EeBlock{7, expected}));
  Bytes back(48);
  uint16_t size = 0;
  uint8_t version = 0;
  ASSERT_EQ(WReadEeliteBlock(h_, 65, &size, &version, back.data()), 1);
  EXPECT_EQ(size, 48);
  EXPECT_EQ(version, 7);
  EXPECT_EQ(back, expected);
  Bytes part(8);
  EXPECT_EQ(WReadEelite(h_, 65, 26, 8, part.data()), 8);
  EXPECT_EQ(part, patch);
}

// 45 bytes go out as 20, 20 and 5 between generate and close. A block of size 0 still sends one
// write-data request without data, and its source may be null.
TEST_F(EeBlockTest, WholeBlockWriteInChunksOfTwenty) {
  const Bytes data = counting(45);
  EXPECT_EQ(WWriteEefullBlock(h_, 12, 45, 3, data.data()), 1);
  EXPECT_EQ(steps(), (std::vector<Step>{{0x11, -1, 45}, {0x12, 0, 20}, {0x12, 20, 20},
                                        {0x12, 40, 5}, {0x13, -1, -1}}));
  EXPECT_EQ(eefull().blocks[12], (phonesim::EeBlock{3, data}));
  phone().reset();
  ASSERT_EQ(WComClose(h_), 1);
  phonesim::reset_bench();
  h_ = WComOpen(0, 57600);
  EXPECT_EQ(WWriteEeliteBlock(h_, 13, 0, 1, nullptr), 1);
  EXPECT_EQ(steps(), (std::vector<Step>{{0x01, -1, 0}, {0x02, 0, 0}, {0x03, -1, -1}}));
  EXPECT_EQ(eelite().blocks[13], (phonesim::EeBlock{1, {}}));
}

TEST_F(EeBlockTest, FailedWriteDataStillClosesAndFails) {
  // The scripted answers are used up in the order of the requests: generate, first chunk, second
  // chunk, close. The second chunk gets '6' in place of the echo 0x12, so the third is not sent,
  // but the close still is.
  script_answer({ee_frame({0x11})});
  script_answer({ee_frame({0x12})});
  script_answer({ee_frame({'6'})});
  script_answer({ee_frame({0x13})});
  const Bytes data = counting(45);
  EXPECT_EQ(WWriteEefullBlock(h_, 12, 45, 3, data.data()), 0);
  EXPECT_EQ(steps(), (std::vector<Step>{{0x11, -1, 45}, {0x12, 0, 20}, {0x12, 20, 20},
                                        {0x13, -1, -1}}));
  EXPECT_EQ(GiveLastEeError(), 5);
}

// A part write whose rewrite fails after its generate-empty (the phone stops taking
// write-data after 20 chunks of a 2000-byte block) has left the block incomplete: it
// is made once more from the same copy; when that fails too the call says so (last
// EE error 13, not a write that changed nothing) and hands back the block before and
// after, with which the caller puts it back.
TEST_F(EeBlockTest, APartWriteLeftIncompleteSaysSoAndHandsTheBlockBack) {
  const Bytes old = counting(2000, 3);
  eelite().blocks[65] = {9, old};
  ee().faults.write_data_answered = 20;
  ee().faults.write_data_lost = 1000;
  EXPECT_EQ(WWriteEelite(h_, 65, 1500, 1, std::array<uint8_t, 1>{0x41}.data()), 0);
  EXPECT_EQ(GiveLastEeError(), 13);
  EXPECT_STREQ(GiveEeErrorStringToErrorNum(13), "Block left incomplete on the mobile");
  // Two rewrites, each closed: the block on the phone is now neither old nor new.
  EXPECT_EQ(std::ranges::count(opcodes(), 0x01), 2);
  EXPECT_EQ(std::ranges::count(opcodes(), 0x03), 2);
  EXPECT_NE(eelite().blocks[65].data, old);
  int store = -1;
  uint16_t id = 0, size = 0;
  uint8_t version = 0;
  Bytes before(2000), after(2000);
  ASSERT_EQ(WGiveIncompleteBlock(&store, &id, &version, &size, before.data(), 2000, 0), 1);
  EXPECT_EQ(store, 0);
  EXPECT_EQ(id, 65);
  EXPECT_EQ(version, 9);
  EXPECT_EQ(size, 2000);
  EXPECT_EQ(before, old);
  ASSERT_EQ(WGiveIncompleteBlock(&store, &id, &version, &size, after.data(), 2000, 1), 1);
  Bytes changed = old;
  changed[1500] = 0x41;
  EXPECT_EQ(after, changed);
  // Too little room: what the block is, and none of its bytes.
  size = 0;
  EXPECT_EQ(WGiveIncompleteBlock(&store, &id, &version, &size, after.data(), 1999, 1), 0);
  EXPECT_EQ(size, 2000);
  // The caller puts the block back; it is whole again, and nothing is left to hand.
  ee().faults.write_data_lost = 0;
  EXPECT_EQ(WWriteEeliteBlock(h_, 65, size, version, before.data()), 1);
  EXPECT_EQ(eelite().blocks[65], (phonesim::EeBlock{9, old}));
  EXPECT_EQ(WGiveIncompleteBlock(&store, &id, &version, &size, after.data(), 2000, 0), 0);
}

// A rewrite that failed once (two write-data requests lost on the way) is made again
// from the same copy, and the part write succeeds.
TEST_F(EeBlockTest, ARewriteThatFailedOnceIsMadeAgainFromTheSameCopy) {
  const Bytes old = counting(100, 0);
  eelite().blocks[65] = {2, old};
  ee().faults.write_data_answered = 3;
  ee().faults.write_data_lost = 2;  // the fourth write-data and its repeat
  const uint8_t patch[] = {0xAA, 0xBB};
  EXPECT_EQ(WWriteEelite(h_, 65, 50, 2, patch), 2);
  Bytes expected = old;
  expected[50] = 0xAA;
  expected[51] = 0xBB;
  EXPECT_EQ(eelite().blocks[65], (phonesim::EeBlock{2, expected}));
  EXPECT_EQ(std::ranges::count(opcodes(), 0x01), 2);
  int store = 0;
  uint16_t id = 0, size = 0;
  uint8_t version = 0;
  Bytes image(100);
  EXPECT_EQ(WGiveIncompleteBlock(&store, &id, &version, &size, image.data(), 100, 0), 0);
}

// A generate-empty that the phone refuses has begun nothing: the block is as it was,
// the EE error the refusal's, and there is no second rewrite.
TEST_F(EeBlockTest, ARefusedGenerateEmptyLeavesThePartWriteUnbegun) {
  const Bytes old = counting(30, 0);
  eelite().blocks[65] = {2, old};
  eelite().capacity = 20;
  const uint8_t patch[] = {0xAA};
  EXPECT_EQ(WWriteEelite(h_, 65, 5, 1, patch), 0);
  EXPECT_EQ(GiveLastEeError(), 7);
  EXPECT_EQ(std::ranges::count(opcodes(), 0x01), 1);
  EXPECT_EQ(eelite().blocks[65].data, old);
}

TEST_F(EeBlockTest, FailedGenerateEmptySendsNothingMore) {
  // One byte too few for the 11 asked for. The generate request is refused, so neither data nor a
  // close follows, unlike a failure during the data.
  eelite().capacity = 10;
  const Bytes data = counting(11);
  EXPECT_EQ(WWriteEeliteBlock(h_, 1, 11, 0, data.data()), 0);
  EXPECT_EQ(opcodes(), Bytes{0x01});
  EXPECT_EQ(GiveLastEeError(), 7);
}

// Size 0 does not cut the read short: the read-data request still goes out, with count 0, and the
// buffer is left alone.
TEST_F(EeBlockTest, ReadOfAnEmptyBlockAsksForZeroBytes) {
  eefull().blocks[4] = {2, {}};
  uint16_t size = 9;
  uint8_t version = 0;
  uint8_t room = 0xEE;
  EXPECT_EQ(WReadEefullBlock(h_, 4, &size, &version, &room), 1);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(version, 2);
  EXPECT_EQ(room, 0xEE);
  EXPECT_EQ(steps(), (std::vector<Step>{{0x15, -1, -1}, {0x14, 0, 0}}));
  // Room for no bytes needs no buffer.
  EXPECT_EQ(WReadEefullBlockBounded(h_, 4, &size, &version, nullptr, 0), 1);
}

TEST_F(EeBlockTest, BoundedReadRefusesALargerBlockBeforeAnyData) {
  eelite().blocks[5] = {1, counting(30)};
  Bytes room(20, 0xEE);
  uint16_t size = 0;
  uint8_t version = 0;
  EXPECT_EQ(WReadEeliteBlockBounded(h_, 5, &size, &version, room.data(), 20), 0);
  // The size is delivered even though the call fails, so a caller can make room and repeat it, as
  // done below with exactly 30 bytes. The refusal leaves the last EE error as it was.
  EXPECT_EQ(size, 30);
  EXPECT_EQ(opcodes(), Bytes{0x05});
  EXPECT_EQ(room, Bytes(20, 0xEE));
  EXPECT_EQ(GiveLastEeError(), 0);
  Bytes enough(30);
  EXPECT_EQ(WReadEeliteBlockBounded(h_, 5, &size, &version, enough.data(), 30), 1);
  EXPECT_EQ(enough, counting(30));
}

// `result` holds for the read and the write alike: the number of bytes handled, or 0 when the
// range is refused.
struct RangeCase {
  const char* what;
  int offset, length;
  uint16_t result;
};

// The block has 10 bytes: 6 + 4 = 10 just fits and 6 + 5 = 11 does not. In 16 bits 0xFFFF + 2
// would become 1 and 1 + 0xFFFF would become 0, and both would pass as inside the block, so the
// sum has to be formed in a wider type.
TEST_F(EeBlockTest, PartRangeIsTestedAfterTheWholeReadWithoutWrapping) {
  const RangeCase cases[] = {
      {"ends at the block's end", 6, 4, 4},
      {"one byte beyond", 6, 5, 0},
      {"offset 0xFFFF wraps to 1 in 16 bits", 0xFFFF, 2, 0},
      {"length 0xFFFF", 1, 0xFFFF, 0},
      {"no bytes", 0, 0, 0},
  };
  for (const RangeCase& k : cases) {
    phonesim::reset_bench();
    ASSERT_EQ(WComClose(h_), 1);
    h_ = WComOpen(0, 57600);
    // A preset code shows that a refused range does not change the last EE error.
    eestore::iLastEeError = 2;
    eelite().blocks[8] = {0, counting(10)};
    // Eight bytes, although one row asks for 0xFFFF: the range has to be refused before anything
    // is copied. The same holds for `patch`.
    Bytes out(8, 0xEE);
    EXPECT_EQ(WReadEelite(h_, 8, k.offset, k.length, out.data()), k.result) << k.what;
    // Even a refused range costs three requests, since the block is read in full before the range
    // is tested.
    EXPECT_EQ(opcodes(), (Bytes{0x05, 0x05, 0x04})) << k.what;
    EXPECT_EQ(GiveLastEeError(), 2) << k.what;
    if (k.result == 0) {
      EXPECT_EQ(out, Bytes(8, 0xEE)) << k.what;
    }
    const Bytes patch(8, 0x55);
    EXPECT_EQ(WWriteEelite(h_, 8, k.offset, k.length, patch.data()), k.result) << k.what;
    // For length 0 the result 0 is also the plain byte count and does not prove a refusal, so the
    // block is not compared in that row.
    if (k.result == 0 && k.length != 0) {
      EXPECT_EQ(eelite().blocks[8].data, counting(10)) << k.what;
    }
  }
}

// The two version-and-size answers of a part read or write differ: the call fails
// after them, before any data is read or written; the block stays as it was and the
// last EE error is 4 (the answers cannot both be the block's).
TEST_F(EeBlockTest, PartAccessFailsWhenTheTwoVersionAndSizeAnswersDiffer) {
  struct Case {
    const char* what;
    // Each answer is the echo 0x05, the size with its low byte first, then the version: {0x05, 40,
    // 0, 1} claims 40 bytes of version 1.
    Bytes first, second;  // answer data before the EE check byte
  } cases[] = {
      {"second claims 40 bytes, first 10", {0x05, 10, 0, 1}, {0x05, 40, 0, 1}},
      {"second claims 10 bytes, first 30", {0x05, 30, 0, 1}, {0x05, 10, 0, 1}},
      {"same size, other version", {0x05, 30, 0, 1}, {0x05, 30, 0, 2}},
  };
  const Bytes patch(4, 0x55);
  for (const Case& c : cases) {
    for (int write = 0; write < 2; ++write) {
      SCOPED_TRACE(std::string(c.what) + (write ? ", write" : ", read"));
      phonesim::reset_bench();
      ASSERT_EQ(WComClose(h_), 1);
      h_ = WComOpen(0, 57600);
      eestore::iLastEeError = 0;
      eelite().blocks[3] = {1, counting(30)};
      // These two answers replace the phone's own, so the stored block of 30 bytes can stay intact
      // while its description changes between the requests.
      script_answer({ee_frame(c.first)});
      script_answer({ee_frame(c.second)});
      Bytes out(4, 0xEE);
      const uint16_t n = write ? WWriteEelite(h_, 3, 0, 4, patch.data())
                               : WReadEelite(h_, 3, 0, 4, out.data());
      EXPECT_EQ(n, 0);
      EXPECT_EQ(opcodes(), (Bytes{0x05, 0x05}));
      EXPECT_EQ(out, Bytes(4, 0xEE));
      EXPECT_EQ(eelite().blocks[3], (phonesim::EeBlock{1, counting(30)}));
      EXPECT_EQ(GiveLastEeError(), 4);
    }
  }
}

// EELITE block 65 holds 48 bytes 100..147, and the first read-data request is
// answered only after the six reads of its first attempt. The repeat may take that
// late answer (the answer to the same request); nothing the two attempts provoked may
// answer any later request, in the call itself or in the next one.
TEST_F(EeBlockTest, ALateAnswerIsNeverTakenForAnotherRequest) {
  const Bytes block = counting(48, 100);
  // Reads a word from the block, low byte first: word(26) is 126 | 127 << 8 = 0x7F7E.
  const auto word = [&](int at) { return static_cast<uint16_t>(block[at] | block[at + 1] << 8); };
  Bytes patched = block;
  for (int i = 0; i < 8; ++i) patched[26 + i] = static_cast<uint8_t>(i + 1);
  struct Case {
    const char* what;
    std::function<void(PortHandle)> call;  // runs the call and checks what it gave
    // Points at the locals above, which must outlive the table.
    const Bytes* after;                    // the block as the phone holds it then
  } cases[] = {
      {"part read",
       [&](PortHandle h) {
         Bytes out(8);
         EXPECT_EQ(WReadEelite(h, 65, 26, 8, out.data()), 8);
         // The block counts up from 100, so offset 26 starts at 126.
         EXPECT_EQ(out, counting(8, 126));
       },
       &block},
      {"whole-block read",
       [&](PortHandle h) {
         Bytes out(48);
         uint16_t size = 0;
         uint8_t version = 0;
         EXPECT_EQ(WReadEeliteBlock(h, 65, &size, &version, out.data()), 1);
         EXPECT_EQ(size, 48);
         EXPECT_EQ(out, block);
       },
       &block},
      {"IQ records",
       [&](PortHandle h) {
         uint16_t w[4] = {};
         uint8_t b1 = 0, b2 = 0;
         EXPECT_EQ(WReadIQOffsetAmplFromEELite(h, &w[0], &w[1], &w[2], &w[3], &b1, &b2), 1);
         EXPECT_EQ(std::vector<uint16_t>(w, w + 4),
                   (std::vector<uint16_t>{word(26), word(28), word(44), word(46)}));
         // The first record starts at 26 with two words, which puts the byte slots at 30 and 32;
         // 31 and 33 are high bytes and are not delivered.
         EXPECT_EQ(b1, block[30]);
         EXPECT_EQ(b2, block[32]);
       },
       &block},
      {"part write",
       [&](PortHandle h) {
         const Bytes patch = counting(8, 1);
         EXPECT_EQ(WWriteEelite(h, 65, 26, 8, patch.data()), 8);
       },
       &patched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    phonesim::reset_bench();
    ASSERT_EQ(WComClose(h_), 1);
    h_ = WComOpen(0, 57600);
    eelite().blocks[65] = {3, block};
    // Holds back the answer to one read-data request (opcode 0x04) for 1600 ms, longer than the
    // six reads of 250 ms, 1500 ms together. It has to be set after reset_bench(), on the phone
    // the call will talk to.
    phone().state().unanswered.answer_late(0x14, 0x04, 1, clock::millis(1600));
    c.call(h_);
    EXPECT_EQ(eelite().blocks[65].data, *c.after);
    // The call after it, at once, finds nothing of the late answers either.
    Bytes again(48);
    // Reading the full block right away would show a stale chunk at any offset, and after the part
    // write it also shows that no late data was merged into the block.
    EXPECT_EQ(WReadEelite(h_, 65, 0, 48, again.data()), 48);
    EXPECT_EQ(again, *c.after);
  }
}

// A phone whose read-data answers come 1.6 s and then 2.6 s late, every attempt: the
// repeat of the first read takes its late answer, and every later read must wait
// out the repeat's own answer, or it takes the bytes of another offset. A part read
// gives the block's bytes; a part write leaves the patched block and says so.
TEST_F(EeBlockTest, SteadilyLateReadAnswersNeverGiveAnotherOffsetsBytes) {
  const Bytes block = counting(48, 0);
  Bytes patched = block;
  for (int i = 26; i < 34; ++i) patched[i] = 0xAA;
  for (const bool write : {false, true}) {
    SCOPED_TRACE(write ? "part write" : "part read");
    phonesim::reset_bench();
    ASSERT_EQ(WComClose(h_), 1);
    h_ = WComOpen(0, 57600);
    eelite().blocks[65] = {3, block};
    phone().state().unanswered.answer_late(0x14, 0x04, 1, clock::millis(1600));
    phone().state().unanswered.answer_late(0x14, 0x04, -1, clock::millis(2600));
    if (write) {
      const Bytes patch(8, 0xAA);
      EXPECT_EQ(WWriteEelite(h_, 65, 26, 8, patch.data()), 8);
      EXPECT_EQ(eelite().blocks[65].data, patched);
    } else {
      Bytes out(48, 0xEE);
      EXPECT_EQ(WReadEelite(h_, 65, 0, 48, out.data()), 48);
      EXPECT_EQ(out, block);
    }
  }
}

// Answers that do not fit the request are not its answer: the echo of another
// opcode is no status byte, and a read-data answer is exactly count + 2 bytes long.
TEST_F(EeBlockTest, AnAnswerThatDoesNotFitIsDroppedAndTheRightOneTaken) {
  eelite().blocks[9] = {1, counting(30, 10)};
  // Before the generate-empty's own echo: a read-data echo of 20 bytes.
  Bytes stray = counting(20, 200);
  stray.insert(stray.begin(), 0x04);
  script_answer({ee_frame(stray), ee_frame({0x01})});
  EXPECT_EQ(MGenerateEmptyEeliteBlock(h_, 9, 30, 1), 1);
  EXPECT_EQ(GiveLastEeError(), 0);
  // An 8-byte read answered first with 20 bytes, then with its own 8.
  Bytes own = counting(8, 50);
  own.insert(own.begin(), 0x04);
  script_answer({ee_frame(stray), ee_frame(own)});
  Bytes out(8, 0);
  EXPECT_EQ(eestore::MRequestReadBlockData(eestore::EeStore::eelite, h_, 9, 0, 8, out.data()), 1);
  EXPECT_EQ(out, counting(8, 50));
  EXPECT_EQ(opcodes(), (Bytes{0x01, 0x04}));
}

TEST_F(EeBlockTest, ShortReadDataAnswerIsALineErrorAndRetried) {
  eefull().blocks[6] = {0, counting(5)};
  // Announces 5 bytes of version 0. The next scripted answer delivers 2 of them, and the repeated
  // request finds the script empty and is answered by the phone itself. The call succeeds, but
  // error 4 from the first attempt stays.
  script_answer({ee_frame({0x15, 5, 0, 0})});
  script_answer({ee_frame({0x14, 0, 1})});  // 2 of the 5 bytes
  Bytes out(5);
  uint16_t size = 0;
  uint8_t version = 0;
  EXPECT_EQ(WReadEefullBlock(h_, 6, &size, &version, out.data()), 1);
  EXPECT_EQ(opcodes(), (Bytes{0x15, 0x14, 0x14}));
  EXPECT_EQ(out, counting(5));
  EXPECT_EQ(GiveLastEeError(), 4);
}

TEST_F(EeBlockTest, SingleRequestsOnTheStores) {
  eelite().blocks[3] = {0, counting(4)};
  eelite().blocks[70] = {0, counting(6)};
  uint16_t id = 0;
  EXPECT_EQ(WGiveEeliteMaxBlockId(h_, &id), 1);
  EXPECT_EQ(id, 70);
  uint32_t a = 0, b = 0, c = 0;
  EXPECT_EQ(WGiveSpaceInfoEelite(h_, &a, &b, &c), 1);
  // Total, used and free: the two blocks hold 4 + 6 = 10 bytes, leaving 16384 - 10 = 16374. The
  // shorter call below gives the first two values.
  EXPECT_EQ(std::vector<uint32_t>({a, b, c}), std::vector<uint32_t>({16384, 10, 16374}));
  a = b = 0;
  EXPECT_EQ(WGiveSpaceInfo4Eelite(h_, &a, &b), 1);
  EXPECT_EQ(std::vector<uint32_t>({a, b}), std::vector<uint32_t>({16384, 10}));
  EXPECT_EQ(WDeleteEeliteDataBlock(h_, 70), 1);
  // The block is already gone, so the second delete fails with 2. Later successes keep that code,
  // and it changes when the uninitialised EEFULL store fails with 1.
  EXPECT_EQ(WDeleteEeliteDataBlock(h_, 70), 0);
  EXPECT_EQ(GiveLastEeError(), 2);
  EXPECT_EQ(WGenerateEmptyEeliteBlock(h_, 71, 3, 1), 1);
  EXPECT_EQ(opcodes().back(), 0x01);  // no close follows
  EXPECT_EQ(WDeleteEeliteDataBlock(h_, 3), 1);
  EXPECT_EQ(WGiveEeliteMaxBlockId(h_, &id), 1);
  // Blocks 70 and 3 are deleted, and block 71 was generated but never closed, so it does not count
  // and the highest id falls to 0.
  EXPECT_EQ(id, 0);
  EXPECT_EQ(GiveLastEeError(), 2);  // kept through the successes
  eefull().initialised = false;
  EXPECT_EQ(WGiveEefullMaxBlockId(h_, &id), 0);
  EXPECT_EQ(GiveLastEeError(), 1);
}

TEST(EeErrorText, NumbersAndTheirTexts) {
  const std::pair<int32_t, std::string> cases[] = {
      {0, "Everything Ok ?"},
      {4, "Transmission-Error Mob -> PC"},
      {10, "Internal Write-Error: Not same ID "},
      {12, "Not same ID in mobiles answer"},
      {13, "Block left incomplete on the mobile"},
      {14, "Interrupted by a stop request"},
      {15, "Unknown Error-Number"},
      {-1, "Unknown Error-Number"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(GiveEeErrorStringToErrorNum(n), text) << n;
}

}  // namespace
}  // namespace krx::test
