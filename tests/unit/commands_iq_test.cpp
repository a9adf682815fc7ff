// The IQ calibration records of every family, written to and read back from the
// virtual phone's EELITE block 65.
#include <functional>

#include "tests/support/ee_fixture.h"

namespace krx::test {
namespace {

// Sized for the largest family, six words. Words a family does not carry stay 0, which lets the
// defaulted comparison cover the whole struct.
struct IqValues {
  uint16_t w[6] = {};
  uint8_t b1 = 0, b2 = 0;
  friend bool operator==(const IqValues&, const IqValues&) = default;
};

// The two functions bring calls with different parameter lists into one shape, so that the tests
// can loop over the families.
struct Family {
  const char* name;
  std::function<int(PortHandle, const IqValues&)> write;
  std::function<int(PortHandle, IqValues&)> read;
  int words;
  int write_result;
  // (offset in block 65, bytes there) after writing kValues.
  std::vector<std::pair<int, Bytes>> layout;
};

// All fourteen bytes differ from each other and from the 0xCC filler, so a swapped or misplaced
// byte shows. Words are stored low byte first: 0x1211 becomes 11 12.
const IqValues kValues{{0x1211, 0x2221, 0x3231, 0x4241, 0x5251, 0x6261}, 0xF0, 0x0F};

// The first record holds two words, then b1 and b2 in two-byte slots with a zero high byte; the
// remaining words form a second record. T61N has the first record alone, and its write returns 8,
// that record's length, instead of 1. "standard" must stay first: a test below takes it by index.
const Family kFamilies[] = {
    {"standard",
     [](PortHandle h, const IqValues& v) {
       return WWriteIQOffsetAmplToEELite(h, v.w[0], v.w[1], v.w[2], v.w[3], v.b1, v.b2);
     },
     [](PortHandle h, IqValues& v) {
       return WReadIQOffsetAmplFromEELite(h, &v.w[0], &v.w[1], &v.w[2], &v.w[3], &v.b1, &v.b2);
     },
     4, 1,
     {{26, {0x11, 0x12, 0x21, 0x22, 0xF0, 0x00, 0x0F, 0x00}}, {44, {0x31, 0x32, 0x41, 0x42}}}},
    {"V82",
     [](PortHandle h, const IqValues& v) {
       return WWriteV82IQOffsetAmplToEELite(h, v.w[0], v.w[1], v.w[2], v.w[3], v.b1, v.b2);
     },
     [](PortHandle h, IqValues& v) {
       return WReadV82IQOffsetAmplFromEELite(h, &v.w[0], &v.w[1], &v.w[2], &v.w[3], &v.b1,
                                             &v.b2);
     },
     4, 1,
     {{0, {0x11, 0x12, 0x21, 0x22, 0xF0, 0x00, 0x0F, 0x00}}, {10, {0x31, 0x32, 0x41, 0x42}}}},
    {"Q27",
     [](PortHandle h, const IqValues& v) {
       return WWriteQ27IQOffsetAmplToEELite(h, v.w[0], v.w[1], v.w[2], v.w[3], v.w[4], v.w[5],
                                            v.b1, v.b2);
     },
     [](PortHandle h, IqValues& v) {
       return WReadQ27IQOffsetAmplFromEELite(h, &v.w[0], &v.w[1], &v.w[2], &v.w[3], &v.w[4],
                                             &v.w[5], &v.b1, &v.b2);
     },
     6, 1,
     {{0, {0x11, 0x12, 0x21, 0x22, 0xF0, 0x00, 0x0F, 0x00}},
      {10, {0x31, 0x32, 0x41, 0x42, 0x51, 0x52, 0x61, 0x62}}}},
    {"T61N",
     [](PortHandle h, const IqValues& v) {
       return WWriteT61NIQOffsetAmplToEELite(h, v.w[0], v.w[1], v.b1, v.b2);
     },
     [](PortHandle h, IqValues& v) {
       return WReadT61NIQOffsetAmplFromEELite(h, &v.w[0], &v.w[1], &v.b1, &v.b2);
     },
     2, 8, {{0, {0x11, 0x12, 0x21, 0x22, 0xF0, 0x00, 0x0F, 0x00}}}},
};

// What a read should give: T61N with 2 words keeps w[0], w[1] and both bytes, and the other words
// are 0 as in a new IqValues.
IqValues only_words(const IqValues& v, int words) {
  IqValues out = v;
  for (int i = words; i < 6; ++i) out.w[i] = 0;
  return out;
}

class IqTest : public EeTest {
 protected:
  void fresh_phone() {
    phonesim::reset_bench();
    ASSERT_EQ(WComClose(h_), 1);
    h_ = WComOpen(0, 57600);
  }
  // at() throws if block 65 is missing, where operator[] would create it. The range must lie
  // inside the block.
  Bytes block_bytes(int offset, size_t n) {
    const Bytes& d = eelite().blocks.at(65).data;
    return Bytes(d.begin() + offset, d.begin() + offset + n);
  }
};

TEST_F(IqTest, EachFamilyWritesItsLayoutAndReadsItBack) {
  for (const Family& f : kFamilies) {
    fresh_phone();
    // 48 bytes are just enough for the standard family, whose second record ends at 44 + 4.
    eelite().blocks[65] = {3, Bytes(48, 0xCC)};
    EXPECT_EQ(f.write(h_, kValues), f.write_result) << f.name;
    Bytes expected(48, 0xCC);
    for (const auto& [offset, bytes] : f.layout) {
      EXPECT_EQ(block_bytes(offset, bytes.size()), bytes) << f.name << " at " << offset;
      // `expected` starts as filler and receives the layout, so gaps such as bytes 8 and 9 of V82
      // must still read 0xCC.
      std::copy(bytes.begin(), bytes.end(), expected.begin() + offset);
    }
    EXPECT_EQ(eelite().blocks[65].data, expected) << f.name << ": nothing else changed";
    EXPECT_EQ(eelite().blocks[65].version, 3) << f.name;
    IqValues back;
    EXPECT_EQ(f.read(h_, back), 1) << f.name;
    EXPECT_EQ(back, only_words(kValues, f.words)) << f.name;
  }
}

TEST_F(IqTest, ByteSlotsReadOnlyTheirLowByte) {
  // The slots hold 0x1234 and 0x7856; the high bytes 0x12 and 0x78 must not reach the outputs.
  Bytes block(48, 0);
  block[4] = 0x34;
  block[5] = 0x12;
  block[6] = 0x56;
  block[7] = 0x78;
  eelite().blocks[65] = {0, block};
  IqValues v;
  EXPECT_EQ(WReadT61NIQOffsetAmplFromEELite(h_, &v.w[0], &v.w[1], &v.b1, &v.b2), 1);
  EXPECT_EQ(v.b1, 0x34);
  EXPECT_EQ(v.b2, 0x56);
}

TEST_F(IqTest, ABlockOfFortyBytesTakesOnlyTheFirstRecord) {
  // The first record ends at 26 + 8 = 34 and fits into 40 bytes; the second would end at 48. Both
  // calls return 0, yet the first record stays written: nothing is rolled back.
  eelite().blocks[65] = {0, Bytes(40, 0)};
  const Family& standard = kFamilies[0];
  EXPECT_EQ(standard.write(h_, kValues), 0);
  EXPECT_EQ(block_bytes(26, 8), standard.layout[0].second);
  EXPECT_EQ(eelite().blocks[65].data.size(), 40u);
  IqValues back;
  back.w[2] = 0x7777;
  EXPECT_EQ(standard.read(h_, back), 0);
  EXPECT_EQ(back.w[0], kValues.w[0]);  // the first record's outputs keep their new values
  EXPECT_EQ(back.w[2], 0x7777);
}

TEST_F(IqTest, AMissingBlockIsNeverCreated) {
  for (const Family& f : kFamilies) {
    fresh_phone();
    IqValues back{{9, 9, 9, 9, 9, 9}, 9, 9};
    EXPECT_EQ(f.write(h_, kValues), 0) << f.name;
    EXPECT_EQ(f.read(h_, back), 0) << f.name;
    EXPECT_EQ(back, (IqValues{{9, 9, 9, 9, 9, 9}, 9, 9})) << f.name;
    // contains() rather than operator[], which would itself insert the block being looked for.
    EXPECT_FALSE(eelite().blocks.contains(65)) << f.name;
    EXPECT_EQ(GiveLastEeError(), 2) << f.name;
  }
}

}  // namespace
}  // namespace krx::test
