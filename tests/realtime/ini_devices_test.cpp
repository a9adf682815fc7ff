// krx --ini and contrast-adjust --ini read one configuration file alike: both read
// section Devices with the library's one reader (WComLoadDeviceNames), so a file
// gives the same device in both, and a file neither can read opens nothing in
// either. Both programs run as processes, over the shared library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace krx::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr int kRunBoundMs = 30000;  // a run takes about 1 s here

class IniDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_path("ini-devices");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ini_ = dir_ / "station.ini";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& text) { std::ofstream(ini_, std::ios::binary) << text; }
  // The programs see no KRX_COM<n>: the file alone names the devices.
  ProgramRun run(std::vector<std::string> argv) {
    ProgramSetting setting{dir_.string(), {}};
    for (int n = 1; n <= 10; ++n) setting.env.push_back({"KRX_COM" + std::to_string(n), ""});
    return run_program(std::move(argv), kRunBoundMs, setting);
  }
  ProgramRun krx(std::vector<std::string> args) {
    args.insert(args.begin(), {KRX_TOOL_BIN, "--ini", ini_.string()});
    return run(std::move(args));
  }
  ProgramRun contrast_adjust(int port) {
    return run({KRX_CONTRAST_ADJUST_BIN, "--batch", "--ini", ini_.string(), "--port", std::to_string(port)});
  }

  fs::path dir_, ini_;
};

// The file that found the two programs at odds: a second Devices section. Only the
// first counts, for both: COM2 is the phone in both, and COM1 is the device of
// the first section in both (the second's names no device).
TEST_F(IniDevicesTest, ASecondDevicesSectionCountsForNeither) {
  write("[Devices]\nCOM2 = sim:\n\n[Devices]\nCOM1 = sim:,power=service\n");
  const ProgramRun ping = krx({"--port", "2", "--json", "ping"});
  EXPECT_EQ(ping.exit_code, 0) << ping.err;
  EXPECT_EQ(nlohmann::json::parse(ping.out)["device"], "sim:");
  const ProgramRun adjusted = contrast_adjust(2);
  EXPECT_EQ(adjusted.exit_code, 0) << adjusted.err;
  EXPECT_EQ(adjusted.last_out_line(), "result: success");

  write("[Devices]\nCOM1 = /nonexistent/ttyA\n\n[Devices]\nCOM1 = sim:,power=service\n");
  const std::string line = "COM1 (/nonexistent/ttyA) did not open: no such device\n";
  const ProgramRun tool = krx({"ping"});
  EXPECT_EQ(tool.exit_code, 1);
  EXPECT_NE(tool.err.find("krx: " + line), std::string::npos) << tool.err;
  const ProgramRun app = contrast_adjust(1);
  EXPECT_EQ(app.exit_code, 1);
  EXPECT_NE(app.err.find("... " + line), std::string::npos) << app.err;
}

// A NUL byte after a value: the INI reader refuses the whole file, and so both
// programs refuse it, saying why, before they open any port.
TEST_F(IniDevicesTest, AFileWithANulByteOpensNothingInEither) {
  write("[Mobile]\nComPort = 1\n[Devices]\nCOM1 = sim:\0\n"s);
  const ProgramRun tool = krx({"ping"});
  EXPECT_EQ(tool.exit_code, 2);
  EXPECT_EQ(tool.err.rfind("krx: --ini " + ini_.string() + ": File holds a NUL byte\n", 0), 0u) << tool.err;
  const ProgramRun app = contrast_adjust(1);
  EXPECT_EQ(app.exit_code, 1);
  EXPECT_NE(app.err.find("Error: Can't read Devices in INI-File " + ini_.string() + ": File holds a NUL byte\n"),
            std::string::npos)
      << app.err;
  EXPECT_EQ(app.err.find("opening COM1"), std::string::npos) << app.err;
  EXPECT_EQ(app.out, "") << "it ends before a run, as for a port it cannot read";
  const ProgramRun station =
      run({KRX_CONTRAST_ADJUST_BIN, "--batch", "--ini", ini_.string(), "--ports", "1,2"});
  EXPECT_EQ(station.exit_code, 1);
  EXPECT_NE(station.err.find("Error: Can't read Devices in INI-File " + ini_.string() +
                             ": File holds a NUL byte\n"),
            std::string::npos)
      << station.err;
  EXPECT_EQ(station.err.find("opening COM"), std::string::npos) << station.err;
  EXPECT_EQ(station.out, "result: failure\n");
}

}  // namespace
}  // namespace krx::test
