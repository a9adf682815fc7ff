// The window and the stop signals (a logout's SIGTERM, a closed terminal's SIGHUP),
// over the script backend against the virtual phone in virtual time: the signals are
// raised in this process, as the system would send them.
#ifndef _WIN32
#include <csignal>

#include "link/port_table.h"
#include "phonesim/phone_state.h"
#include "tests/app/app_fixture.h"

namespace krx::test {
namespace {

constexpr std::uint8_t kServicePing = 0x02, kOpPing = 0x14;
constexpr std::uint8_t kServicePower = 0x0E, kOpSwitchOff = 0x04;
constexpr int kForever = -1;

class WindowStopTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    write_ini("[Mobile]\nComPort = 1\n[Log]\nFile = runs.log\n");
  }
  // The status line's texts, in order.
  static std::vector<std::string> status_lines() {
    std::vector<std::string> out;
    for (const auto& r : rte::script::of_kind(rte::script::Kind::label))
      if (r.panel == app::kMainPanelNumber && r.control == app::kStatusLine) out.push_back(r.text);
    return out;
  }
};

struct SignalCase {
  int sig;
  const char* step;  // the step at whose start the signal comes
  std::size_t pings;  // ping requests the phone received
};

// During a run a stop signal ends it as batch mode ends it: the phone is switched off
// where the run had reached it, the port closed and the run-log line written; the
// status line says "Run interrupted" and no popup waits for anyone. Then the window
// ends with 128 + the signal.
TEST_F(WindowStopTest, ASignalDuringARunEndsItCleanlyThenTheProgram) {
  const SignalCase cases[] = {
      {SIGTERM, "waiting 1.0 s", 0},
      {SIGHUP, "ping 3 of 20", 9},  // the third call ends, no fourth
      {SIGINT, "ping 2 of 20", 6},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.sig);
    phonesim::reset_bench();
    std::filesystem::remove("runs.log");
    phone().state().unanswered.ignore(kServicePing, kOpPing, kForever);
    rte::script::reset();
    rte::script::on_progress([&](const std::string& step) {
      if (step == c.step) std::raise(c.sig);
    });
    rte::script::click(app::kMainPanelNumber, app::kStartButton);
    rte::script::click(app::kMainPanelNumber, app::kStartButton);  // never taken
    EXPECT_EQ(run(), 128 + c.sig);
    EXPECT_TRUE(popups().empty()) << popups().front().text;
    ASSERT_FALSE(status_lines().empty());
    EXPECT_EQ(status_lines().back(), "result: failure: Run interrupted");
    EXPECT_EQ(requests(kServicePing, kOpPing).size(), c.pings);
    EXPECT_EQ(requests(kServicePower, kOpSwitchOff).size(), 1u);
    EXPECT_EQ(phone().power(), phonesim::Power::off);
    EXPECT_EQ(link::ghDevice[0], 0u) << "the port is closed";
    const std::string log = file_text("runs.log");
    EXPECT_NE(log.find(" outcome=failure popups=\"Run interrupted\" result=interrupted "), std::string::npos)
        << log;
    EXPECT_TRUE(log.ends_with(" reason=\"Run interrupted\"\n")) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_EQ(rte::script::pending(), 1u) << "the second start was not run";
  }
}

// At rest a stop signal ends the program at once, by the signal, as it ends any
// program; so does a second signal during a run.
TEST_F(WindowStopTest, AtRestOrTwiceTheSignalEndsTheProgramAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rte::script::call([] { std::raise(SIGTERM); });
        rte::script::click(app::kMainPanelNumber, app::kStartButton);
        run();
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EXIT(
      {
        rte::script::on_progress([](const std::string& step) {
          if (step == "waiting 1.0 s") std::raise(SIGHUP);
          if (step == "cleaning up: phone off, port closed") std::raise(SIGHUP);
        });
        rte::script::click(app::kMainPanelNumber, app::kStartButton);
        run();
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGHUP), "");
  // After the program, the signals do what they did before it.
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace krx::test
#endif
