// Text at the library's interface: paths and names are UTF-8; on Windows, bytes
// that are not valid UTF-8 are read in the ANSI code page, as a program of the
// narrow Win32 calls hands them over.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>

#include "krx/krx.h"
#include "tests/support/scratch.h"

namespace krx::test {
namespace {

namespace fs = std::filesystem;

// "Prüf 測試" and "konfig ä.ini" in UTF-8.
constexpr char kFolder[] = "Pr\xC3\xBC" "f \xE6\xB8\xAC\xE8\xA9\xA6";
constexpr char kIniName[] = "konfig \xC3\xA4.ini";

fs::path u8path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string u8string(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

class InterfaceTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KRX_COM1");
    WComSetDeviceName(0, nullptr);
    dir_ = scratch_path("text");
    fs::remove_all(dir_);
    fs::create_directories(dir_ / u8path(kFolder));
  }
  void TearDown() override {
    if (h_ != KRX_INVALID_HANDLE) WComClose(h_);
    WComSetDeviceName(0, nullptr);
    fs::remove_all(dir_);
  }
  // A port on the virtual phone whose trace goes to `path`: 1 when it started.
  int trace_to(const std::string& path) {
    WComSetDeviceName(0, "sim:");
    h_ = WComOpen(0, 57600);
    if (h_ == KRX_INVALID_HANDLE) return -1;
    return WComStartDebugging(h_, path.c_str());
  }
  fs::path dir_;
  PortHandle h_ = KRX_INVALID_HANDLE;
};

TEST_F(InterfaceTextTest, Utf8PathsNameTheirFilesWhateverTheirCharacters) {
  const fs::path ini = dir_ / u8path(kFolder) / u8path(kIniName);
  std::ofstream(ini, std::ios::binary) << "[Devices]\r\nCOM1 = sim:\r\n";
  char reason[128] = "old";
  ASSERT_EQ(WComLoadDeviceNames(u8string(ini).c_str(), reason, sizeof reason), 1) << reason;
  char name[64] = "";
  WComGetDeviceName(0, name, sizeof name);
  EXPECT_STREQ(name, "sim:");
  const fs::path trace = dir_ / u8path(kFolder) / "t.txt";
  ASSERT_EQ(trace_to(u8string(trace)), 1);
  EXPECT_EQ(WComSopDebugging(h_), 1);
  EXPECT_TRUE(fs::is_regular_file(trace));
}

#ifdef _WIN32
// The same folder's name in the ANSI code page, where it has the characters.
std::string ansi_of(const std::wstring& wide) {
  char bytes[MAX_PATH] = {};
  BOOL lossy = FALSE;
  const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, bytes,
                                      sizeof bytes, nullptr, &lossy);
  return n > 0 && !lossy ? bytes : "";
}

TEST_F(InterfaceTextTest, BytesThatAreNotUtf8AreReadInTheAnsiCodePage) {
  const fs::path folder = dir_ / L"Pr\u00FCf";
  fs::create_directories(folder);
  const std::string ansi_folder = ansi_of(folder.wstring());
  if (ansi_folder.empty() || ::GetACP() == CP_UTF8) GTEST_SKIP() << "the ANSI code page has no u-umlaut";
  // A C caller's CP1252 path: C:\...\Pr<0xFC>f\t.txt.
  ASSERT_EQ(trace_to(ansi_folder + "\\t.txt"), 1);
  EXPECT_EQ(WComSopDebugging(h_), 1);
  EXPECT_TRUE(fs::is_regular_file(folder / L"t.txt"));
  std::ofstream(folder / L"konfig.ini", std::ios::binary) << "[Devices]\r\nCOM2 = sim:two\r\n";
  char reason[128] = "old";
  EXPECT_EQ(WComLoadDeviceNames((ansi_folder + "\\konfig.ini").c_str(), reason, sizeof reason), 1) << reason;
  char name[64] = "";
  WComGetDeviceName(1, name, sizeof name);
  EXPECT_STREQ(name, "sim:two");
  WComSetDeviceName(1, nullptr);
}
#endif

}  // namespace
}  // namespace krx::test
