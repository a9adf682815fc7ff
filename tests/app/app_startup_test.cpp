// Start-up and the main panel's simple callbacks, over the script backend.
#include "tests/app/app_fixture.h"
#include "tests/support/not_regular_files.h"

namespace krx::test {
namespace {

using rte::script::Kind;

// The start-up's popup for a file that gives no port: its full path and why.
std::string cant_read(const std::string& path, const std::string& why) {
  return "Can't read ComPort in INI-File " + std::filesystem::absolute(path).lexically_normal().string() +
         ": " + why;
}

struct StartCase {
  const char* name;
  const char* file;  // nullptr: no file at all
  const char* popup_title;  // nullptr: no popup
  const char* popup_text;   // for "Error": why, after the file's full path
  int control2;  // the value start-up sets on control 2; 0: none set
  bool dialog;
  bool main_shown;
};

constexpr StartCase kStartCases[] = {
    {"port3", "[Mobile]\nComPort = 3\n", nullptr, nullptr, 3, false, true},
    {"port4abc", "[Mobile]\nComPort=4abc\n", nullptr, nullptr, 4, false, true},
    {"zero", "[Mobile]\nComPort = 0\n", "First Call", "Please select serial configuration first", 0, true, true},
    {"abc", "[Mobile]\nComPort = abc\n", "First Call", "Please select serial configuration first", 0, true, true},
    {"empty", "[Mobile]\nComPort =\n", "First Call", "Please select serial configuration first", 0, true, true},
    {"quoted", "[Mobile]\nComPort = \"3\"\n", nullptr, nullptr, 3, false, true},
    {"single_quoted", "[Mobile]\nComPort='7'\n", nullptr, nullptr, 7, false, true},
    {"port10", "[Mobile]\nComPort = 10\n", nullptr, nullptr, 10, false, true},
    // No port of the tool: no choice, as 0 is; never the range's end (COM10, COM1)
    // nor the low bits of the number (COM3, or 0).
    {"eleven", "[Mobile]\nComPort = 11\n", "First Call", "Please select serial configuration first", 0, true, true},
    {"99999", "[Mobile]\nComPort = 99999\n", "First Call", "Please select serial configuration first", 0, true, true},
    {"minus3", "[Mobile]\nComPort = -3\n", "First Call", "Please select serial configuration first", 0, true, true},
    {"beyond_int_high", "[Mobile]\nComPort = 4294967299\n", "First Call", "Please select serial configuration first", 0, true, true},
    {"beyond_int_zero", "[Mobile]\nComPort = 4294967296\n", "First Call", "Please select serial configuration first", 0, true, true},
    {"beyond_int_low", "[Mobile]\nComPort = -4294967294\n", "First Call", "Please select serial configuration first", 0, true, true},
    {"unmatched_quote", "[Mobile]\nComPort = \"3\n", "First Call", "Please select serial configuration first", 0, true, true},
    {"xx7", "[Mobile]\nComPort = xx7\n", "Error", "its ComPort is \"xx7\"", 0, false, false},
    {"xxx", "[Mobile]\nComPort = xxx\n", "Error", "its ComPort is \"xxx\"", 0, false, false},
    {"no_key", "[Mobile]\nPort = 3\n", "Error", "it has no item ComPort in section Mobile", 0, false, false},
    {"no_file", nullptr, "Error", "No such file or directory", 0, false, false},
    // What editors on Windows put before the first line; a note after a quoted value.
    {"byte_order_mark", "\xEF\xBB\xBF[Mobile]\r\nComPort = 3\r\n", nullptr, nullptr, 3, false, true},
    {"quoted_with_note", "[Mobile]\nComPort = \"5\" ; bench 2\n", nullptr, nullptr, 5, false, true},
};

TEST_F(AppTest, StartUpFollowsTheConfiguredPort) {
  for (const StartCase& c : kStartCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("default.ini");
    if (c.file != nullptr) write_ini(c.file);
    rte::script::reset();
    EXPECT_EQ(run(), 0);
    auto shown = popups();
    if (c.popup_title == nullptr) {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].title, c.popup_title);
      const bool error = std::string(c.popup_title) == "Error";
      EXPECT_EQ(shown[0].text, error ? cant_read("default.ini", c.popup_text) : c.popup_text);
      // The "Error" popup is an alert; the first call's is a piece of information.
      const auto kind = std::string(c.popup_title) == "Error" ? rte::PopupKind::alert
                                                               : rte::PopupKind::information;
      EXPECT_EQ(shown[0].value, static_cast<int>(kind));
    }
    EXPECT_EQ(rte::script::last_value(1, app::kComPortControl, 0), c.control2);
    EXPECT_EQ(was_displayed(app::kConfigPanelNumber), c.dialog);
    EXPECT_EQ(was_displayed(app::kMainPanelNumber), c.main_shown);
  }
}

// A configuration file that is no regular file takes the path of a missing one at
// once (a FIFO nobody writes would hold open() for ever), and the popup says why.
TEST_F(AppTest, UnreadableConfigurationEndsAtOnceWithItsReason) {
  std::vector<NotRegular> cases = not_regular_files(dir_);
  cases.push_back({"missing.ini", "No such file or directory"});
  for (const NotRegular& c : cases) {
    SCOPED_TRACE(c.path);
    rte::script::reset();
    EXPECT_EQ(run({"--ini", c.path}), 0);
    auto shown = popups();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, cant_read(c.path, c.reason));
    EXPECT_FALSE(was_displayed(app::kMainPanelNumber));
  }
}

struct BadFileCase {
  const char* name;
  std::string text;
  const char* why;
};

// A default.ini that cannot be read says why, with its full path, in the popup of
// the start-up (and so on stderr in batch mode): the operator of a menu start sees
// no stderr.
TEST_F(AppTest, StartUpFailuresShowTheReasonAndTheFullPath) {
  const BadFileCase cases[] = {
      {"NUL byte", std::string("[Mobile]\nComPort = 3\0\n", 22), "File holds a NUL byte"},
      {"50 MB", std::string("[Mobile]\nComPort = 3\n") + std::string(50u << 20, '\n'), "File too large"},
      {"4.2 MB of comments", "[Mobile]\nComPort = 3\n" + [] {
         std::string notes;
         while (notes.size() < 4'200'000) notes += "; a note on the station, line after line\n";
         return notes;
       }(), "File too large"},
      {"a long line", "[Mobile]\nComPort = 3\n; " + std::string(5000, '-') + "\n",
       "Line 3 is longer than 4096 bytes"},
      {"0 bytes", "", "it has no item ComPort in section Mobile"},
  };
  for (const BadFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream("default.ini", std::ios::binary | std::ios::trunc) << c.text;
    for (const bool batch : {false, true}) {
      rte::script::reset();
      EXPECT_EQ(run(batch ? std::vector<std::string>{"--batch"} : std::vector<std::string>{}), batch ? 1 : 0);
      auto shown = popups();
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].title, "Error");
      EXPECT_EQ(shown[0].text, cant_read("default.ini", c.why));
      EXPECT_FALSE(was_displayed(app::kMainPanelNumber));
    }
  }
}

TEST_F(AppTest, FirstCallDialogDimsCancel) {
  write_ini("[Mobile]\nComPort = 0\n");
  run();
  auto dims = rte::script::of_kind(Kind::dimmed);
  ASSERT_EQ(dims.size(), 1u);
  EXPECT_EQ(dims[0].panel, app::kConfigPanelNumber);
  EXPECT_EQ(dims[0].control, app::kCancelButton);
  EXPECT_EQ(dims[0].value, 1);
}

TEST_F(AppTest, TitleShowsTheVersion) {
  write_ini("[Mobile]\nComPort = 3\n");
  run();
  auto titles = rte::script::of_kind(Kind::title);
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0].text, "Contrast Adjust R7x V1.00 (KDF TR GA P L)");
}

// Quit and closing the window end the loop at once: the start button clicked
// after them is never taken.
TEST_F(AppTest, QuitAndCloseEndTheProgram) {
  for (bool by_close : {false, true}) {
    SCOPED_TRACE(by_close ? "close" : "quit");
    write_ini("[Mobile]\nComPort = 3\n");
    rte::script::reset();
    if (by_close) rte::script::close(app::kMainPanelNumber);
    else rte::script::click(app::kMainPanelNumber, 5);
    rte::script::click(app::kMainPanelNumber, app::kStartButton);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(rte::script::pending(), 1u);
    EXPECT_TRUE(popups().empty());
  }
}

TEST_F(AppTest, DevicesSectionNamesThePortsAndTheEnvironmentOverrides) {
  ::unsetenv("KRX_COM3");
  write_ini("[Mobile]\nComPort = 3\n[Devices]\nCOM3 = /dev/ttyUSB7\nCOM4 = sim:\n");
  set_device(4, "/dev/ttyACM0");
  run();
  char name[64];
  ASSERT_EQ(WComGetDeviceName(2, name, sizeof name), 1);
  EXPECT_STREQ(name, "/dev/ttyUSB7");
  ASSERT_EQ(WComGetDeviceName(3, name, sizeof name), 1);
  EXPECT_STREQ(name, "/dev/ttyACM0");
}

// With the port on the command line the file's port is not read, but its devices
// are: a file they cannot be read from ends the program before any port opens, in
// the window as in batch mode, so that no port runs on a device the file did not
// mean. A missing file names no device.
TEST_F(AppTest, DevicesThatCannotBeReadEndTheProgramBeforeAnyPortOpens) {
  for (const bool batch : {true, false}) {
    SCOPED_TRACE(batch ? "batch" : "window");
    std::ofstream(dir_ / "default.ini", std::ios::binary) << std::string("[Devices]\nCOM1 = sim:\0\n", 23);
    rte::script::reset();
    std::vector<std::string> args{"--port", "1"};
    if (batch) args.insert(args.begin(), "--batch");
    EXPECT_EQ(run(args), batch ? 1 : 0);
    const auto shown = popups();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Can't read Devices in INI-File default.ini: File holds a NUL byte");
    EXPECT_TRUE(phone().received_bytes().empty());
    EXPECT_FALSE(was_displayed(app::kMainPanelNumber));
  }
  std::filesystem::remove(dir_ / "default.ini");
  rte::script::reset();
  EXPECT_EQ(run({"--batch", "--port", "1"}), 0);
  EXPECT_TRUE(popups().empty());
}

struct ArgCase {
  std::vector<std::string> args;
  int exit_code;
};

TEST_F(AppTest, CommandLine) {
  write_ini("[Mobile]\nComPort = 0\n");
  const ArgCase cases[] = {
      {{"--port"}, 2},          {{"--port", "0"}, 2},     {{"--port", "11"}, 2},
      {{"--port", "-3"}, 2},    {{"--port", "99999"}, 2}, {{"--port", "4294967297"}, 2},
      {{"--port", "3x"}, 2},    {{"--contrast", "-1"}, 2}, {{"--contrast", "1001"}, 2},
      {{"--ini"}, 2},           {{"--bogus"}, 2},          {{"--help"}, 0},
      // The GNU form --name=value; a flag takes none, a value is never empty.
      {{"--port=11"}, 2},       {{"--port="}, 2},          {{"--ini="}, 2},
      {{"--batch=yes"}, 2},     {{"--help=1"}, 2},         {{"--bogus=1"}, 2},
      {{"--batch", "--port=1", "--contrast=300"}, 0},
      // Batch: no port anywhere is a failed start-up; COM1's virtual phone is adjusted.
      {{"--batch"}, 1},         {{"--batch", "--port", "1", "--contrast", "300"}, 0},
  };
  for (const ArgCase& c : cases) {
    rte::script::reset();
    EXPECT_EQ(run(c.args), c.exit_code) << ::testing::PrintToString(c.args);
  }
}

// A ComPort that names no port of the tool ends batch mode as no choice does: the
// phone on COM10 (or COM1) is never touched.
TEST_F(AppTest, BatchNeverRunsOnAnotherPortThanConfigured) {
  set_device(10, "sim:");
  for (const char* value : {"11", "99999", "-3"}) {
    SCOPED_TRACE(value);
    phonesim::reset_bench();
    write_ini(std::string("[Mobile]\nComPort = ") + value + "\n");
    rte::script::reset();
    EXPECT_EQ(run({"--batch"}), 1);
    auto shown = popups();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "First Call");
    EXPECT_TRUE(phone().received_bytes().empty());
  }
}

TEST_F(AppTest, BatchSetsPortAndContrastBeforeTheRun) {
  run({"--batch", "--port", "2", "--contrast", "300", "--ini", "missing.ini"});
  EXPECT_EQ(rte::script::last_value(1, app::kComPortControl, 0), 2);
  EXPECT_EQ(rte::script::last_value(1, app::kContrastControl, 0), 300);
  EXPECT_FALSE(was_displayed(app::kConfigPanelNumber));
}

// --port and --contrast set the fields at start, in the window as in batch mode;
// the port named there needs neither the file's port nor the first call's dialog.
TEST_F(AppTest, PortAndContrastOptionsSetTheFieldsAtStart) {
  for (bool batch : {true, false}) {
    SCOPED_TRACE(batch ? "batch" : "window");
    write_ini("[Mobile]\nComPort = 0\n");
    rte::script::reset();
    std::vector<std::string> args{"--port=3", "--contrast", "300"};
    if (batch) args.push_back("--batch");
    run(args);
    EXPECT_EQ(rte::script::last_value(1, app::kComPortControl, 0), 3);
    EXPECT_EQ(rte::script::last_value(1, app::kContrastControl, 0), 300);
    EXPECT_FALSE(was_displayed(app::kConfigPanelNumber));
    EXPECT_EQ(was_displayed(app::kMainPanelNumber), !batch);
    for (const auto& p : popups()) EXPECT_NE(p.title, "First Call");
  }
}

}  // namespace
}  // namespace krx::test
