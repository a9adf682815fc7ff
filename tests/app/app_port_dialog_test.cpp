// The port dialog, called directly and from the main panel, over the script backend.
#include <sys/stat.h>

#include "tests/support/test_socket.h"  // winsock2.h before windows.h
#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "tests/app/app_fixture.h"
#ifndef _WIN32
#include "tests/support/file_faults.h"
#endif
#include "tests/support/not_regular_files.h"

namespace krx::test {
namespace {

using rte::script::Kind;

constexpr int kProbeButton = 14;
constexpr int kConfigureButton = 6;
int button(int port) { return app::kPortButtons[port - 1]; }

TEST_F(AppTest, RadioRuleKeepsExactlyOneButtonOn) {
  write_ini("[Mobile]\nComPort = 4\n");
  start_main_panel();
  std::vector<std::vector<int>> seen;  // ports on after each step
  auto ports_on = [&] {
    std::vector<int> on;
    for (int port = 1; port <= 10; ++port)
      if (dialog_value(button(port)) == 1) on.push_back(port);
    seen.push_back(on);
  };
  rte::script::call(ports_on);
  rte::script::click(2, button(4));   // the button that is on stays on
  rte::script::call(ports_on);
  rte::script::click(2, button(10));  // another one switches it off
  rte::script::call(ports_on);
  rte::script::click(2, app::kCancelButton);
  EXPECT_EQ(app::serialconfig(app::kNormalCall), app::kDialogEnded);
  EXPECT_EQ(seen, (std::vector<std::vector<int>>{{4}, {4}, {10}}));
  EXPECT_EQ(read_ini(), "[Mobile]\nComPort = 4\n");  // Cancel changes nothing
}

// The dialog marks the configured port, read as start-up reads it; a number that
// names no port marks none.
TEST_F(AppTest, DialogMarksTheConfiguredPortOnly) {
  const std::pair<const char*, int> cases[] = {
      {"4", 4}, {"\"4\"", 4}, {"'10'", 10}, {"11", 0}, {"-3", 0}, {"99999", 0}, {"0", 0},
  };
  for (const auto& [value, marked] : cases) {
    SCOPED_TRACE(value);
    write_ini(std::string("[Mobile]\nComPort = ") + value + "\n");
    rte::script::reset();
    start_main_panel();
    std::vector<int> on;
    rte::script::call([&] {
      for (int port = 1; port <= 10; ++port)
        if (dialog_value(button(port)) == 1) on.push_back(port);
    });
    rte::script::click(2, app::kCancelButton);
    EXPECT_EQ(app::serialconfig(app::kNormalCall), app::kDialogEnded);
    EXPECT_EQ(on, marked == 0 ? std::vector<int>{} : std::vector<int>{marked});
    rte::stop();
  }
}

TEST_F(AppTest, OkWithNoButtonOrTwoButtonsOnKeepsTheDialogOpen) {
  write_ini("[Mobile]\nComPort = 0\n");
  start_main_panel();
  rte::script::click(2, app::kOkButton);
  rte::script::call([] {
    int dialog = rte::displayed_handle_of(app::kConfigPanelNumber);
    rte::set_value(dialog, button(1), 1);
    rte::set_value(dialog, button(2), 1);
  });
  rte::script::click(2, app::kOkButton);
  rte::script::click(2, app::kCancelButton);
  EXPECT_EQ(app::serialconfig(app::kNormalCall), app::kDialogEnded);
  auto shown = popups();
  ASSERT_EQ(shown.size(), 2u);
  for (const auto& p : shown) {
    EXPECT_EQ(p.title, "Error");
    EXPECT_EQ(p.text, "Error in reading checkbox (1 is ok)");
  }
}

// The popup is the one the dialog always gave; why the port did not open stands where
// the dialog says why ports are greyed, and on the port's button (its tooltip).
TEST_F(AppTest, OkWithAPortThatCannotBeOpenedKeepsTheDialogOpen) {
  write_ini("[Mobile]\nComPort = 0\n");
  start_main_panel();
  rte::script::click(2, button(5));  // KRX_COM5 is a path that does not exist
  rte::script::click(2, app::kOkButton);
  rte::script::click(2, app::kCancelButton);
  EXPECT_EQ(app::serialconfig(app::kNormalCall), app::kDialogEnded);
  auto shown = popups();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Chosen ComPort not available!");
  EXPECT_EQ(rte::script::last_value(1, app::kComPortControl, 0), 0);
  const auto reasons = records_of(Kind::label, std::vector<int>{app::kProbeReasons});
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_EQ(reasons[0].text, "COM5 (/nonexistent/tty) did not open: no such device");
  const auto tips = records_of(Kind::tooltip, std::vector<int>{button(5)});
  ASSERT_EQ(tips.size(), 1u);
  EXPECT_EQ(tips[0].text, "no such device");
}

TEST_F(AppTest, OkWithAnAvailablePortWritesTheFileAndControl2) {
  write_ini("; bench 2\n[Mobile]\nComPort = 0\n\n[Devices]\nCOM2 = sim:second\nCOM9 = /dev/ttyUSB1\n");
  ::chmod("default.ini", 0444);
  start_main_panel();
  rte::script::click(2, button(2));
  rte::script::click(2, app::kOkButton);
  EXPECT_EQ(app::serialconfig(app::kNormalCall), app::kDialogEnded);
  EXPECT_TRUE(popups().empty());
  EXPECT_EQ(rte::script::last_value(1, app::kComPortControl, 0), 2);
  EXPECT_EQ(read_ini(),
            "; bench 2\n[Mobile]\nComPort = 2\n\n[Devices]\nCOM2 = sim:second\nCOM9 = /dev/ttyUSB1\n");
  struct stat st {};
  ASSERT_EQ(::stat("default.ini", &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);  // no longer read-only
  EXPECT_EQ(rte::script::of_kind(Kind::discard).back().panel, app::kConfigPanelNumber);
}

#ifndef _WIN32
// OK saves the port where the folder of default.ini cannot be written (the file
// can), and through a symbolic link into the file it names.
TEST_F(AppTest, OkSavesInAFolderThatCannotBeWrittenAndThroughALink) {
  const std::string kept = "; bench 2\r\n[Mobile]\r\nComPort = 0\r\n\r\n[Devices]\r\nCOM9 = /dev/ttyUSB1\r\n";
  const std::string saved = "; bench 2\r\n[Mobile]\r\nComPort = 2\r\n\r\n[Devices]\r\nCOM9 = /dev/ttyUSB1\r\n";
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "folder");
    std::filesystem::remove_all(dir_ / "shared");
    std::filesystem::remove("default.ini");
    std::string real = "default.ini";
    if (link) {
      std::filesystem::create_directory(dir_ / "shared");
      real = "shared/bench.ini";
      std::filesystem::create_symlink(real, "default.ini");
    }
    std::ofstream(real, std::ios::binary) << kept;
    rte::script::reset();
    start_main_panel();
    rte::script::click(2, button(2));
    rte::script::click(2, app::kOkButton);
    int result = 0;
    {
      UnwritableFolder folder(dir_);
      if (!link && !folder.holds()) GTEST_SKIP() << "the folder stays writable here";
      result = app::serialconfig(app::kNormalCall);
    }
    EXPECT_EQ(result, app::kDialogEnded);
    EXPECT_TRUE(popups().empty());
    EXPECT_EQ(file_text(real, std::ios::binary), saved);
    EXPECT_EQ(std::filesystem::is_symlink("default.ini"), link);
    rte::stop();
  }
}
#endif

// A port that cannot be saved: the operator is told why, the file keeps what it held,
// the error text says which step failed, and the port holds for this program run.
TEST_F(AppTest, OkThatCannotSaveSaysWhyAndKeepsTheFile) {
  const std::string kept = "; bench 2\n[Mobile]\nComPort = 3\n\n[Devices]\nCOM1 = sim:\n";
  write_ini(kept);
  set_device(10, "sim:");
  start_main_panel();
  std::string path = (std::filesystem::current_path() / "default.ini").string();
  rte::script::click(2, button(10));
#ifdef _WIN32
  // Another program holds the file open for reading and lets no one write it.
  HANDLE reader = INVALID_HANDLE_VALUE;
  rte::script::call([&] {
    reader = ::CreateFileA("default.ini", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  });
  const char* reason = "Is locked by another writer";
  rte::script::click(2, app::kOkButton);
  const int result = app::serialconfig(app::kNormalCall);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ::CloseHandle(reader);
#else
  // The disk is full: "ComPort = 10" is one byte too many.
  const char* reason = "File too large";
  rte::script::click(2, app::kOkButton);
  int result = 0;
  {
    FileSizeLimit full(kept.size());
    result = app::serialconfig(app::kNormalCall);
  }
#endif
  EXPECT_EQ(result, app::kDialogFailed);
  auto shown = popups();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Error");
  EXPECT_EQ(shown[0].text, "Chosen ComPort not saved in " + path + ": " + reason +
                               ". COM10 is used until the program ends.");
  EXPECT_STREQ(app::cErrorText, "ERROR: Ini_WriteToFile File Error");
  EXPECT_EQ(read_ini(), kept);
  EXPECT_EQ(rte::script::last_value(1, app::kComPortControl, 0), 10);
  EXPECT_EQ(rte::script::of_kind(Kind::discard).back().panel, app::kConfigPanelNumber);
}

TEST_F(AppTest, FirstCallIgnoresTheDimmedCancel) {
  write_ini("[Mobile]\nComPort = 0\n");
  start_main_panel();
  rte::script::click(2, app::kCancelButton);
  rte::script::click(2, button(1));
  rte::script::click(2, app::kOkButton);
  EXPECT_EQ(app::serialconfig(app::kFirstCall), app::kDialogEnded);
  EXPECT_EQ(read_ini(), "[Mobile]\nComPort = 1\n");
}

// The window's close button: Cancel where Cancel is enabled (the file and control 2
// unchanged, the main panel goes on); in the first call, where it is not, the end
// of the program, with nothing written and the main panel never shown.
TEST_F(AppTest, ClosingTheDialogCancelsOrEndsTheFirstCall) {
  write_ini("[Mobile]\nComPort = 3\n");
  rte::script::click(1, kConfigureButton);
  rte::script::click(2, button(1));
  rte::script::close(2);
  rte::script::call([] { EXPECT_EQ(rte::displayed_handle_of(app::kConfigPanelNumber), 0); });
  rte::script::click(1, 5);  // Quit: the main panel still takes input
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(rte::script::pending(), 0u);
  EXPECT_EQ(rte::script::last_value(1, app::kComPortControl, 0), 3);
  EXPECT_EQ(read_ini(), "[Mobile]\nComPort = 3\n");

  write_ini("[Mobile]\nComPort = 0\n");
  rte::script::reset();
  rte::script::click(2, button(1));
  rte::script::close(2);
  rte::script::click(1, app::kStartButton);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(rte::script::pending(), 1u);  // the program ended with the dialog
  EXPECT_FALSE(was_displayed(app::kMainPanelNumber));
  EXPECT_EQ(read_ini(), "[Mobile]\nComPort = 0\n");
}

TEST_F(AppTest, ProbeDimsExactlyTheUnavailablePorts) {
  for (int port = 1; port <= 10; ++port) set_device(port, port % 3 == 0 ? kNoDevice : "sim:");
  write_ini("[Mobile]\nComPort = 1\n");
  start_main_panel();
  rte::script::click(2, kProbeButton);
  rte::script::click(2, kProbeButton);  // the second probe dims the same ones again
  rte::script::click(2, app::kCancelButton);
  EXPECT_EQ(app::serialconfig(app::kNormalCall), app::kDialogEnded);
  std::vector<int> dimmed;
  for (const auto& r : rte::script::of_kind(Kind::dimmed)) dimmed.push_back(r.control);
  std::vector<int> expected{button(3), button(6), button(9)};
  expected.insert(expected.end(), expected.begin(), expected.end());
  EXPECT_EQ(dimmed, expected);
  const auto reasons = records_of(Kind::label, std::vector<int>{app::kProbeReasons});
  ASSERT_EQ(reasons.size(), 2u);
  for (const auto& r : reasons) EXPECT_EQ(r.text, "COM3, COM6, COM9: no such device");
  // Each greyed port's button says why, as its tooltip; the others have none.
  for (int port = 1; port <= 10; ++port) {
    SCOPED_TRACE(port);
    const auto tips = records_of(Kind::tooltip, std::vector<int>{button(port)});
    ASSERT_EQ(tips.size(), 2u);
    for (const auto& t : tips) EXPECT_EQ(t.text, port % 3 == 0 ? "no such device" : "");
  }
}

// Ten ports behind a server that does not answer: the probe ends within its bound of
// about a second (each trial alone would wait out its connect bound of 3 s), all ten
// dimmed; its button says that it is trying meanwhile. On Linux the trials run side
// by side, and those still waiting at the bound are ended; on Windows they run one
// after the other, each within what is left of the bound: the first one waits for
// it, and says so, and the others are not tried.
TEST_F(AppTest, ProbeOfTenUnansweringPortsEndsWithinItsBound) {
  sock::SilentServer server;
  ASSERT_NE(server.port(), 0);
  const std::string device = "rfc2217://127.0.0.1:" + std::to_string(server.port());
  for (int port = 1; port <= 10; ++port) set_device(port, device.c_str());
  write_ini("[Mobile]\nComPort = 1\n");
  start_main_panel();
  rte::script::click(2, kProbeButton);
  rte::script::click(2, app::kCancelButton);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(app::serialconfig(app::kNormalCall), app::kDialogEnded);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
  EXPECT_EQ(rte::script::of_kind(Kind::dimmed).size(), 10u);
  std::vector<std::string> probe_labels;
  for (const auto& r : rte::script::of_kind(Kind::label))
    if (r.control == kProbeButton) probe_labels.push_back(r.text);
  EXPECT_EQ(probe_labels, (std::vector<std::string>{"Trying COM1 to COM10 ...", "Grey out unavailable ports"}));
  const auto reasons = records_of(Kind::label, std::vector<int>{app::kProbeReasons});
  ASSERT_EQ(reasons.size(), 1u);
#ifdef _WIN32
  EXPECT_EQ(reasons[0].text,
            "COM1: server cannot be reached (no answer within 1000 ms)\n"
            "COM2 to COM10: no answer within a second");
#else
  EXPECT_EQ(reasons[0].text, "COM1 to COM10: no answer within a second");
#endif
}

TEST_F(AppTest, DialogShowsEachPortsDevice) {
  set_device(3, "/dev/ttyUSB0");
  write_ini("[Mobile]\nComPort = 1\n");
  start_main_panel();
  rte::script::click(2, app::kCancelButton);
  app::serialconfig(app::kNormalCall);
  auto labels = records_of(Kind::label, app::kPortButtons);
  ASSERT_EQ(labels.size(), 10u);
  EXPECT_EQ(labels[0].control, button(1));
  EXPECT_EQ(labels[0].text, "COM1   sim:");
  EXPECT_EQ(labels[2].text, "COM3   /dev/ttyUSB0");
}

// A missing file, or one that is no regular file (never waited for), fails at once.
TEST_F(AppTest, MissingFileFailsBeforeTheDialogIsShown) {
  std::vector<std::string> paths{"default.ini"};
  for (const NotRegular& c : not_regular_files(dir_ / "odd")) paths.push_back(c.path);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    rte::script::reset();
    start_main_panel();
    app::gIniPath = path;
    EXPECT_EQ(app::serialconfig(app::kNormalCall), app::kDialogFailed);
    EXPECT_FALSE(was_displayed(app::kConfigPanelNumber));
    EXPECT_STREQ(app::cErrorText, "ERROR: Ini_ReadFromFile File Error");
    EXPECT_EQ(rte::script::of_kind(Kind::discard).size(), 1u);
    rte::stop();
  }
}

// The dialog is modal: clicks on the main panel while it is open reach neither
// the dialog (main-panel control 2 is not its OK) nor the main panel's callbacks.
TEST_F(AppTest, MainPanelTakesNoInputWhileTheDialogIsOpen) {
  write_ini("[Mobile]\nComPort = 3\n");
  rte::script::click(1, kConfigureButton);
  rte::script::click(1, app::kOkButton);
  rte::script::click(1, app::kStartButton);
  rte::script::click(1, 5);  // Quit
  rte::script::click(2, app::kCancelButton);
  rte::script::click(1, 5);
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(popups().empty());
  EXPECT_EQ(rte::script::pending(), 0u);
  EXPECT_EQ(read_ini(), "[Mobile]\nComPort = 3\n");
}

}  // namespace
}  // namespace krx::test
