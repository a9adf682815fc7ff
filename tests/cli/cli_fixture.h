// Fixture for the krx tool's suites: the tool run in this process over krx.h, against
// the virtual phone in virtual time (COM1 is sim:, COM2 sim:second), its output kept.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/stop_signal.h"
#include "cli/tool.h"
#include "eestore/ee_channel.h"
#include "phonesim/phone_state.h"
#include "platform/clock/clock.h"
#include "tests/support/sim_fixture.h"

namespace krx::test {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

class CliTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    eestore::iLastEeError = 0;
    cli::note_stop_signal(0);
  }
  void TearDown() override {
    cli::note_stop_signal(0);
    SimTest::TearDown();
  }

  // Runs "krx ARGS..." as the program would, with the library's (virtual) clock.
  static ToolRun krx(std::vector<std::string> args) {
    std::ostringstream out;
    ToolRun r = krx_to(out, std::move(args));
    r.out = out.str();
    return r;
  }
  // The same with its results going to `out`, and with stderr a terminal or not.
  static ToolRun krx_to(std::ostream& out, std::vector<std::string> args, bool err_terminal = false) {
    args.insert(args.begin(), "krx");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream err;
    ToolRun r;
    const cli::Io io{out, err, clock::now, [](std::int64_t ns) { clock::sleep_for(ns); }, false, err_terminal};
    r.status = cli::run(static_cast<int>(argv.size()), argv.data(), io);
    r.err = err.str();
    return r;
  }

  phonesim::PhoneState& state() { return phone().state(); }
};

}  // namespace krx::test
