// The adjustment run behind the start button, over the script backend, against
// the virtual phone on COM1 in virtual time.
#include <algorithm>
#include <array>
#include <functional>

#include "app/stop_request.h"
#include "link/port_table.h"
#include "phonesim/phone_state.h"
#include "phonesim/port_faults.h"
#include "tests/app/app_fixture.h"

namespace krx::test {
namespace {

using phonesim::Power;
using rte::script::Kind;

constexpr std::uint16_t kContrastBlock = 5007;
constexpr std::uint8_t kServicePing = 0x02, kOpPing = 0x14;
constexpr std::uint8_t kServiceDevice = 0x05, kOpIdent = 0x21, kOpContrast = 0x10, kOpMode = 0x3F;
constexpr std::uint8_t kServicePower = 0x0E, kOpSwitchOff = 0x04;
constexpr std::uint8_t kServiceEe = 0x14, kOpEefullReadData = 0x14;
constexpr int kForever = -1;

class RunTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // A phone of the adjustable type, in service mode, holding its contrast record.
    eefull().blocks[kContrastBlock].data = {0x00, 0x00};
    start_main_panel();
    rte::display_panel(app::panelHandle);
  }

  phonesim::PhoneState& state() { return phone().state(); }
  phonesim::EeStoreModel& eefull() { return state().ee.eefull(); }
  void ignore(std::uint8_t service, std::uint8_t opcode, int count) {
    state().unanswered.ignore(service, opcode, count);
  }

  // One press of the start button with COM `port` and contrast `contrast`;
  // `on_step` sees each progress step as the run reports it.
  static void press_start(int port = 1, int contrast = 128,
                          std::function<void(const std::string&)> on_step = nullptr) {
    rte::set_value(app::panelHandle, app::kComPortControl, port);
    rte::set_value(app::panelHandle, app::kContrastControl, contrast);
    rte::script::reset();
    rte::script::on_progress(std::move(on_step));
    rte::commit(app::panelHandle, app::kStartButton);
  }

  static int colour() {
    int c = 0;
    rte::get_panel_attr(app::panelHandle, rte::kAttrBackColour, &c);
    return c;
  }
  static std::vector<std::string> popup_texts() {
    std::vector<std::string> out;
    for (const auto& r : popups()) {
      EXPECT_EQ(r.title, "Error");
      out.push_back(r.text);
    }
    return out;
  }
  // Switch-off requests (0E 01 0F 04) on the line, also those a phone already off
  // did not take as a Frame.
  int switch_offs() {
    std::vector<std::uint8_t> line;
    for (const auto& b : phone().received_bytes()) line.push_back(b.value);
    const std::array<std::uint8_t, 4> request{kServicePower, 0x01, 0x0F, kOpSwitchOff};
    int n = 0;
    for (auto it = line.begin(); (it = std::search(it, line.end(), request.begin(), request.end())) != line.end(); ++it) ++n;
    return n;
  }
  static bool port_open() { return link::ghDevice[0] != 0; }
  static int lamp() { return rte::script::last_value(app::kMainPanelNumber, app::kBusyLamp, -1); }
};

// While it works the panel is grey and the lamp on, shown by a forced redraw.
TEST_F(RunTest, ShowsTheWorkingGreyAndTheLampFirst) {
  press_start();
  const auto& rec = rte::script::records();
  auto first_redraw = std::ranges::find(rec, Kind::redraw, &rte::script::Record::kind);
  ASSERT_NE(first_redraw, rec.end());
  EXPECT_EQ(first_redraw->value, app::kColourWorking);
  auto lamp_on = std::ranges::find_if(rec, [](const auto& r) {
    return r.kind == Kind::value && r.control == app::kBusyLamp && r.value == 1;
  });
  ASSERT_NE(lamp_on, rec.end());
  EXPECT_TRUE(std::any_of(lamp_on, rec.end(), [](const auto& r) {
    return r.kind == Kind::redraw && r.value == app::kColourWorking;
  })) << "the lamp is shown while the run works";
  EXPECT_EQ(rec.back().kind, Kind::redraw);
  EXPECT_EQ(rec.back().value, app::kColourSuccess);
}

// Contrast 300: its low 8 bits, 0x2C, are stored twice and applied.
TEST_F(RunTest, AdjustsTheContrastWithTheLowEightBits) {
  press_start(1, 300);
  EXPECT_TRUE(popup_texts().empty());
  EXPECT_EQ(colour(), app::kColourSuccess);
  EXPECT_EQ(lamp(), 0);
  EXPECT_EQ(eefull().blocks[kContrastBlock].data, (std::vector<std::uint8_t>{0x2C, 0x2C}));
  EXPECT_EQ(state().display.contrast, std::optional<std::uint8_t>{0x2C});
  EXPECT_EQ(switch_offs(), 1);
  EXPECT_EQ(phone().power(), Power::off);
  EXPECT_FALSE(port_open());
}

struct FailCase {
  const char* name;
  std::function<void(phonesim::PhoneState&)> arrange;
  int port;
  const char* popup;
  int switch_offs;  // switch-off requests the phone received
  bool port_closed;
};

// Every way a run fails: one popup, a red panel, the lamp off, the phone sent its
// switch-off and the port closed.
TEST_F(RunTest, EveryFailureCleansUpAndShowsRed) {
  using S = phonesim::PhoneState&;
  const FailCase cases[] = {
      {"port not openable", [](S) {}, 3, "Can't Open Com Port", 0, true},
      {"normal mode", [](S s) { s.power.mode_word = phonesim::kNormalModeWord; }, 1,
       "Mobile is in NormalMode, turn off !!!", 1, true},
      {"no ping answer", [](S s) { s.unanswered.ignore(kServicePing, kOpPing, kForever); }, 1,
       "Can't Switch Mobile Into Service Mode", 1, true},
      {"identification unreadable",
       [](S s) { s.unanswered.ignore(kServiceDevice, kOpIdent, kForever); }, 1,
       "Can't get Hardware Identification", 1, true},
      {"type not defined", [](S s) { s.ident.identification = 0x20; }, 1,
       "Mobile Type Switch not defined !!", 1, true},
      // The first switch-off is not confirmed; the clean-up sends a second one.
      {"switch-off unconfirmed",
       [](S s) { s.unanswered.ignore(kServicePower, kOpSwitchOff, kForever); }, 1,
       "Can't switch Mobile off", 2, true},
      // The port keeps its handle: the clean-up tries both once more.
      {"port not closable", [](S) { phonesim::port_faults().fail_close = true; }, 1,
       "Can't close COM-Port", 2, false},
      {"EEFULL write refused", [](S s) { s.ee.eefull().blocks.clear(); }, 1,
       "Can't write contrast to EEFULL: Data-Block doesnt exist", 1, true},
      {"EEFULL not initialised", [](S s) { s.ee.eefull().initialised = false; }, 1,
       "Can't write contrast to EEFULL: Eelite/Eefull not initialised", 1, true},
      // Acknowledged but not stored: the read-back catches it before the panel is green.
      {"EEFULL write lost", [](S s) { s.ee.faults.lose_in_place_writes = true; }, 1,
       "Contrast written to EEFULL, but the record read back differs: 0x00 0x00, not 0x80 0x80",
       1, true},
      // The write in place is answered, the read-back never.
      {"EEFULL read-back unanswered",
       [](S s) { s.unanswered.ignore(kServiceEe, kOpEefullReadData, kForever); }, 1,
       "Contrast written to EEFULL, but reading it back failed: Transmission-Error Mob -> PC", 1,
       true},
      {"contrast refused",
       [](S s) { s.unanswered.ignore(kServiceDevice, kOpContrast, kForever); }, 1,
       "Can't set display contrast", 1, true},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    phonesim::reset_bench();
    eefull().blocks[kContrastBlock].data = {0x00, 0x00};
    c.arrange(state());
    press_start(c.port);
    EXPECT_EQ(popup_texts(), std::vector<std::string>{c.popup});
    EXPECT_EQ(colour(), app::kColourFailure);
    EXPECT_EQ(lamp(), 0);
    EXPECT_EQ(switch_offs(), c.switch_offs);
    EXPECT_EQ(port_open(), !c.port_closed);
    phonesim::reset_port_faults();
    if (port_open()) WComClose(link::ghDevice[0]);
    link::ghDevice[0] = 0;
  }
}

// The refused EEFULL write never reaches the display; a refused contrast leaves
// the record stored.
TEST_F(RunTest, MendedFailuresLeaveThePhoneAsTheyFoundIt) {
  eefull().initialised = false;
  press_start(1, 300);
  EXPECT_FALSE(state().display.contrast.has_value());
  EXPECT_TRUE(requests(kServiceDevice, kOpContrast).empty());

  phonesim::reset_bench();
  eefull().blocks[kContrastBlock].data = {0x00, 0x00};
  ignore(kServiceDevice, kOpContrast, kForever);
  press_start(1, 300);
  EXPECT_EQ(eefull().blocks[kContrastBlock].data, (std::vector<std::uint8_t>{0x2C, 0x2C}));
  EXPECT_FALSE(state().display.contrast.has_value());
}

enum class Outcome { adjusted, refused, undefined };

struct IdentCase {
  std::uint16_t id;
  Outcome outcome;
};

// The identification decides: the edges of every range.
TEST_F(RunTest, IdentificationTable) {
  const IdentCase cases[] = {
      {0x1E, Outcome::adjusted},   {0x1C, Outcome::undefined}, {0x20, Outcome::undefined},
      {0x1D, Outcome::undefined},  {0x14, Outcome::undefined}, {0x15, Outcome::refused},
      {0x1B, Outcome::refused},    {0x1F, Outcome::refused},   {0x21, Outcome::refused},
      {0x25, Outcome::refused},    {0x26, Outcome::undefined}, {0x40, Outcome::undefined},
      {0x41, Outcome::refused},    {0x4F, Outcome::refused},   {0x50, Outcome::undefined},
      {0x51, Outcome::undefined},  {0x52, Outcome::refused},   {0x55, Outcome::refused},
      {0x56, Outcome::undefined},  {0x7F, Outcome::undefined}, {0x80, Outcome::refused},
      {0x83, Outcome::refused},    {0x84, Outcome::undefined}, {0xBF, Outcome::undefined},
      {0xC0, Outcome::refused},    {0xC2, Outcome::refused},   {0xC3, Outcome::undefined},
      {0x0000, Outcome::undefined}, {0x011E, Outcome::undefined}, {0xFFFF, Outcome::undefined},
  };
  for (const IdentCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "identification 0x" << std::hex << c.id);
    phonesim::reset_bench();
    eefull().blocks[kContrastBlock].data = {0x00, 0x00};
    state().ident.identification = c.id;
    press_start(1, 0x37);
    const bool adjusted = c.outcome == Outcome::adjusted;
    EXPECT_EQ(colour(), c.outcome == Outcome::undefined ? app::kColourFailure : app::kColourSuccess);
    const std::vector<std::string> none, refused{"not possible to change contrast"},
        undefined{"Mobile Type Switch not defined !!"};
    EXPECT_EQ(popup_texts(), adjusted ? none : c.outcome == Outcome::refused ? refused : undefined);
    EXPECT_EQ(eefull().blocks[kContrastBlock].data,
              (std::vector<std::uint8_t>(2, adjusted ? 0x37 : 0x00)));
    EXPECT_EQ(state().display.contrast.has_value(), adjusted);
    EXPECT_EQ(switch_offs(), 1);
    EXPECT_EQ(phone().power(), Power::off);
    EXPECT_FALSE(port_open());
    EXPECT_EQ(lamp(), 0);
  }
}

// WPingMobile makes three attempts per call: 57 unanswered pings fail 19 calls, and
// the 20th call's first ping is answered. 60 fail all 20 calls, and no 21st is made.
TEST_F(RunTest, TwentyPingCalls) {
  struct Case {
    int unanswered;
    std::size_t pings_sent;
    int colour;
  };
  for (const Case& c : {Case{57, 58, app::kColourSuccess}, Case{60, 60, app::kColourFailure}}) {
    SCOPED_TRACE(c.unanswered);
    phonesim::reset_bench();
    eefull().blocks[kContrastBlock].data = {0x00, 0x00};
    ignore(kServicePing, kOpPing, c.unanswered);
    press_start();
    EXPECT_EQ(requests(kServicePing, kOpPing).size(), c.pings_sent);
    EXPECT_EQ(colour(), c.colour);
  }
}

// 1.0 s after the service-mode step, then each failed call (three attempts of one
// port timeout, 250 ms) is followed by 0.5 s before the next: each ping repeats the
// one before, whose late answer would answer it too. After the 20th the switch-off
// goes out at once: a ping's answer cannot be taken for its own. Ping and switch-off
// Frames are both 4 bytes long.
TEST_F(RunTest, PingPhaseTiming) {
  ignore(kServicePing, kOpPing, kForever);
  press_start();
  const auto mode_answer = std::ranges::find_if(phone().sent_frames(), [](const auto& f) {
    return f.service == kServiceDevice && f.data[0] == kOpMode;
  });
  ASSERT_NE(mode_answer, phone().sent_frames().end());
  const auto pings = requests(kServicePing, kOpPing);
  ASSERT_EQ(pings.size(), 60u);
  const clock::Nanos frame_time = 4 * phonesim::byte_time(phonesim::kDefaultListen);
  EXPECT_EQ(pings[0].at - mode_answer->at, clock::millis(1000) + frame_time);
  for (std::size_t i = 1; i < pings.size(); ++i) {
    const bool new_call = i % 3 == 0;
    EXPECT_EQ(pings[i].at - pings[i - 1].at, clock::millis(new_call ? 750 : 250)) << "ping " << i;
  }
  const auto off = requests(kServicePower, kOpSwitchOff);
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0].at - pings.back().at, clock::millis(250));
}

// A phone that does not answer is started through its bootstrap loader in service
// mode (start bytes 7, 0x80, 1), then adjusted like any other.
TEST_F(RunTest, SilentPhoneIsBootedAndAdjusted) {
  phone().set_power(Power::off);
  press_start(1, 300);
  EXPECT_TRUE(popup_texts().empty());
  EXPECT_EQ(colour(), app::kColourSuccess);
  ASSERT_EQ(state().boot.starts.size(), 1u);
  EXPECT_EQ(state().boot.starts[0], (phonesim::StartBytes{7, 0x80, 1}));
  EXPECT_EQ(eefull().blocks[kContrastBlock].data, (std::vector<std::uint8_t>{0x2C, 0x2C}));
  EXPECT_EQ(state().display.contrast, std::optional<std::uint8_t>{0x2C});
  EXPECT_EQ(phone().power(), Power::off);
  EXPECT_FALSE(port_open());
}

struct StopCase {
  const char* step;         // the progress step during which the stop is asked for
  std::size_t pings;        // ping requests the phone received
  bool identification_read;
  int off_within_ms;        // from the stop to the switch-off request on the line; 0:
                            // not timed (the ping calls' own waits decide it)
};

// A stop asked for (SIGINT, SIGTERM in batch mode) ends the run at its next step,
// a wait within 50 ms: "Run interrupted", red, the phone switched off, the port
// closed, nothing stored.
TEST_F(RunTest, AStopEndsTheRunAtItsNextStepWithThePhoneOffAndThePortClosed) {
  const StopCase cases[] = {
      {"opening COM1 at 57600 Bd", 0, false, 102},  // the open's own 100 ms
      {"waiting 1.0 s", 0, false, 2},               // not the second
      {"ping 3 of 20", 9, false, 0},  // the third call ends, no fourth, no 0.5 s wait
      {"reading the hardware identification", 1, true, 20},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.step);
    phonesim::reset_bench();
    eefull().blocks[kContrastBlock].data = {0x00, 0x00};
    if (c.pings > 1) ignore(kServicePing, kOpPing, kForever);
    clock::Nanos asked_at = -1;
    press_start(1, 300, [&](const std::string& step) {
      if (step != c.step) return;
      app::set_stop_requested(true);
      asked_at = clock::now();
    });
    app::set_stop_requested(false);
    ASSERT_GE(asked_at, 0);
    EXPECT_EQ(popup_texts(), std::vector<std::string>{"Run interrupted"});
    EXPECT_EQ(colour(), app::kColourFailure);
    EXPECT_EQ(requests(kServicePing, kOpPing).size(), c.pings);
    EXPECT_EQ(requests(kServiceDevice, kOpIdent).size(), c.identification_read ? 1u : 0u);
    EXPECT_EQ(eefull().blocks[kContrastBlock].data, (std::vector<std::uint8_t>{0x00, 0x00}));
    EXPECT_FALSE(state().display.contrast.has_value());
    const auto off = requests(kServicePower, kOpSwitchOff);
    ASSERT_EQ(off.size(), 1u);
    if (c.off_within_ms > 0) {
      EXPECT_LE(off[0].at - asked_at, clock::millis(c.off_within_ms));
    }
    EXPECT_EQ(phone().power(), Power::off);
    EXPECT_FALSE(port_open());
    EXPECT_EQ(lamp(), 0);
  }
}

// Progress names each step as it starts, for an operator watching a batch run.
TEST_F(RunTest, ProgressNamesTheSteps) {
  ignore(kServicePing, kOpPing, 3);
  press_start(1, 300);
  std::vector<std::string> steps;
  for (const auto& r : rte::script::of_kind(Kind::progress)) steps.push_back(r.text);
  const std::vector<std::string> expected{
      "opening COM1 at 57600 Bd",
      "asking the phone's mode",
      "waiting 1.0 s",
      "ping 1 of 20",
      "ping 2 of 20",
      "reading the hardware identification",
      "hardware identification 0x1E",
      "writing contrast 0x2C twice to EEFULL block 5007",
      "reading EEFULL block 5007 back",
      "setting the display contrast to 0x2C",
      "switching the phone off",
      "closing the port",
  };
  EXPECT_EQ(steps, expected);
}

// The status line shows each step as it happens (painted at once, while the run
// blocks), then the outcome with the failure's reason.
TEST_F(RunTest, StatusLineFollowsTheRun) {
  struct Case {
    int port;
    const char* result;
    std::function<void(phonesim::PhoneState&)> arrange = nullptr;
  };
  const Case cases[] = {
      {1, "result: success"},
      {3, "result: failure: Can't Open Com Port: COM3 (/nonexistent/tty) did not open: no such device"},
      // A refused type's popup comes first; the reason is the popup of the failure.
      {1, "result: failure: Can't switch Mobile off", [](phonesim::PhoneState& s) {
         s.ident.identification = 0x80;
         s.unanswered.ignore(kServicePower, kOpSwitchOff, kForever);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    phonesim::reset_bench();
    eefull().blocks[kContrastBlock].data = {0x00, 0x00};
    if (c.arrange) c.arrange(state());
    press_start(c.port);
    const auto& rec = rte::script::records();
    std::vector<std::string> steps, shown;
    for (const auto& r : rte::script::of_kind(Kind::progress)) steps.push_back(r.text);
    for (std::size_t i = 0; i < rec.size(); ++i) {
      if (rec[i].kind != Kind::label || rec[i].control != app::kStatusLine) continue;
      shown.push_back(rec[i].text);
      // Painted before anything else is shown.
      auto next = std::find_if(rec.begin() + static_cast<std::ptrdiff_t>(i) + 1, rec.end(),
                               [](const auto& r) { return r.kind == Kind::redraw || r.kind == Kind::label; });
      ASSERT_NE(next, rec.end());
      EXPECT_EQ(next->kind, Kind::redraw) << rec[i].text;
    }
    steps.push_back(c.result);
    EXPECT_EQ(shown, steps);
  }
}

struct GoneCase {
  const char* unplug_at;  // the step at whose start the line is pulled
  std::function<void(phonesim::Phone&)> arrange;
  const char* popup;      // the popup of the step that the pulled line ended
};

// A line pulled during the run: once the device layer finds the device gone, the next
// line names the port and device, once, and the run asks the line nothing more (no
// bootstrap, ping, switch-off or second switch-off; the port is closed). Its popup is
// the one of the step it ended, and the final status line says "line gone" first.
TEST_F(RunTest, ALineThatWentAwayEndsTheRunAtOnce) {
  using P = phonesim::Phone&;
  const GoneCase cases[] = {
      {"asking the phone's mode", [](P) {}, "Can't Switch Mobile Into Service Mode"},
      {"no answer: starting the phone through its bootstrap loader",
       [](P p) { p.set_power(Power::off); }, "Can't Switch Mobile Into Service Mode"},
      {"ping 2 of 20", [](P p) { p.state().unanswered.ignore(kServicePing, kOpPing, 3); },
       "Can't Switch Mobile Into Service Mode"},
      {"reading the hardware identification", [](P) {}, "Can't get Hardware Identification"},
      {"writing contrast 0x80 twice to EEFULL block 5007", [](P) {},
       "Can't write contrast to EEFULL: Transmission-Error Mob -> PC"},
      {"switching the phone off", [](P) {}, "Can't switch Mobile off"},
  };
  const std::string gone = "COM1 (sim:) went away: the device was unplugged or its connection closed";
  for (const GoneCase& c : cases) {
    SCOPED_TRACE(c.unplug_at);
    phonesim::reset_bench();
    eefull().blocks[kContrastBlock].data = {0x00, 0x00};
    c.arrange(phone());
    clock::Nanos pulled_at = -1, ended_at = -1;
    std::vector<std::string> after;
    press_start(1, 128, [&](const std::string& step) {
      if (pulled_at >= 0) {
        after.push_back(step);
        ended_at = clock::now();
      }
      if (step == c.unplug_at) {
        phone().set_unplugged(true);
        pulled_at = clock::now();
      }
    });
    ASSERT_GE(pulled_at, 0);
    EXPECT_EQ(after, (std::vector<std::string>{gone, "cleaning up: port closed (the line is gone)"}));
    // One failed call at most: the bootstrap's, the longest, waits 279 ms.
    EXPECT_LE(ended_at - pulled_at, clock::millis(280)) << (ended_at - pulled_at) / 1000000 << " ms";
    EXPECT_EQ(popup_texts(), std::vector<std::string>{c.popup});
    std::string status;
    rte::get_ctrl_attr(app::panelHandle, app::kStatusLine, rte::kAttrLabelText, &status);
    EXPECT_EQ(status, "result: failure: line gone: " + gone + "; " + c.popup);
    EXPECT_EQ(colour(), app::kColourFailure);
    EXPECT_EQ(lamp(), 0);
    EXPECT_FALSE(port_open());
  }
}

// The clean-up step is told only where there was a port to clean up: not after a
// port that never opened.
TEST_F(RunTest, CleanUpIsToldOnlyForAnOpenedPort) {
  struct Case {
    int port;
    bool normal_mode;
    const char* last_step;
  };
  for (const Case& c : {Case{3, false, "COM3 (/nonexistent/tty) did not open: no such device"},
                        Case{1, true, "cleaning up: phone off, port closed"}}) {
    SCOPED_TRACE(c.port);
    phonesim::reset_bench();
    if (c.normal_mode) state().power.mode_word = phonesim::kNormalModeWord;
    press_start(c.port);
    auto steps = rte::script::of_kind(Kind::progress);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().text, c.last_step);
  }
}

}  // namespace
}  // namespace krx::test
