// The first start as the desktop's menu makes it (--user-config): the program works
// in the user's configuration folder and gives it the template default.ini, over
// the script backend.
#include <sys/stat.h>

#include <optional>

#include "app/user_config.h"
#include "tests/app/app_fixture.h"

namespace krx::test {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string template_text() { return file_text(app::config_template_path()); }

// The variable that names the folder the configuration folder lies in.
#ifdef _WIN32
constexpr const char* kConfigBase = "APPDATA";
#else
constexpr const char* kConfigBase = "XDG_CONFIG_HOME";
#endif

class FirstStartTest : public AppTest {
 protected:
  fs::path config() const { return dir_ / "config"; }
  fs::path config_file() const { return config() / "krx" / "default.ini"; }
};

// An empty configuration folder: the template arrives, the start-up finds no port
// chosen yet, the first call's dialog runs, and its OK writes the choice into the
// copy, keeping the template's notes.
TEST_F(FirstStartTest, FirstStartCopiesTheTemplateAndRunsTheFirstCall) {
  const std::string xdg_dir = config().string();
  ScopedEnv xdg(kConfigBase, xdg_dir.c_str());
  rte::script::click(2, app::kPortButtons[0]);
  rte::script::click(2, app::kOkButton);
  rte::script::click(1, 5);  // Quit
  EXPECT_EQ(run({"--user-config"}), 0);
  auto shown = popups();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "First Call");
  EXPECT_TRUE(was_displayed(app::kConfigPanelNumber));
  EXPECT_EQ(rte::script::last_value(1, app::kComPortControl, 0), 1);
  std::string expected = template_text();
  const std::size_t at = expected.find("ComPort = 0");
  ASSERT_NE(at, std::string::npos);
  expected.replace(at, 11, "ComPort = 1");
  EXPECT_EQ(file_text(config_file()), expected);
  EXPECT_FALSE(fs::exists(dir_ / "default.ini"));  // nothing in the working directory
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(config_file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
}

#ifndef _WIN32

// Where the folder lies: XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config.
TEST_F(FirstStartTest, TheFolderFollowsXdgConfigHomeElseHome) {
  struct Case {
    const char* xdg;  // nullptr: unset
    fs::path expected;
  };
  const std::string absolute = config().string();
  const Case cases[] = {
      {nullptr, dir_ / "home" / ".config" / "krx"},
      {"", dir_ / "home" / ".config" / "krx"},
      {"relative/config", dir_ / "home" / ".config" / "krx"},
      {absolute.c_str(), config() / "krx"},
  };
  const std::string home_dir = (dir_ / "home").string();
  ScopedEnv home("HOME", home_dir.c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg != nullptr ? c.xdg : "(unset)");
    fs::remove_all(dir_ / "home");
    fs::remove_all(config());
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    fs::path dir;
    ASSERT_TRUE(app::user_config_dir(&dir));
    EXPECT_EQ(dir, c.expected);
    rte::script::reset();
    run({"--user-config", "--batch"});  // no port chosen yet: ends after the popup
    EXPECT_EQ(file_text(c.expected / "default.ini"), template_text());
    EXPECT_FALSE(fs::exists(dir_ / "relative"));
  }
}

#endif  // _WIN32

// What is already there is never replaced or written through: a file of the
// user's keeps its port, a link (even one to nothing) is not followed.
TEST_F(FirstStartTest, AnExistingFileOrLinkIsLeftAlone) {
  const std::string xdg_dir = config().string();
  ScopedEnv xdg(kConfigBase, xdg_dir.c_str());
  fs::create_directories(config() / "krx");
  std::ofstream(config_file()) << "[Mobile]\nComPort = 3\n";
  EXPECT_EQ(run({"--user-config"}), 0);
  EXPECT_TRUE(popups().empty());
  EXPECT_EQ(rte::script::last_value(1, app::kComPortControl, 0), 3);
  EXPECT_EQ(file_text(config_file()), "[Mobile]\nComPort = 3\n");
#ifndef _WIN32
  fs::remove(config_file());
  fs::create_symlink(dir_ / "elsewhere.ini", config_file());
  rte::script::reset();
  EXPECT_EQ(run({"--user-config"}), 0);
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere.ini"));
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(popups()[0].text,
            "Can't read ComPort in INI-File " + config_file().string() + ": No such file or directory");
#endif
}

// A folder that cannot be made: the start-up's popup names the file it meant and why
// there is none, and the working directory's default.ini is not taken for the
// user's, not even with the port on the command line.
TEST_F(FirstStartTest, AFolderThatCannotBeMadeShowsWhyInThePopup) {
  std::ofstream(config()) << "a file where the folder should be\n";
  write_ini("[Mobile]\nComPort = 3\n");
  const std::string xdg_dir = config().string();
  ScopedEnv xdg(kConfigBase, xdg_dir.c_str());
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--user-config"},
                                               std::vector<std::string>{"--user-config", "--port", "1"}}) {
    SCOPED_TRACE(args.size());
    rte::script::reset();
    EXPECT_EQ(run(args), 0);
    ASSERT_EQ(popups().size(), 1u);
    const std::string folder = (config() / "krx").string();
#ifdef _WIN32
    const std::string why = "cannot make the folder " + folder + ": ";
    EXPECT_TRUE(popups()[0].text.starts_with("Can't read ComPort in INI-File " + config_file().string() +
                                             ": " + why))
        << popups()[0].text;
#else
    EXPECT_EQ(popups()[0].text, "Can't read ComPort in INI-File " + config_file().string() +
                                    ": cannot make the folder " + folder + ": Not a directory");
#endif
    EXPECT_FALSE(was_displayed(app::kMainPanelNumber));
  }
}

#ifndef _WIN32
// With neither XDG_CONFIG_HOME nor HOME there is no folder: the program does not
// start, and never from the working directory's default.ini instead.
TEST_F(FirstStartTest, NoFolderAtAllRefusesToStart) {
  write_ini("[Mobile]\nComPort = 3\n");
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "window");
    rte::script::reset();
    EXPECT_EQ(run(batch ? std::vector<std::string>{"--user-config", "--batch"} : std::vector<std::string>{"--user-config"}),
              batch ? 1 : 0);
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popups()[0].title, "Error");
    EXPECT_EQ(popups()[0].text,
              "Can't read ComPort in INI-File: neither XDG_CONFIG_HOME nor HOME names a folder");
    EXPECT_FALSE(was_displayed(app::kMainPanelNumber));
    EXPECT_EQ(rte::script::last_value(1, app::kComPortControl, 0), 0) << "the working folder's port";
  }
}
#endif

}  // namespace
}  // namespace krx::test
