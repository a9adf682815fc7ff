// Section Devices of a configuration file read by the library (WComLoadDeviceNames),
// the one reader krx --ini and the Contrast Adjust application share.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "krx/krx.h"
#include "tests/support/scratch.h"

namespace krx::test {
namespace {

namespace fs = std::filesystem;

class DeviceConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < KRX_PORT_COUNT; ++i) {
      ::unsetenv(("KRX_COM" + std::to_string(i + 1)).c_str());
      WComSetDeviceName(i, nullptr);
    }
    for (int i = 0; i < KRX_PORT_COUNT; ++i) default_[i] = device(i);  // the platform's own
    ini_ = scratch_path("devices.ini");
  }
  void TearDown() override {
    for (int i = 0; i < KRX_PORT_COUNT; ++i) WComSetDeviceName(i, nullptr);
    fs::remove(ini_);
  }
  void write(const std::string& text) { std::ofstream(ini_, std::ios::binary) << text; }
  // WComLoadDeviceNames of the file: its result and its reason.
  std::pair<int, std::string> load(const std::string& path) {
    char reason[128] = "old";
    const int r = WComLoadDeviceNames(path.c_str(), reason, sizeof reason);
    return {r, reason};
  }
  static std::string device(int index) {
    char name[256] = "";
    WComGetDeviceName(index, name, sizeof name);
    return name;
  }
  fs::path ini_;
  std::array<std::string, KRX_PORT_COUNT> default_;
};

using namespace std::string_literals;

TEST_F(DeviceConfigTest, TheFirstDevicesSectionNamesThePortsAsTheIniObjectReadsIt) {
  WComSetDeviceName(7, "/dev/ttyUSB7");  // named before: the file does not name COM8
  write("COM1 = before any section\r\n"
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
        "COM4\r\n"
        "[Devices]\r\n"
        "COM3 = a second section\r\n");
  EXPECT_EQ(load(ini_.string()), (std::pair<int, std::string>{1, ""}));
  EXPECT_EQ(device(0), "/dev/serial/by-id/usb-A_B-if00");
  EXPECT_EQ(device(1), "sim:,power=off ; kept as it stands");
  EXPECT_EQ(device(2), default_[2]) << "a later section of the name is not read";
  EXPECT_EQ(device(3), default_[3]);
  EXPECT_EQ(device(4), "/dev/ttyUSB1");
  EXPECT_EQ(device(5), "'/dev/ttyUSB2\"") << "quotes that do not match stay";
  EXPECT_EQ(device(7), "/dev/ttyUSB7");
  EXPECT_EQ(device(9), "rfc2217://[::1]:4001");
}

// The file of the report that found krx and the application at odds: the second
// Devices section names nothing, for either.
TEST_F(DeviceConfigTest, ASecondDevicesSectionNamesNothing) {
  write("[Devices]\nCOM2 = sim:\n\n[Devices]\nCOM1 = sim:,power=service\n");
  EXPECT_EQ(load(ini_.string()).first, 1);
  EXPECT_EQ(device(0), default_[0]);
  EXPECT_EQ(device(1), "sim:");
}

TEST_F(DeviceConfigTest, TheEnvironmentStillWins) {
  write("[Devices]\nCOM3 = sim:fromini\n");
  ::setenv("KRX_COM3", "sim:fromenv", 1);
  EXPECT_EQ(load(ini_.string()).first, 1);
  EXPECT_EQ(device(2), "sim:fromenv");
  ::unsetenv("KRX_COM3");
  EXPECT_EQ(device(2), "sim:fromini");
}

// A file that cannot be read names no device at all, and says why: also one whose
// value is followed by a NUL byte, which the INI object refuses whole.
TEST_F(DeviceConfigTest, AFileThatCannotBeReadNamesNothingAndSaysWhy) {
  struct Case {
    std::string text;
    const char* why;
  };
  const Case cases[] = {
      {"[Devices]\nCOM1 = sim:\0\nCOM2 = sim:\n"s, "File holds a NUL byte"},
      {"[Devices]\nCOM1 = " + std::string(5000, 'x') + "\n", "Line 2 is longer than 4096 bytes"},
      {"[Devices]\nCOM1 = sim:\n" + std::string((1u << 20), ';'), "File too large"},
  };
  for (const Case& c : cases) {
    write(c.text);
    EXPECT_EQ(load(ini_.string()), (std::pair<int, std::string>{0, c.why}));
    EXPECT_EQ(device(0), default_[0]);
    EXPECT_EQ(device(1), default_[1]);
  }
  EXPECT_EQ(load(""), (std::pair<int, std::string>{0, "No file name"}));
#ifndef _WIN32
  EXPECT_EQ(load((ini_.string() + ".missing")), (std::pair<int, std::string>{0, "No such file or directory"}));
  EXPECT_EQ(load(fs::temp_directory_path().string()), (std::pair<int, std::string>{0, "Is a directory"}));
  const fs::path fifo = scratch_path("fifo");  // nobody writes it: refused, not waited on
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(load(fifo.string()), (std::pair<int, std::string>{0, "Is a FIFO, not a regular file"}));
  fs::remove(fifo);
#endif
  char cut[4] = "old";
  EXPECT_EQ(WComLoadDeviceNames("", cut, sizeof cut), 0);
  EXPECT_STREQ(cut, "No ");
  EXPECT_EQ(WComLoadDeviceNames(nullptr, cut, sizeof cut), 0);
  EXPECT_STREQ(cut, "");
}

}  // namespace
}  // namespace krx::test
