// The UI run-time: panel-file errors, values kept in range, callbacks bound by
// name, and delays spent on the process clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/rte/backend.h"
#include "platform/rte/label_fit.h"
#include "platform/rte/panel_file.h"
#include "platform/rte/script_backend.h"
#include "tests/support/not_regular_files.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/scratch.h"

namespace krx::rte {
namespace {

// Panel text is checked at two levels: the parser alone, which fills PanelDef records or gives one
// error, and the running UI, where load_panel also binds callback names and returns a handle. The
// RteTest fixture starts the run-time on a scripted backend, so clicks come from a script and
// delays pass on the simulated clock. start must come before a panel is loaded, because it
// supplies the callback table the names are looked up in. The last test checks label shortening by
// itself, with a measuring function of its own.
struct BadFile {
  const char* text;
  const char* error;
};

TEST(PanelFile, ErrorsNameTheLineAndTheCause) {
  const BadFile cases[] = {
      {"", "t.uir:0: no panel defined"},
      {"title \"x\"\n", "t.uir:1: 'title' before any 'panel'"},
      {"panel 1 main\n", "t.uir:1: panel 1 has no 'size'"},
      {"panel 1 main\nsize 10 10\ncontrol 2 dial\n", "t.uir:3: unknown control kind 'dial'"},
      {"panel 1 main\nsize 10 10\ncontrol 2 button\n", "t.uir:3: control 2 has no 'at'"},
      {"panel 1 main\nsize 10 10\ncontrol 2 button\nat 1 1 1 1\ncontrol 2 radio\n",
       "t.uir:5: control 2 is defined twice"},
      {"panel 1 main\nsize 10 99999\n", "t.uir:2: 99999 is outside 1 to 4096"},
      {"panel 1 main\nsize 10 10\ncontrol 2 numeric\nat 1 1 1 1\nrange 5 1\n",
       "t.uir:5: range 5 1 is empty"},
      {"panel 1 main\nsize 10 10\ncontrol 2 numeric\nat 1 1 1 1\nrange 1 5\ndefault 9\n",
       "t.uir:3: default of control 2 is outside its range"},
      {"panel 1 main\ntitle \"open\n", "t.uir:2: unterminated string"},
      {"panel 1 main\ntitle x\n", "t.uir:2: 'title' takes a quoted text"},
      {"panel 1 main\ncallback 9lives\n", "t.uir:2: '9lives' is not a name"},
  };
  for (const BadFile& c : cases) {
    std::vector<PanelDef> panels;
    std::string error;
    EXPECT_FALSE(parse_panel_file(c.text, "t.uir", &panels, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  std::vector<PanelDef> panels;
  std::string error;
  // One byte over the limit. The line is a comment that would otherwise be skipped, so its length
  // counts whatever it holds.
  std::string huge(kMaxPanelLineBytes + 1, '#');
  EXPECT_FALSE(parse_panel_file("panel 1 main\n" + huge, "t.uir", &panels, &error));
  EXPECT_EQ(error, "t.uir:2: line too long");
}

// What is not a regular file is refused at once, with its reason.
TEST(PanelFile, LoadNamesWhyTheFileCannotBeOpened) {
  const std::filesystem::path dir = krx::test::scratch_path("panel-file");
  std::vector<krx::test::NotRegular> cases = krx::test::not_regular_files(dir);
  // The missing file gets the same form of message: path, then reason, with no line number because
  // nothing was read.
  cases.push_back({(dir / "missing.uir").string(), "No such file or directory"});
  for (const auto& c : cases) {
    std::vector<PanelDef> panels;
    std::string error;
    EXPECT_FALSE(load_panel_file(c.path.c_str(), &panels, &error)) << c.path;
    EXPECT_EQ(error, c.path + ": cannot be opened: " + c.reason);
  }
  std::filesystem::remove_all(dir);
}

TEST(PanelFile, ReadsEveryField) {
  std::vector<PanelDef> panels;
  std::string error;
  // Fields belong to the latest 'panel' or 'control' line, which is why Pc ends up with the panel
  // and Cc with the control. The text also covers indented lines, an escaped quote, a hexadecimal
  // colour, a negative bound and a comment after a field.
  ASSERT_TRUE(parse_panel_file(
      "# c\npanel 3 p\n title \"T \\\"q\\\"\"\n size 200 100\n colour 0x123456\n callback Pc\n"
      "control 7 numeric # trailing\n label \"N\"\n at 1 2 30 40\n range -5 300\n default 44\n"
      " callback Cc\n",
      "t.uir", &panels, &error))
      << error;
  ASSERT_EQ(panels.size(), 1u);
  const PanelDef& p = panels[0];
  EXPECT_EQ(p.id, 3);
  EXPECT_EQ(p.title, "T \"q\"");
  EXPECT_EQ(p.colour, 0x123456);
  EXPECT_EQ(p.callback, "Pc");
  ASSERT_EQ(p.controls.size(), 1u);
  const ControlDef& c = p.controls[0];
  EXPECT_EQ(c.kind, ControlKind::numeric);
  EXPECT_EQ(c.at.y, 2);
  EXPECT_EQ(c.min, -5);
  EXPECT_EQ(c.max, 300);
  EXPECT_EQ(c.value, 44);
  EXPECT_EQ(c.callback, "Cc");
}

// The callback is a plain function and cannot reach the fixture, so it counts in a global. A test
// that checks the count must set it to zero first.
int calls = 0;
int count_call(int, int, int, void*, int, int) { return ++calls; }
constexpr CallbackEntry kTable[] = {{"Count", count_call, nullptr}};

class RteTest : public test::SimTest {
 protected:
  // The script is emptied before the run-time starts, so no event of an earlier test is delivered
  // in this one. TearDown goes the other way and stops the run-time before the simulation ends.
  void SetUp() override {
    SimTest::SetUp();
    path_ = (test::scratch_path("rte") += ".uir").string();
    script::reset();
    ASSERT_EQ(start(&kScriptBackend, 0, nullptr, kTable), kRteOk);
  }
  void TearDown() override {
    stop();
    std::filesystem::remove(path_);
    SimTest::TearDown();
  }
  // Gives a positive panel handle or an error code. The stream closes at the end of its statement,
  // so load_panel finds the whole text on disk.
  int load(const std::string& text) {
    std::ofstream(path_) << text;
    return load_panel(path_.c_str(), 1);
  }
  std::string path_;
};

constexpr const char* kPanel =
    "panel 1 p\nsize 100 100\n"
    "control 2 numeric\nat 1 1 1 1\nrange 1 10\ndefault 1\n"
    "control 3 button\nat 1 1 1 1\ncallback Count\n";

TEST_F(RteTest, NumericValuesStayInTheirRange) {
  int p = load(kPanel);
  ASSERT_GT(p, 0) << last_load_error();
  int v = 0;
  // A value outside 1 to 10 is moved to the nearer bound and set_value still reports success: 42
  // is stored as 10 and -3 as 1. The first entry spells out std::pair so that the type of the list
  // can be deduced.
  for (auto [set, want] : {std::pair{0, 1}, {42, 10}, {-3, 1}, {7, 7}}) {
    EXPECT_EQ(set_value(p, 2, set), kRteOk);
    EXPECT_EQ(get_value(p, 2, &v), kRteOk);
    EXPECT_EQ(v, want) << set;
  }
  EXPECT_EQ(set_value(p, 9, 1), kRteNoSuchControl);
  EXPECT_EQ(set_value(p + 100, 2, 1), kRteNoSuchPanel);
}

TEST_F(RteTest, UnknownCallbackRefusesThePanel) {
  // The text itself parses; it is the lookup of Nope in kTable that fails, and the error therefore
  // names the control and not a line.
  EXPECT_EQ(load("panel 1 p\nsize 9 9\ncontrol 3 button\nat 1 1 1 1\ncallback Nope\n"),
            kRteUnknownCallback);
  EXPECT_EQ(last_load_error(), "control 3: unknown callback 'Nope'");
}

// A dimmed control, and a hidden one, take no input until they are back; each
// attribute reads back as it was set.
TEST_F(RteTest, DimmedOrHiddenControlTakesNoInput) {
  for (const int attribute : {kAttrDimmed, kAttrVisible}) {
    SCOPED_TRACE(attribute);
    script::reset();
    int p = load(kPanel);
    display_panel(p);
    calls = 0;
    const int off = attribute == kAttrDimmed ? 1 : 0;
    int v = -1;
    EXPECT_EQ(get_ctrl_attr(p, 3, attribute, &v), kRteOk);
    EXPECT_EQ(v, 1 - off);
    set_ctrl_attr(p, 3, attribute, off);
    EXPECT_EQ(get_ctrl_attr(p, 3, attribute, &v), kRteOk);
    EXPECT_EQ(v, off);
    script::click(1, 3);
    script::call([&] { set_ctrl_attr(p, 3, attribute, 1 - off); });
    script::click(1, 3);
    int panel = 0, control = 0;
    EXPECT_EQ(next_user_event(&panel, &control), kRteOk);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(next_user_event(&panel, &control), kRteNoMoreEvents);
    discard_panel(p);
  }
}

TEST_F(RteTest, DelaySpendsVirtualTime) {
  restart_stopwatch();
  // The delays add up to 1.0 + 0.5 = 1.5 s, and the negative one neither adds time nor takes it
  // back.
  delay(1.0);
  delay(0.5);
  delay(-1.0);
  EXPECT_EQ(elapsed(), clock::millis(1500));
}

}  // namespace
}  // namespace krx::rte

namespace krx::rte {
namespace {

// A text's width when every character is 10 units wide.
int measure(std::string_view s) {
  int n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 10 : 0;
  return n;
}

// A label too long for its control loses its middle, never its end; a cut never
// falls inside a UTF-8 character. Here every character is 10 units wide.
TEST(LabelFit, ShortensInTheMiddleAndKeepsTheEnd) {
  struct Case {
    const char* text;
    int width;
    const char* shown;
  };
  const Case cases[] = {
      {"COM1   sim:", 110, "COM1   sim:"},  // fits exactly
      {"", 0, ""},
      {"COM1   /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XK3C1B-if00-port0", 400,
       "COM1   /dev/..._UART_A9XK3C1B-if00-port0"},  // 12 + ... + 25 characters
      {"abcdefghij", 60, "a...ij"},
      {"abcdefghij", 30, "..."},
      {"COM2   /dev/gerät-über-öl", 150, "COM2...-über-öl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string shown = fit_label(c.text, c.width, measure);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(measure(shown), std::max(c.width, 30));
  }
}

// A popup's text is broken into lines no wider than the room: at blanks, else in a
// path after a separator, else between characters (never inside a UTF-8 one). Here
// every character is 10 units wide.
TEST(LabelFit, WrapsAPopupTextAtBlanksThenInPaths) {
  struct Case {
    const char* text;
    int width;
    const char* lines;
  };
  const Case cases[] = {
      {"Chosen ComPort not available!", 300, "Chosen ComPort not available!"},
      {"Chosen ComPort not saved in /home/op/.config/krx/default.ini: File too large.", 200,
       "Chosen ComPort not\nsaved in\n/home/op/.config/\nkrx/default.ini:\nFile too large."},
      {"a  b", 10, "a\n\nb"},                 // each blank breaks once
      {"abcdefghij", 40, "abcd\nefgh\nij"},   // no blank, no separator
      {"C:\\Users\\Jürgen\\x.ini", 100, "C:\\Users\\\nJürgen\\\nx.ini"},
      {"grün öl", 30, "grü\nn\nöl"},
      {"two\nlines that are long", 100, "two\nlines that\nare long"},
      {"", 50, ""},
      {"x", 0, "x"},                              // one character at least per line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string lines = wrap_text(c.text, c.width, measure);
    EXPECT_EQ(lines, c.lines);
    std::string_view rest = lines;
    for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1))
      EXPECT_LE(measure(rest.substr(0, nl)), std::max(c.width, 10));
  }
}

// A control's tooltip: its whole label where the label is shortened, and the note the
// application gave it.
TEST(LabelFit, TooltipHoldsTheWholeLabelAndTheNote) {
  EXPECT_EQ(control_tooltip("COM3 /dev/ttyUSB0", "COM3 /dev/ttyUSB0", ""), "");
  EXPECT_EQ(control_tooltip("COM3 /dev/serial/by-id/x", "COM3 /dev/...id/x", ""), "COM3 /dev/serial/by-id/x");
  EXPECT_EQ(control_tooltip("COM3 /dev/ttyUSB0", "COM3 /dev/ttyUSB0", "permission denied"), "permission denied");
  EXPECT_EQ(control_tooltip("COM3 /dev/serial/by-id/x", "COM3 /dev/...id/x", "no such device"),
            "COM3 /dev/serial/by-id/x\nno such device");
}

}  // namespace
}  // namespace krx::rte
