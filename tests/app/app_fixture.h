// Application tests: virtual time and the virtual phones (SimTest), the script
// backend, a fresh working directory with its own default.ini, COM3..COM10
// pointed at devices the test names (a path that does not exist by default), and a
// machine without serial devices (a test makes a MachineTree for some).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/command_line.h"
#include "krx/krx.h"
#include "platform/rte/backend.h"
#include "platform/rte/script_backend.h"
#include "platform/serial/device_list.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/scratch.h"

namespace krx::test {

constexpr const char* kNoDevice = "/nonexistent/tty";

// The command line parsed as the program parses it; args without the program's name.
inline bool parse_args(std::vector<std::string> args, app::Options* o, std::string* error) {
  args.insert(args.begin(), "contrast-adjust");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return app::parse_command_line(static_cast<int>(argv.size()), argv.data(), o, error);
}

class AppTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    old_cwd_ = std::filesystem::current_path();
    dir_ = scratch_path("app");
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    for (int port = 3; port <= 10; ++port) set_device(port, kNoDevice);
    serial::set_machine_root(dir_ / "no-machine");
    rte::script::reset();
  }
  void TearDown() override {
    rte::stop();
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
    for (int port = 3; port <= 10; ++port) ::unsetenv(("KRX_COM" + std::to_string(port)).c_str());
    for (int index = 0; index < KRX_PORT_COUNT; ++index) WComSetDeviceName(index, nullptr);
    serial::set_machine_root("/");
    SimTest::TearDown();
  }

  static void set_device(int port, const char* device) {
    ::setenv(("KRX_COM" + std::to_string(port)).c_str(), device, 1);
  }
  static void write_ini(const std::string& text) { std::ofstream("default.ini") << text; }
  static std::string read_ini() { return file_text("default.ini"); }

  // The whole program over the script backend.
  static int run(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "contrast-adjust");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return app::contrast_adjust(static_cast<int>(argv.size()), argv.data(), &rte::kScriptBackend);
  }

  // The run-time started and the main panel loaded, as main leaves them before
  // the configured port is read: for calling the dialog directly.
  static void start_main_panel() {
    app::gIniPath = "default.ini";
    app::iComPort = 0;
    app::cErrorText[0] = '\0';
    ASSERT_EQ(rte::start(&rte::kScriptBackend, 0, nullptr, app::callback_table()), rte::kRteOk);
    app::panelHandle = rte::load_panel(app::panel_file_path().c_str(), app::kMainPanelNumber);
    ASSERT_GT(app::panelHandle, 0) << rte::last_load_error();
  }

  static std::vector<rte::script::Record> popups() {
    return rte::script::of_kind(rte::script::Kind::popup);
  }
  // The records of `kind` the application made for the controls `controls`, in order.
  static std::vector<rte::script::Record> records_of(rte::script::Kind kind, std::span<const int> controls) {
    std::vector<rte::script::Record> out;
    for (const auto& r : rte::script::of_kind(kind))
      if (std::find(controls.begin(), controls.end(), r.control) != controls.end()) out.push_back(r);
    return out;
  }
  static bool was_displayed(int panel) {
    for (const auto& r : rte::script::of_kind(rte::script::Kind::display))
      if (r.panel == panel) return true;
    return false;
  }
  // A value of the dialog now, read in a script step while it is open.
  static int dialog_value(int control) {
    int v = -1;
    rte::get_value(rte::displayed_handle_of(app::kConfigPanelNumber), control, &v);
    return v;
  }

  std::filesystem::path old_cwd_;
  std::filesystem::path dir_;
};

}  // namespace krx::test
