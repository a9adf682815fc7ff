// The display functions against the virtual phone: pixel rows poked into the display
// buffer in phone memory, the refresh requests, patterns, contrast and block 5007.
#include <functional>

#include "link/error_code.h"
#include "tests/support/ee_fixture.h"

namespace krx::test {
namespace {

constexpr uint32_t A = 0x00200000;  // the phone's display buffer

// One block write as the phone saw it: where it went and how many bytes it carried. The comparison
// operator lets a whole list of writes be checked at once, order included.
struct Poke {
  uint32_t address;
  int count;
  friend bool operator==(const Poke&, const Poke&) = default;
};

// The helpers read the phone's own records and memory, so a test judges what arrived and not just
// what the library returned.
class DisplayTest : public EeTest {
 protected:
  // Block writes into phone memory, in order.
  std::vector<Poke> pokes() {
    std::vector<Poke> out;
    // Service 02 with opcode 01 is the block write. Its address is in data bytes 1 to 4 and its
    // count in bytes 5 and 6, low byte first, so 19 00 means 25.
    for (const auto& f : phone().received_frames())
      if (f.service == 0x02 && f.data[0] == 0x01)
        out.push_back({WGetLong(&f.data[1]), f.data[5] | (f.data[6] << 8)});
    return out;
  }
  std::vector<phonesim::DisplayRefresh>& refreshes() { return phone().state().display.refreshes; }
  Bytes memory(uint32_t address, size_t n) { return phone().state().memory.image.read(address, n); }
  int requests_of(uint8_t opcode) {
    int n = 0;
    for (const auto& f : phone().received_frames()) n += f.service == 0x05 && f.data[0] == opcode;
    return n;
  }
};

// The writes expected for `total` bytes in a row, in pieces of at most 25, the most one block
// write carries. A total of 130 gives five pieces of 25 and a last one of 5.
std::vector<Poke> chunks_of(uint32_t start, int total) {
  std::vector<Poke> out;
  for (int at = 0; at < total; at += 25) out.push_back({start + at, std::min(25, total - at)});
  return out;
}

// Rows are 13 bytes and the display has 80 of them. From row 70 only 10 of the 20 rows fit: 70 *
// 13 = 910 is the offset and 10 * 13 = 130 the size. Offset 1040 is the first byte after the
// display and must stay 0.
TEST_F(DisplayTest, RowsBeyondTheDisplayAreCut) {
  const Bytes rows = counting(20 * 13, 1);
  EXPECT_EQ(WWriteDisplay(h_, 70, 20, rows.data()), 1);
  EXPECT_EQ(pokes(), chunks_of(A + 910, 130));
  EXPECT_EQ(pokes().size(), 6u);
  EXPECT_EQ(memory(A + 910, 130), Bytes(rows.begin(), rows.begin() + 130));
  EXPECT_EQ(memory(A + 1040, 1), Bytes{0});
  EXPECT_EQ(refreshes(), (std::vector<phonesim::DisplayRefresh>{{0, 70, 101, 10}}));
}

// 80 * 13 = 1040 bytes make 41 pieces of 25 and one of 15, hence 42 writes.
TEST_F(DisplayTest, FullWriteOfEightyRows) {
  const Bytes rows = counting(1040, 3);
  EXPECT_EQ(WWriteDisplay(h_, 0, 80, rows.data()), 1);
  EXPECT_EQ(pokes(), chunks_of(A, 1040));
  EXPECT_EQ(pokes().size(), 42u);
  EXPECT_EQ(pokes().back().count, 15);
  EXPECT_EQ(memory(A, 1040), rows);
  EXPECT_EQ(refreshes(), (std::vector<phonesim::DisplayRefresh>{{0, 0, 101, 80}}));
}

// Here a row has 12 bytes and the display ends after row 24, so 5 of the 10 rows from row 20 are
// written: offset 20 * 12 = 240, size 5 * 12 = 60. The second refresh carries four zeros.
TEST_F(DisplayTest, T61NRefreshesTwiceWithAPause) {
  const Bytes rows = counting(10 * 12, 9);
  EXPECT_EQ(WWriteT61NDisplay(h_, 20, 10, rows.data()), 1);
  EXPECT_EQ(pokes(), chunks_of(A + 240, 60));
  EXPECT_EQ(memory(A + 240, 60), Bytes(rows.begin(), rows.begin() + 60));
  EXPECT_EQ(refreshes(), (std::vector<phonesim::DisplayRefresh>{{0, 20, 96, 5}, {0, 0, 0, 0}}));
  // From the first refresh's answer to the end of the second refresh request.
  const auto& in = phone().received_frames();
  const auto& out = phone().sent_frames();
  ASSERT_GE(out.size(), 2u);
  // The last two Frames sent are the answers to the two refreshes, so the one before the last
  // answers the first. The refresh request is 12 bytes on the wire, 3 of header and 9 of data,
  // which is the time added to the 100 ms pause.
  const clock::Nanos first_answer = out[out.size() - 2].at;
  EXPECT_NEAR(in.back().at - first_answer, clock::millis(100) + 12 * bt(), 50);
}

TEST_F(DisplayTest, GenericRowWidth) {
  struct Case {
    uint16_t width, bytes_per_row;
  };
  // The row sizes fit width / 8 + 1 in whole numbers: 101 and 96 give 13, 7 gives 1. Width 96 is
  // the telling case, since rounding up would give 12.
  for (const Case k : {Case{101, 13}, Case{96, 13}, Case{7, 1}}) {
    phonesim::reset_bench();
    ASSERT_EQ(WComClose(h_), 1);
    h_ = WComOpen(0, 57600);
    const Bytes rows = counting(2 * k.bytes_per_row, 5);
    EXPECT_EQ(WWriteDisplayGeneric(h_, 1, 2, k.width, rows.data()), 1) << k.width;
    EXPECT_EQ(memory(A + k.bytes_per_row, rows.size()), rows) << k.width;
    EXPECT_EQ(refreshes(), (std::vector<phonesim::DisplayRefresh>{{0, 1, k.width, 2}}));
  }
}

// The buffer address is asked for before the range is judged, so each call costs one request with
// opcode 07 and then fails without a write or a refresh.
TEST_F(DisplayTest, EmptyRangesFailAfterTheBufferAddress) {
  const Bytes rows(13 * 80, 1);
  const std::pair<const char*, std::function<int()>> cases[] = {
      {"first row 90", [&] { return WWriteDisplay(h_, 90, 5, rows.data()); }},
      {"row count 0", [&] { return WWriteDisplay(h_, 3, 0, rows.data()); }},
      {"T61N first row 25", [&] { return WWriteT61NDisplay(h_, 25, 1, rows.data()); }},
      {"generic first row 80", [&] { return WWriteDisplayGeneric(h_, 80, 1, 50, rows.data()); }},
  };
  for (const auto& [what, call] : cases) {
    link::dwError = 0;
    // Requests add up over the cases, so the count is taken before each call and compared with one
    // more after it.
    const int asked = requests_of(0x07);
    EXPECT_EQ(call(), 0) << what;
    EXPECT_EQ(WComGetLastError(), 0x0007000Eu) << what;
    EXPECT_EQ(requests_of(0x07), asked + 1) << what;
  }
  EXPECT_TRUE(pokes().empty());
  EXPECT_TRUE(refreshes().empty());
}

TEST_F(DisplayTest, BufferAddress) {
  phone().state().display.buffer_address = 4096;
  uint32_t a = 0;
  EXPECT_EQ(WGetDisplayBufferAddress(h_, &a), 1);
  EXPECT_EQ(a, 4096u);
  EXPECT_EQ(phone().sent_frames().back().data, (Bytes{0x07, 0x00, 0x10, 0x00, 0x00}));
  // The header is valid, 0x05 ^ 0x03 = 0x06, but only two of the four address bytes follow the
  // opcode. The call must fail and leave the caller's variable at 7.
  script_answer({{0x05, 0x03, 0x06, 0x07, 0x00, 0x20}});
  a = 7;
  EXPECT_EQ(WGetDisplayBufferAddress(h_, &a), 0);
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(WComGetLastError(), 0x0024002Bu);
  link::dwError = 0;
  // A write that cannot get the address fails with the same code as the address request itself.
  phone().set_silent(true);
  const Bytes rows(13, 1);
  EXPECT_EQ(WWriteDisplay(h_, 0, 1, rows.data()), 0);
  EXPECT_EQ(WComGetLastError(), 0x0024002Bu);
}

TEST_F(DisplayTest, PatternIsAcceptedOnlyByItsEcho) {
  EXPECT_EQ(WGenerateDisplayPattern(h_, 3), 1);
  EXPECT_EQ(phone().state().display.pattern, 3);
  EXPECT_EQ(WComGetLastError(), 0u);
  EXPECT_EQ(WGenerateDisplayPattern(h_, 9), 0);  // answered without the echo
  EXPECT_EQ(WComGetLastError(), 0x0035004Au);
  link::dwError = 0;
  // A well-formed answer with the right opcode but pattern 4 where 3 was asked: the argument has
  // to match too.
  script_answer({{0x05, 0x02, 0x07, 0x78, 0x04}});
  EXPECT_EQ(WGenerateDisplayPattern(h_, 3), 0);
  EXPECT_EQ(WComGetLastError(), 0x0035004Au);
  link::dwError = 0;
  phone().set_silent(true);
  EXPECT_EQ(WGenerateDisplayPattern(h_, 3), 0);
  EXPECT_EQ(WComGetLastError(), 0x00030008u);  // no code of its own
}

TEST_F(DisplayTest, RequestsAnsweredByTheirEcho) {
  // A reference to the phone's live state, so each check sees what the call before it changed.
  auto& d = phone().state().display;
  EXPECT_EQ(WSetDisplayContrast(h_, 0x1A5), 1);
  EXPECT_EQ(phone().received_frames().back().data, (Bytes{0x10, 0xA5}));
  EXPECT_EQ(d.contrast, 0xA5);
  EXPECT_EQ(WRedirectDisplay(h_), 1);
  EXPECT_TRUE(d.redirected);
  EXPECT_EQ(WRestoreDisplay(h_), 1);
  EXPECT_FALSE(d.redirected);
  EXPECT_EQ(WSwitchOffDisplay(h_), 1);
  EXPECT_TRUE(d.switched_off);
  phone().set_silent(true);
  // These three take the handle alone and fit one loop; the contrast call has a second argument
  // and stands apart.
  for (auto* f : {WRedirectDisplay, WRestoreDisplay, WSwitchOffDisplay})
    EXPECT_EQ(f(h_), 0);
  EXPECT_EQ(WSetDisplayContrast(h_, 1), 0);
}

TEST_F(DisplayTest, DisplayTypeNeedsItsByte) {
  phone().state().display.type = 0x33;
  uint8_t type = 0;
  EXPECT_EQ(WGetZ44DisplayType(h_, &type), 1);
  EXPECT_EQ(type, 0x33);
  // An answer of the opcode alone has no type byte, so the call fails and the 0x77 set below must
  // survive.
  script_answer({{0x05, 0x01, 0x04, 0x14}});
  type = 0x77;
  EXPECT_EQ(WGetZ44DisplayType(h_, &type), 0);
  EXPECT_EQ(type, 0x77);
}

TEST_F(DisplayTest, FourBytesTheDisplaySends) {
  // The Frame is put on the line before the call, without a request for it. It carries the opcode
  // and four values; the second one further down has a single value and is refused.
  phone().inject({0x05, 0x05, 0x00, 0x0F, 1, 2, 3, 4}, clock::now());
  uint8_t a = 0, b = 0, c = 0, d = 0;
  EXPECT_EQ(WGetDisplay(h_, &a, &b, &c, &d), 1);
  EXPECT_EQ(Bytes({a, b, c, d}), Bytes({1, 2, 3, 4}));
  phone().inject({0x05, 0x02, 0x07, 0x0F, 1}, clock::now());
  EXPECT_EQ(WGetDisplay(h_, &a, &b, &c, &d), 0);
}

TEST_F(DisplayTest, ContrastAndReferenceInBlock5007) {
  // The block starts as four zero bytes. The contrast fills the first two with 2A 2A and the
  // reference 0x0123 goes low byte first into the last two; each call must keep the other's half
  // and takes one request with opcode 1A.
  eefull().blocks[5007] = {0, Bytes(4, 0)};
  EXPECT_EQ(WWriteDisplayContrastToEEFull(h_, 0x2A), 1);
  EXPECT_EQ(WWriteVRefForDisplayContrastToEefull(h_, 0x0123), 1);
  EXPECT_EQ(eefull().blocks[5007].data, (Bytes{0x2A, 0x2A, 0x23, 0x01}));
  EXPECT_EQ(opcodes(), (Bytes{0x1A, 0x1A}));
  // With no block 5007 left the write has nothing to change, and the EE error tells why.
  eefull().blocks.clear();
  EXPECT_EQ(WWriteDisplayContrastToEEFull(h_, 0x2A), 0);
  EXPECT_EQ(GiveLastEeError(), 2);
}

}  // namespace
}  // namespace krx::test
