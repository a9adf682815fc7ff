// Files in a folder whose name is not ASCII, named by UTF-8 paths: the configuration
// file the port dialog stores, the panel file, the trace file, the run log and the
// INI file. On Windows these reach the wide-character calls; the narrow ones would
// read the UTF-8 bytes in the ANSI code page and find no such folder.
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "app/run_log.h"
#include "app/user_config.h"
#include "platform/ini/ini.h"
#include "platform/utf8/utf8.h"
#include "tests/app/app_fixture.h"

namespace krx::test {
namespace {

namespace fs = std::filesystem;

// "Jürgen Ω" in UTF-8: a Latin letter of the ANSI code page and one outside it.
constexpr const char* kFolderName = "J\xC3\xBCrgen \xCE\xA9";

class NonAsciiFolderTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    folder_ = utf8::from_path(fs::current_path() / utf8::to_path(kFolderName));
    fs::create_directory(utf8::to_path(folder_));
  }

  std::string in_folder(const char* name) const {
    return utf8::from_path(utf8::to_path(folder_) / name);
  }
  // What the file of a UTF-8 path holds, byte for byte.
  static std::string content(const std::string& path) {
    return file_text(utf8::to_path(path), std::ios::binary);
  }

  std::string folder_;
};

TEST_F(NonAsciiFolderTest, PortDialogStoresThePortInTheWorkingFolder) {
  fs::current_path(utf8::to_path(folder_));
  write_ini("[Mobile]\nComPort = 0\n");
  start_main_panel();
  rte::script::click(2, app::kPortButtons[0]);
  rte::script::click(2, app::kOkButton);
  EXPECT_EQ(app::serialconfig(app::kNormalCall), app::kDialogEnded);
  EXPECT_EQ(read_ini(), "[Mobile]\nComPort = 1\n");
  EXPECT_TRUE(popups().empty()) << popups().front().text;
}

// The user's own folder under one whose name is not ASCII (on Windows %APPDATA% of
// a user named so): the first start makes it and gives it the template.
TEST_F(NonAsciiFolderTest, UserConfigFolderIsMadeThere) {
#ifdef _WIN32
  const wchar_t* base = L"APPDATA";
  const std::wstring old = _wgetenv(base) != nullptr ? _wgetenv(base) : L"";
  ASSERT_EQ(_wputenv_s(base, utf8::to_wide(folder_).c_str()), 0);
#else
  const char* base = "XDG_CONFIG_HOME";
  const std::string old = std::getenv(base) != nullptr ? std::getenv(base) : "";
  ASSERT_EQ(::setenv(base, folder_.c_str(), 1), 0);
#endif
  run({"--user-config", "--batch"});  // no port chosen yet: ends after the popup
#ifdef _WIN32
  _wputenv_s(base, old.c_str());
#else
  if (old.empty()) ::unsetenv(base);
  else ::setenv(base, old.c_str(), 1);
#endif
  const std::string made = utf8::from_path(utf8::to_path(folder_) / "krx" / "default.ini");
  EXPECT_FALSE(content(made).empty());
  EXPECT_EQ(content(made), content(utf8::from_path(app::config_template_path())));
}

TEST_F(NonAsciiFolderTest, FilesNamedThereOpen) {
  // The panel file, copied there.
  ASSERT_EQ(rte::start(&rte::kScriptBackend, 0, nullptr, app::callback_table()), rte::kRteOk);
  const std::string panel = in_folder("test.uir");
  fs::copy_file(utf8::to_path(app::panel_file_path()), utf8::to_path(panel));
  EXPECT_GT(rte::load_panel(panel.c_str(), app::kMainPanelNumber), 0) << rte::last_load_error();

  // A trace of a ping on the virtual phone.
  const std::string trace = in_folder("trace.txt");
  PortHandle h = WComOpen(0, 57600);
  ASSERT_NE(h, KRX_INVALID_HANDLE);
  EXPECT_EQ(WComStartDebugging(h, trace.c_str()), 1);
  EXPECT_EQ(WPing(h), 1);
  WComClose(h);
  EXPECT_FALSE(content(trace).empty());

  // A run-log record.
  const std::string log = in_folder("run.log");
  std::string error;
  EXPECT_TRUE(app::append_run_log(log, "a record", &error)) << error;
#ifdef _WIN32
  EXPECT_EQ(content(log), "a record\r\n");
#else
  EXPECT_EQ(content(log), "a record\n");
#endif

  // An INI file written and read back.
  const std::string ini_path = in_folder("station.ini");
  ini::IniText ini = ini::Ini_New(0);
  ASSERT_EQ(ini::Ini_PutString(ini, "Devices", "COM1", in_folder("tty").c_str()), ini::kIniOk);
  EXPECT_EQ(ini::Ini_WriteToFile(ini, ini_path.c_str()), ini::kIniOk);
  ini::Ini_Dispose(ini);
  ini = ini::Ini_New(0);
  EXPECT_EQ(ini::Ini_ReadFromFile(ini, ini_path.c_str()), ini::kIniOk);
  char device[512] = {};
  EXPECT_EQ(ini::Ini_GetString(ini, "Devices", "COM1", device, sizeof device), 1);
  EXPECT_EQ(std::string(device), in_folder("tty"));
  ini::Ini_Dispose(ini);
}

// Text that is not UTF-8 names no file: it is never read as another name, such as
// the one with U+FFFD where the broken byte was. On Windows such bytes are read in
// the ANSI code page, as the narrow calls read them: in Windows-1252, 0xFF is y with
// diaeresis and "J\xC3" is J and A with tilde, never a replacement character.
TEST_F(NonAsciiFolderTest, NameThatIsNotUtf8OpensNothing) {
  std::ofstream(utf8::to_path(in_folder("\xEF\xBF\xBD.ini"))) << "[Mobile]\nComPort = 3\n";
  const std::string broken = in_folder("\xFF.ini");
  ini::IniText ini = ini::Ini_New(0);
  EXPECT_NE(ini::Ini_ReadFromFile(ini, broken.c_str()), ini::kIniOk);
  ini::Ini_Dispose(ini);
#ifdef _WIN32
  if (::GetACP() == 1252) {
    EXPECT_EQ(utf8::to_wide("\xFF"), L"\u00FF");
    EXPECT_EQ(utf8::to_wide("J\xC3"), L"J\u00C3");  // cut off inside a UTF-8 character
  }
  EXPECT_EQ(utf8::to_wide("\xFF").find(L'\uFFFD'), std::wstring::npos);
  EXPECT_EQ(utf8::to_wide("J\xC3").find(L'\uFFFD'), std::wstring::npos);
  EXPECT_EQ(utf8::to_wide(kFolderName), L"J\u00FCrgen \u03A9");
  EXPECT_EQ(utf8::from_wide(L"J\u00FCrgen \u03A9"), kFolderName);
#endif
}

}  // namespace
}  // namespace krx::test
