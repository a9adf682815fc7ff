// The krx tool's parts that touch no phone: numbers as typed and the hex dump.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/numbers.h"
#include "tests/support/scratch.h"

namespace krx::test {
namespace {

namespace fs = std::filesystem;

// Each text goes to parse_number with the largest value it may have. The rows fix that a leading
// zero does not mean octal (010 is ten), that a sign or a blank on either side refuses the text,
// and that a good start is not enough (12abc).
TEST(CliNumbers, DecimalOrHexAndNothingElse) {
  struct Case {
    const char* text;
    std::uint64_t max;
    bool ok;
    std::uint64_t value;
  };
  // The limits are tried from both sides: 255 passes and 256 does not. 18446744073709551616 is
  // UINT64_MAX plus one, so a parser that let its sum wrap would wrongly return 0.
  const Case cases[] = {
      {"0", 255, true, 0},          {"255", 255, true, 255},   {"256", 255, false, 0},
      {"010", 255, true, 10},       {"0x1f", 255, true, 31},   {"0X1F", 255, true, 31},
      {"0xFFFFFFFF", 0xFFFFFFFF, true, 0xFFFFFFFF},            {"0x100000000", 0xFFFFFFFF, false, 0},
      {"18446744073709551616", UINT64_MAX, false, 0},          {"", 255, false, 0},
      {"0x", 255, false, 0},        {"-1", 255, false, 0},     {"+1", 255, false, 0},
      {" 1", 255, false, 0},        {"1 ", 255, false, 0},     {"1e3", 5000, false, 0},
      {"0x-1", 255, false, 0},      {"12abc", 255, false, 0},
  };
  for (const Case& c : cases) {
    std::uint64_t v = 0;
    EXPECT_EQ(cli::parse_number(c.text, c.max, &v), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(CliNumbers, HexDumpLinesUpItsColumns) {
  std::vector<std::uint8_t> bytes(17);
  // Seventeen bytes are one more than a row holds, so the second row has a single byte and must be
  // padded for its text column to line up.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x30 + i);
  EXPECT_EQ(cli::hex_dump(0x10, bytes),
            "00000010  30 31 32 33 34 35 36 37  38 39 3A 3B 3C 3D 3E 3F  |0123456789:;<=>?|\n"
            "00000020  40                                                |@|\n");
  // No bytes give no line at all, not even an address.
  EXPECT_EQ(cli::hex_dump(0, {}), "");
  EXPECT_EQ(cli::spaced_hex(std::vector<std::uint8_t>{0x0A, 0xFF}), "0A FF");
  EXPECT_EQ(cli::packed_hex(std::vector<std::uint8_t>{0x0A, 0xFF}), "0aff");
}

}  // namespace
}  // namespace krx::test
