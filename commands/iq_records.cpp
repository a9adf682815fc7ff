// The IQ offset and amplitude calibration values in EELITE block 65, in the layout
// of each phone family: a first record of 8 bytes and, for three families, a second
// record of words. Values are stored as given, little-endian. Both records go into
// the block in one rewrite, so that it never holds one new record and one old.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "eestore/block_rewrite.h"
#include "krx/krx.h"
#include "link/arguments.h"
#include "link/little_endian.h"

namespace krx::commands {
namespace {

constexpr int kIqBlock = 65;
constexpr int kFirstRecordLength = 8;  // word 1, word 2, byte 1 and byte 2 in 16-bit slots

// Where a family keeps its records; the second record holds as many words as its
// functions take (two, four for Q27, none for T61N).
struct IqLayout {
  // Byte offsets within the block. The second is used only by write_records and read_records.
  std::uint16_t first_offset;
  std::uint16_t second_offset;
};

// The first record takes bytes 26 to 33 and the second, two words, bytes 44 to 47; nothing here
// touches the bytes between them.
constexpr IqLayout kIqStandard{26, 44};
constexpr IqLayout kIqV82{0, 10};
// Same offsets as V82, but the Q27 functions pass four words, so the second record covers bytes 10
// to 17 instead of 10 to 13.
constexpr IqLayout kIqQ27{0, 10};
// The second offset is a filler: the T61N functions call write_first and read_first directly.
constexpr IqLayout kIqT61N{0, 0};

// Sizes the buffers of the second record. The loops run to second.size() without checking it
// against this, so a family with more words must raise it first.
constexpr std::size_t kMaxSecondWords = 4;

using link::le::get_u16;
using link::le::put_u16;

using FirstRecord = std::array<std::uint8_t, kFirstRecordLength>;

FirstRecord first_record(std::uint16_t w1, std::uint16_t w2, std::uint8_t b1, std::uint8_t b2) {
  FirstRecord r{};
  put_u16(&r[0], w1);
  put_u16(&r[2], w2);
  put_u16(&r[4], b1);
  put_u16(&r[6], b2);
  return r;
}

std::uint16_t write_first(PortHandle h, const IqLayout& l, std::uint16_t w1, std::uint16_t w2,
                          std::uint8_t b1, std::uint8_t b2) {
  const FirstRecord r = first_record(w1, w2, b1, b2);
  return WWriteEelite(h, kIqBlock, l.first_offset, kFirstRecordLength, r.data());
}

// One rewrite of the block with both records; a block too short for the second takes
// the first alone, and the call fails.
int write_records(PortHandle h, const IqLayout& l, std::uint16_t w1, std::uint16_t w2,
                  std::span<const std::uint16_t> second, std::uint8_t b1, std::uint8_t b2) {
  const FirstRecord first = first_record(w1, w2, b1, b2);
  std::array<std::uint8_t, 2 * kMaxSecondWords> r{};
  for (std::size_t i = 0; i < second.size(); ++i) put_u16(&r[2 * i], second[i]);
  const eestore::Patch records[] = {
      {l.first_offset, kFirstRecordLength, first.data()},
      {l.second_offset, static_cast<int>(2 * second.size()), r.data()},
  };
  return eestore::rewrite_block(eestore::EeStore::eelite, h, kIqBlock, records) == 2;
}

// The outputs of each record change only once that record has been read.
int read_first(PortHandle h, const IqLayout& l, std::uint16_t* w1, std::uint16_t* w2,
               std::uint8_t* b1, std::uint8_t* b2) {
  if (!link::given(w1, w2, b1, b2)) return 0;
  std::array<std::uint8_t, kFirstRecordLength> r{};
  if (WReadEelite(h, kIqBlock, l.first_offset, kFirstRecordLength, r.data()) == 0) return 0;
  *w1 = get_u16(&r[0]);
  *w2 = get_u16(&r[2]);
  *b1 = r[4];
  *b2 = r[6];
  return 1;
}

int read_records(PortHandle h, const IqLayout& l, std::uint16_t* w1, std::uint16_t* w2,
                 std::span<std::uint16_t* const> second, std::uint8_t* b1, std::uint8_t* b2) {
  if (!std::ranges::all_of(second, [](const std::uint16_t* p) { return link::given(p); }))
    return 0;
  if (!read_first(h, l, w1, w2, b1, b2)) return 0;
  std::array<std::uint8_t, 2 * kMaxSecondWords> r{};
  const auto length = static_cast<int>(2 * second.size());
  if (WReadEelite(h, kIqBlock, l.second_offset, length, r.data()) == 0) return 0;
  for (std::size_t i = 0; i < second.size(); ++i) *second[i] = get_u16(&r[2 * i]);
  return 1;
}

}  // namespace
}  // namespace krx::commands

using namespace krx::commands;

extern "C" {

KRX_API int WWriteIQOffsetAmplToEELite(PortHandle h, uint16_t w1, uint16_t w2, uint16_t w3,
                                       uint16_t w4, uint8_t b1, uint8_t b2) {
  // The order of the array is the order in the block: w3 goes to offset 44, w4 to 46.
  const std::array<std::uint16_t, 2> second{w3, w4};
  return write_records(h, kIqStandard, w1, w2, second, b1, b2);
}

KRX_API int WReadIQOffsetAmplFromEELite(PortHandle h, uint16_t* w1, uint16_t* w2, uint16_t* w3,
                                        uint16_t* w4, uint8_t* b1, uint8_t* b2) {
  const std::array<std::uint16_t*, 2> second{w3, w4};
  return read_records(h, kIqStandard, w1, w2, second, b1, b2);
}

KRX_API int WWriteV82IQOffsetAmplToEELite(PortHandle h, uint16_t w1, uint16_t w2, uint16_t w3,
                                          uint16_t w4, uint8_t b1, uint8_t b2) {
  const std::array<std::uint16_t, 2> second{w3, w4};
  return write_records(h, kIqV82, w1, w2, second, b1, b2);
}

KRX_API int WReadV82IQOffsetAmplFromEELite(PortHandle h, uint16_t* w1, uint16_t* w2,
                                           uint16_t* w3, uint16_t* w4, uint8_t* b1,
                                           uint8_t* b2) {
  const std::array<std::uint16_t*, 2> second{w3, w4};
  return read_records(h, kIqV82, w1, w2, second, b1, b2);
}

KRX_API int WWriteQ27IQOffsetAmplToEELite(PortHandle h, uint16_t w1, uint16_t w2, uint16_t w3,
                                          uint16_t w4, uint16_t w5, uint16_t w6, uint8_t b1,
                                          uint8_t b2) {
  // With the second record at offset 10, the words w3 to w6 land at 10, 12, 14 and 16.
  const std::array<std::uint16_t, 4> second{w3, w4, w5, w6};
  return write_records(h, kIqQ27, w1, w2, second, b1, b2);
}

KRX_API int WReadQ27IQOffsetAmplFromEELite(PortHandle h, uint16_t* w1, uint16_t* w2,
                                           uint16_t* w3, uint16_t* w4, uint16_t* w5,
                                           uint16_t* w6, uint8_t* b1, uint8_t* b2) {
  const std::array<std::uint16_t*, 4> second{w3, w4, w5, w6};
  return read_records(h, kIqQ27, w1, w2, second, b1, b2);
}

KRX_API int WWriteT61NIQOffsetAmplToEELite(PortHandle h, uint16_t w1, uint16_t w2, uint8_t b1,
                                           uint8_t b2) {
  // Hands back the result of WWriteEelite as it is, where the functions with two records reduce
  // theirs to 0 or 1; callers should test for nonzero.
  return write_first(h, kIqT61N, w1, w2, b1, b2);
}

KRX_API int WReadT61NIQOffsetAmplFromEELite(PortHandle h, uint16_t* w1, uint16_t* w2,
                                            uint8_t* b1, uint8_t* b2) {
  return read_first(h, kIqT61N, w1, w2, b1, b2);
}

}  // extern "C"
