// The krx tool's parts that touch no phone: numbers as typed, the hex dump, the
// Devices section of a configuration file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/device_config.h"
#include "cli/numbers.h"
#include "tests/support/scratch.h"

namespace krx::test {
namespace {

namespace fs = std::filesystem;

TEST(CliNumbers, DecimalOrHexAndNothingElse) {
  struct Case {
    const char* text;
    std::uint64_t max;
    bool ok;
    std::uint64_t value;
  };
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
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x30 + i);
  EXPECT_EQ(cli::hex_dump(0x10, bytes),
            "00000010  30 31 32 33 34 35 36 37  38 39 3A 3B 3C 3D 3E 3F  |0123456789:;<=>?|\n"
            "00000020  40                                                |@|\n");
  EXPECT_EQ(cli::hex_dump(0, {}), "");
  EXPECT_EQ(cli::spaced_hex(std::vector<std::uint8_t>{0x0A, 0xFF}), "0A FF");
  EXPECT_EQ(cli::packed_hex(std::vector<std::uint8_t>{0x0A, 0xFF}), "0aff");
}

TEST(CliDeviceConfig, ReadsTheDevicesSectionAsTheApplicationDoes) {
  const fs::path ini = scratch_path("devices");
  {
    std::ofstream f(ini, std::ios::binary);
    f << "COM1 = before any section\r\n"
         "[Mobile]\r\nComPort = 2\r\nCOM2 = sim:mobile\r\n"
         "[DEVICES]\r\n"
         "; COM3 = commented out\r\n"
         "  com1   =  /dev/serial/by-id/usb-A_B-if00  \r\n"
         "COM2 = sim:,power=off ; kept as it stands\r\n"
         "COM1 = second item of COM1\r\n"
         "COM10=rfc2217://[::1]:4001\r\n"
         "COM5 = \"/dev/ttyUSB1\"\r\n"
         "COM6 = '/dev/ttyUSB2\"\r\n"
         "COM11 = no such port\r\n"
         "COM4\r\n";
  }
  std::array<std::string, KRX_PORT_COUNT> names;
  std::string error;
  ASSERT_TRUE(cli::read_device_names(ini.string(), &names, &error)) << error;
  EXPECT_EQ(names[0], "/dev/serial/by-id/usb-A_B-if00");
  EXPECT_EQ(names[1], "sim:,power=off ; kept as it stands");
  EXPECT_EQ(names[2], "");
  EXPECT_EQ(names[3], "");
  EXPECT_EQ(names[4], "/dev/ttyUSB1");
  EXPECT_EQ(names[5], "'/dev/ttyUSB2\"") << "quotes that do not match stay";
  EXPECT_EQ(names[9], "rfc2217://[::1]:4001");
  fs::remove(ini);
  EXPECT_FALSE(cli::read_device_names(ini.string(), &names, &error));
  EXPECT_EQ(error, "cannot be read: No such file or directory");
}

// A FIFO nobody writes, a folder or a device is refused at once instead of holding the
// tool in open() or read(); so is a file beyond 1 MiB.
TEST(CliDeviceConfig, RefusesWhatIsNoRegularFileAndWhatIsTooLarge) {
  const fs::path fifo = scratch_path("fifo"), big = scratch_path("big");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::array<std::string, KRX_PORT_COUNT> names;
  for (const fs::path& p : {fifo, fs::temp_directory_path(), fs::path("/dev/null")}) {
    std::string error;
    EXPECT_FALSE(cli::read_device_names(p.string(), &names, &error)) << p;
    EXPECT_EQ(error, "is not a regular file") << p;
  }
  fs::remove(fifo);
  std::ofstream(big) << "[Devices]\n" << std::string((1u << 20) + 1, ';');
  std::string error;
  EXPECT_FALSE(cli::read_device_names(big.string(), &names, &error));
  EXPECT_EQ(error, "is larger than 1 MiB");
  fs::remove(big);
}

}  // namespace
}  // namespace krx::test
