// The run log and the reasons a port did not open, over the script backend against
// the virtual phone in virtual time.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <regex>

#include "app/open_failure.h"
#include "app/run_log.h"
#include "phonesim/phone_state.h"
#include "phonesim/port_faults.h"
#include "tests/app/app_fixture.h"
#include "tests/app/record_fixture.h"
#ifndef _WIN32
#include "tests/support/file_faults.h"
#endif

namespace krx::test {
namespace {

using S = phonesim::PhoneState&;

constexpr std::uint16_t kContrastBlock = 5007;
constexpr std::uint8_t kServicePing = 0x02, kOpPing = 0x14;
constexpr std::uint8_t kServiceDevice = 0x05, kOpContrast = 0x10;
constexpr std::uint8_t kServiceEe = 0x14, kOpEefullReadData = 0x14;
constexpr int kForever = -1;

// Sets TZ for the test's lifetime and gives the old value back.
class ZoneGuard {
 public:
  // The old value is copied before set runs, because setenv may overwrite or free the string that
  // getenv pointed to.
  explicit ZoneGuard(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    set(tz);
  }
  // A TZ that was not set is removed again rather than set to an empty string, which is a
  // different state; had_ keeps the two apart. Only the unset branch calls reset itself, since set
  // already does.
  ~ZoneGuard() { had_ ? set(old_.c_str()) : (::unsetenv("TZ"), reset()); }
  static void set(const char* tz) {
    ::setenv("TZ", tz, 1);
    // POSIX lets localtime_r skip rereading TZ, so the new zone is certain to count only after
    // tzset.
    reset();
  }
#ifdef _WIN32
  static void reset() { ::_tzset(); }
#else
  static void reset() { ::tzset(); }
#endif

 private:
  bool had_ = false;
  std::string old_;
};

// A file that cannot be opened gives no lines, just as an empty one does. getline also returns a
// last line without its newline, so an unfinished line looks like a whole one here.
std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Now in whole seconds, from the clock the records take their times from (time()
// may read a coarser clock that is a few milliseconds behind it).
std::string utc_now() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
#ifdef _WIN32
  ::gmtime_s(&tm, &t);
#else
  ::gmtime_r(&t, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}


struct ZoneCase {
  const char* tz;
  const char* time;
};

constexpr const char* kFullRecordFields =
    " port=COM3 device=\"/dev/ttyUSB0\" ident=0x1E contrast=0x2C outcome=success popups=\"\""
    " result=pass run_id=0f8e3a52-6c1d-4b7e-9a2f-31c5d7e9b604 station=\"line 3 \\\"north\\\"\""
    " operator=\"J. Doe\" usb_serial=\"A9XK3C1B\" program=\"contrast-adjust 1.1.0\""
    " library=\"1.1.0\" start=2024-03-05T06:07:08.123Z end=2024-03-05T06:07:09.357Z"
    " duration_ms=1234 identity=3:0102A0,5:none dut_id=\"SN 0042\" contrast_written=0x2C"
    " contrast_read=0x2C reason=\"\"";

TEST(RunLogLine, LocalTimeWithItsOffsetThenTheFields) {
  const ZoneCase zones[] = {
      {"UTC0", "2024-03-05T06:07:08+00:00"},
      {"CET-1", "2024-03-05T07:07:08+01:00"},
#ifndef _WIN32  // zone names in angle brackets are posix
      {"<-0330>3:30", "2024-03-05T02:37:08-03:30"},
      {"<+14>-14", "2024-03-05T20:07:08+14:00"},
      {"<-12>12", "2024-03-04T18:07:08-12:00"},   // the day before
#endif
  };
  const app::RunRecord r = full_record();
  for (const ZoneCase& z : zones) {
    SCOPED_TRACE(z.tz);
    ZoneGuard zone(z.tz);
    EXPECT_EQ(app::run_log_line(r), std::string(z.time) + kFullRecordFields);
  }
}

TEST(RunLogLine, OneRunStaysOneLine) {
  ZoneGuard zone("UTC0");
  app::RunRecord r = full_record();
  r.device = "sim:\"odd\\name";
  r.popups = {"first", "second\nline\twith \"quotes\""};
  r.success = false;
  r.outcome = app::Outcome::fail;
  r.operator_name = "tab\there";
  r.dut_id = "line\nbreak";
  r.reason = "line gone: \"x\"\r";
  const std::string line = app::run_log_line(r);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_TRUE(line.starts_with(
      "2024-03-05T06:07:08+00:00 port=COM3 device=\"sim:\\\"odd\\\\name\" ident=0x1E"
      " contrast=0x2C outcome=failure"
      " popups=\"first | second\\x0Aline\\x09with \\\"quotes\\\"\" result=fail "))
      << line;
  EXPECT_NE(line.find(" operator=\"tab\\x09here\" "), std::string::npos) << line;
  EXPECT_NE(line.find(" dut_id=\"line\\x0Abreak\" "), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with(" reason=\"line gone: \\\"x\\\"\\x0D\"")) << line;
}

// What a station or a reader takes back from a line: every field but the local
// start time (start= has it); a line of the first form gives its first fields.
TEST(RunLogLine, ReadsBackWhatItWrote) {
  const app::RunRecord full = full_record();
  app::RunRecord failed = full_record();
  failed.port = 10;
  failed.device = "sim:";
  failed.ident = 0xFFFF;
  failed.contrast.reset();
  failed.success = false;
  failed.outcome = app::Outcome::line_gone;
  failed.identity.clear();
  failed.contrast_written.reset();
  failed.contrast_read = 0x00;
  failed.reason = "line gone: COM10 (sim:) went away; Can't write contrast to EEFULL: \"x\"";
  failed.popups = {"Can't write contrast to EEFULL: Data-Block doesnt exist", "tab\there\nand a line"};
  for (const app::RunRecord& r : {full, failed}) {
    app::RunRecord back;
    ASSERT_TRUE(app::parse_run_log_line(app::run_log_line(r), &back)) << app::run_log_line(r);
    EXPECT_EQ(back.port, r.port);
    EXPECT_EQ(back.device, r.device);
    EXPECT_EQ(back.ident, r.ident);
    EXPECT_EQ(back.contrast, r.contrast);
    EXPECT_EQ(back.success, r.success);
    EXPECT_EQ(back.popups, r.popups);
    EXPECT_EQ(back.reason, r.reason);
    EXPECT_EQ(back.outcome, r.outcome);
    EXPECT_EQ(back.run_id, r.run_id);
    EXPECT_EQ(back.station, r.station);
    EXPECT_EQ(back.operator_name, r.operator_name);
    EXPECT_EQ(back.usb_serial, r.usb_serial);
    EXPECT_EQ(back.program, r.program);
    EXPECT_EQ(back.library, r.library);
    EXPECT_EQ(back.started, r.started);
    EXPECT_EQ(back.ended, r.ended);
    EXPECT_EQ(back.identity, r.identity);
    EXPECT_EQ(back.dut_id, r.dut_id);
    EXPECT_EQ(back.contrast_written, r.contrast_written);
    EXPECT_EQ(back.contrast_read, r.contrast_read);
  }
  const std::string good =
      "2025-03-05T09:12:44+01:00 port=COM1 device=\"x\" ident=0x1E contrast=0x2C outcome=success popups=\"\"";
  app::RunRecord r;
  ASSERT_TRUE(app::parse_run_log_line(good, &r));
  EXPECT_EQ(r.outcome, app::Outcome::pass);
  ZoneGuard zone("UTC0");
  const std::string now = app::run_log_line(full);
  ASSERT_TRUE(app::parse_run_log_line(now, &r));
  // A line written before the reason was recorded reads with none.
  ASSERT_TRUE(app::parse_run_log_line(now.substr(0, now.rfind(" reason=")), &r));
  EXPECT_EQ(r.reason, "");
  auto with = [&](const std::string& from, const std::string& to) {
    std::string line = now;
    const auto at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? line : line.replace(at, from.size(), to);
  };
  for (const std::string& bad : {std::string("result: success"), std::string(),
                                 good + " ", good.substr(0, good.size() - 1),
                                 std::string("2025 port=COM1 device=\"x\\q\" ident=none contrast=none outcome=failure popups=\"\""),
                                 std::string("2025 port=COM1 device=\"x\" ident=none contrast=0x100 outcome=failure popups=\"\""),
                                 std::string("2025 port=COM1 device=\"x\" ident=none contrast=none outcome=maybe popups=\"\""),
                                 std::string("2025 port=COMx device=\"x\" ident=none contrast=none outcome=failure popups=\"\""),
                                 now + " ", now.substr(0, now.rfind(" contrast_read=")),
                                 with("result=pass", "result=success"),
                                 with("run_id=0f8e3a52-6c1d-4b7e", "run_id=0f8e3a52-6c1d-4b7x"),
                                 with("start=2024-03-05T06:07:08.123Z", "start=2024-03-05T06:07:08Z"),
                                 with("duration_ms=1234", "duration_ms=1000"),
                                 with("identity=3:0102A0", "identity=3:0102A"),
                                 with("identity=3:0102A0,5:none", "identity=3:0102A0,"),
                                 with("contrast_written=0x2C", "contrast_written=0x12C"),
                                 with(" operator=", " operators="),
                                 with(" reason=\"\"", " reason=\""), with(" reason=\"\"", " reason=x")})
    EXPECT_FALSE(app::parse_run_log_line(bad, &r)) << bad;
}

class RunLogTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    eefull().blocks[kContrastBlock].data = {0x00, 0x00};
  }
  void TearDown() override {
    // The path is a global and outlives the test, so a later test in the same process would
    // otherwise go on logging to this file.
    app::gRunLogPath.clear();
    AppTest::TearDown();
  }
  phonesim::PhoneState& state() { return phone().state(); }
  phonesim::EeStoreModel& eefull() { return state().ee.eefull(); }
  std::string log_path() const { return (dir_ / "runs.log").string(); }
};

struct RunCase {
  const char* name;
  std::function<void(S)> arrange;
  int port;
  const char* fields;  // the line after its time, to popups=
  const char* record;  // the outcome, the contrast written and read back
  const char* reason;  // as the window's status line gives it
  const char* unplug_at = nullptr;  // the step at whose start the line is pulled
};

// Each run appends its line; what it holds follows the run as far as it got, and its
// reason is the one the window's status line shows.
TEST_F(RunLogTest, OneLinePerRunWithWhatTheRunDid) {
  ZoneGuard zone("UTC0");
  const RunCase cases[] = {
      {"adjusted", [](S) {}, 1,
       "port=COM1 device=\"sim:\" ident=0x1E contrast=0x2C outcome=success popups=\"\"",
       "result=pass contrast_written=0x2C contrast_read=0x2C",
       ""},
      {"type refused", [](S s) { s.ident.identification = 0x80; }, 1,
       "port=COM1 device=\"sim:\" ident=0x80 contrast=none outcome=success"
       " popups=\"not possible to change contrast\"",
       "result=refused-type contrast_written=none contrast_read=none",
       ""},
      {"type not defined", [](S s) { s.ident.identification = 0x20; }, 1,
       "port=COM1 device=\"sim:\" ident=0x20 contrast=none outcome=failure"
       " popups=\"Mobile Type Switch not defined !!\"",
       "result=fail contrast_written=none contrast_read=none",
       "Mobile Type Switch not defined !!"},
      {"port not openable", [](S) {}, 3,
       "port=COM3 device=\"/nonexistent/tty\" ident=none contrast=none outcome=failure"
       " popups=\"Can't Open Com Port\"",
       "result=fail contrast_written=none contrast_read=none",
       "Can't Open Com Port: COM3 (/nonexistent/tty) did not open: no such device"},
      {"no phone", [](S s) { s.faults.silent = true; }, 1,
       "port=COM1 device=\"sim:\" ident=none contrast=none outcome=failure"
       " popups=\"Can't Switch Mobile Into Service Mode\"",
       "result=no-phone contrast_written=none contrast_read=none",
       "Can't Switch Mobile Into Service Mode"},
      {"EEFULL write refused", [](S s) { s.ee.eefull().blocks.clear(); }, 1,
       "port=COM1 device=\"sim:\" ident=0x1E contrast=none outcome=failure"
       " popups=\"Can't write contrast to EEFULL: Data-Block doesnt exist\"",
       "result=fail contrast_written=0x2C contrast_read=none",
       "Can't write contrast to EEFULL: Data-Block doesnt exist"},
      // Acknowledged, but the read-back does not show it: no byte in the log.
      {"EEFULL write lost", [](S s) { s.ee.faults.lose_in_place_writes = true; }, 1,
       "port=COM1 device=\"sim:\" ident=0x1E contrast=none outcome=failure"
       " popups=\"Contrast written to EEFULL, but the record read back differs:"
       " 0x00 0x00, not 0x2C 0x2C\"",
       "result=fail contrast_written=0x2C contrast_read=0x00",
       "Contrast written to EEFULL, but the record read back differs:"
       " 0x00 0x00, not 0x2C 0x2C"},
      {"EEFULL read-back unanswered",
       [](S s) { s.unanswered.ignore(kServiceEe, kOpEefullReadData, kForever); }, 1,
       "port=COM1 device=\"sim:\" ident=0x1E contrast=none outcome=failure"
       " popups=\"Contrast written to EEFULL, but reading it back failed:"
       " Transmission-Error Mob -> PC\"",
       "result=fail contrast_written=0x2C contrast_read=none",
       "Contrast written to EEFULL, but reading it back failed: Transmission-Error Mob -> PC"},
      // Stored in the phone, but the display refused it: the byte is in the log.
      {"contrast refused",
       [](S s) { s.unanswered.ignore(kServiceDevice, kOpContrast, kForever); }, 1,
       "port=COM1 device=\"sim:\" ident=0x1E contrast=0x2C outcome=failure"
       " popups=\"Can't set display contrast\"",
       "result=fail contrast_written=0x2C contrast_read=0x2C",
       "Can't set display contrast"},
      {"switch-off unconfirmed", [](S s) { s.unanswered.ignore(0x0E, 0x04, kForever); }, 1,
       "port=COM1 device=\"sim:\" ident=0x1E contrast=0x2C outcome=failure"
       " popups=\"Can't switch Mobile off\"",
       "result=fail contrast_written=0x2C contrast_read=0x2C",
       "Can't switch Mobile off"},
      // The line pulled: "line gone" first, then the popup of the step it ended.
      {"line gone at the pings", [](S s) { s.unanswered.ignore(kServicePing, kOpPing, 3); }, 1,
       "port=COM1 device=\"sim:\" ident=none contrast=none outcome=failure"
       " popups=\"Can't Switch Mobile Into Service Mode\"",
       "result=line-gone contrast_written=none contrast_read=none",
       "line gone: COM1 (sim:) went away: the device was unplugged or its connection closed;"
       " Can't Switch Mobile Into Service Mode",
       "ping 2 of 20"},
      {"line gone at the EEFULL write", [](S) {}, 1,
       "port=COM1 device=\"sim:\" ident=0x1E contrast=none outcome=failure"
       " popups=\"Can't write contrast to EEFULL: Transmission-Error Mob -> PC\"",
       "result=line-gone contrast_written=0x2C contrast_read=none",
       "line gone: COM1 (sim:) went away: the device was unplugged or its connection closed;"
       " Can't write contrast to EEFULL: Transmission-Error Mob -> PC",
       "writing contrast 0x2C twice to EEFULL block 5007"},
  };
  const std::string before = utc_now();
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    phonesim::reset_bench();
    eefull().blocks[kContrastBlock].data = {0x00, 0x00};
    c.arrange(state());
    rte::script::reset();
    if (c.unplug_at != nullptr)
      rte::script::on_progress([&](const std::string& step) {
        if (step == c.unplug_at) phone().set_unplugged(true);
      });
    run({"--batch", "--port", std::to_string(c.port), "--contrast", "300", "--log", log_path()});
  }
  const std::string after = utc_now();
  const std::vector<std::string> lines = lines_of(log_path());
  ASSERT_EQ(lines.size(), std::size(cases));
  const std::regex stamped(
      R"re((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00) (.*) (result=\S+) run_id=(\S+) station="(.*)" operator="")re"
      R"re( usb_serial="" program="contrast-adjust [0-9.]+" library="[0-9.]+" start=(\S+) end=(\S+))re"
      R"re( duration_ms=(\d+) identity=none dut_id="" (contrast_written=\S+ contrast_read=\S+) reason="(.*)")re");
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, stamped)) << lines[i];
    EXPECT_GE(m[1].str(), before);
    EXPECT_LE(m[1].str(), after);
    EXPECT_EQ(m[2].str(), cases[i].fields);
    EXPECT_EQ(m[3].str() + " " + m[9].str(), cases[i].record);
    EXPECT_EQ(m[10].str(), cases[i].reason);
    EXPECT_TRUE(app::is_run_id(m[4].str())) << m[4];
    ids.push_back(m[4].str());
    EXPECT_EQ(m[5].str(), app::host_name());
    // The UTC start is the local time's second, in UTC here.
    EXPECT_EQ(m[6].str().substr(0, 19) + "+00:00", m[1].str());
    app::EpochMs start = 0, end = 0;
    ASSERT_TRUE(app::parse_utc(m[6].str(), &start));
    ASSERT_TRUE(app::parse_utc(m[7].str(), &end));
    EXPECT_EQ(std::to_string(end - start), m[8].str());
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

struct ConfigCase {
  const char* name;
  const char* ini;                  // after [Mobile] ComPort = 1
  std::vector<std::string> args;    // empty: the window, one press of Start
  std::vector<std::string> logged;  // the files that got the line
};

// The window takes the file from the configuration; the command line wins; without
// either nothing is written.
TEST_F(RunLogTest, OffUnlessAFileIsNamed) {
  const ConfigCase cases[] = {
      {"window, configured", "[Log]\nFile = ini.log\n", {}, {"ini.log"}},
      {"window, not configured", "", {}, {}},
      {"window, empty key", "[Log]\nFile =\n", {}, {}},
      {"batch, configured", "[Log]\nFile = ini.log\n", {"--batch"}, {"ini.log"}},
      {"batch, command line wins", "[Log]\nFile = ini.log\n", {"--batch", "--log", "cli.log"},
       {"cli.log"}},
      {"window, command line wins", "[Log]\nFile = ini.log\n", {"--log", "cli.log"}, {"cli.log"}},
      {"batch, not configured", "", {"--batch"}, {}},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A file left by the case before would be counted as written by this one, or would hold two
    // lines. remove does not mind a missing file.
    std::filesystem::remove("ini.log");
    std::filesystem::remove("cli.log");
    write_ini(std::string("[Mobile]\nComPort = 1\n") + c.ini);
    rte::script::reset();
    const bool window = std::find(c.args.begin(), c.args.end(), "--batch") == c.args.end();
    if (window) {
      // Queued before the run starts: one press of Start, then the close that ends the window.
      // Without the press there would be no adjustment to log.
      rte::script::click(app::kMainPanelNumber, app::kStartButton);
      rte::script::close(app::kMainPanelNumber);
    }
    EXPECT_EQ(run(c.args), 0);
    std::vector<std::string> logged;
    // Looks for both names, so a line in the wrong file is caught too.
    for (const char* f : {"cli.log", "ini.log"})
      if (std::filesystem::exists(f)) {
        logged.push_back(f);
        const auto lines = lines_of(f);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(" port=COM1 device=\"sim:\" ident=0x1E contrast=0x80 outcome=success"),
                  std::string::npos)
            << lines[0];
      }
    EXPECT_EQ(logged, c.logged);
  }
}

struct UnwritableCase {
  const char* path;
  const char* reason;
};

std::string not_recorded_popup(const std::string& path, const std::string& reason) {
  return "Can't write the run log " + path + ": " + reason +
         ". This run is not recorded, nor is any later one while the log cannot be written.";
}

// A log that cannot be written leaves the phone's outcome as it was, but a run whose
// record was lost is no clean success: batch mode says so in a popup (on stderr)
// and exits 3, its result line unchanged.
TEST_F(RunLogTest, AnUnwritableLogIsToldAndGivesBatchItsOwnExitStatus) {
  std::filesystem::create_directory("a-folder");
  const UnwritableCase cases[] = {
      {"no-such-folder/runs.log", "No such file or directory"},
#ifndef _WIN32
      {"a-folder", "Is a directory"},
      {"/dev/full", "No space left on device"},  // the write itself fails, at the flush
      {"a-fifo", "Is a FIFO that no program reads"},  // fails, never blocks
      {"locked.log", "Is locked by another writer"},  // held past the wait for it
#endif
  };
#ifndef _WIN32
  ASSERT_EQ(::mkfifo("a-fifo", 0600), 0);
  const int holder = ::open("locked.log", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
#endif
  for (const UnwritableCase& c : cases) {
    SCOPED_TRACE(c.path);
    rte::script::reset();
    ::testing::internal::CaptureStdout();
    const int rc = run({"--batch", "--port", "1", "--log", c.path});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(out, "result: success\n");
    const auto colours = rte::script::of_kind(rte::script::Kind::colour);
    ASSERT_FALSE(colours.empty());
    EXPECT_EQ(colours.back().value, app::kColourSuccess);
    const auto shown = popups();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Error");
    EXPECT_EQ(shown[0].text, not_recorded_popup(c.path, c.reason));
  }
#ifndef _WIN32
  ::close(holder);
  EXPECT_EQ(std::filesystem::file_size("locked.log"), 0u);
#endif
}

// In the window the status line of every run that was not recorded says so after
// the phone's outcome, and a popup says it once per program run, also when runs
// in between were recorded.
TEST_F(RunLogTest, AnUnwritableLogIsToldInTheWindowOncePerStart) {
  write_ini("[Mobile]\nComPort = 1\n[Log]\nFile = gone/runs.log\n");
  const std::string path = "gone/runs.log";
  const std::string lost = "; not recorded: can't write the run log gone/runs.log: No such file or directory";
  std::vector<std::string> results;
  auto result_now = [&] {
    std::string label;
    rte::get_ctrl_attr(app::panelHandle, app::kStatusLine, rte::kAttrLabelText, &label);
    results.push_back(label);
  };
  rte::script::click(app::kMainPanelNumber, app::kStartButton);
  rte::script::call(result_now);
  rte::script::call([] { std::filesystem::create_directory("gone"); });
  rte::script::click(app::kMainPanelNumber, app::kStartButton);
  rte::script::call(result_now);
  rte::script::call([] { std::filesystem::remove_all("gone"); });
  rte::script::set(app::kMainPanelNumber, app::kComPortControl, 3);  // a failed run
  rte::script::click(app::kMainPanelNumber, app::kStartButton);
  rte::script::call(result_now);
  rte::script::close(app::kMainPanelNumber);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(results, (std::vector<std::string>{
                         "result: success" + lost,
                         "result: success",
                         "result: failure: Can't Open Com Port: COM3 (/nonexistent/tty) did not "
                         "open: no such device" + lost,
                     }));
  std::vector<std::string> texts;
  for (const auto& p : popups()) texts.push_back(p.text);
  EXPECT_EQ(texts, (std::vector<std::string>{not_recorded_popup(path, "No such file or directory"),
                                             "Can't Open Com Port"}));
}

// Lines end as the system's text files do: CR LF on Windows, where Notepad and
// the station's tools read the log.
TEST_F(RunLogTest, LinesEndAsTextFilesOfTheSystemDo) {
  const std::string path = log_path();
  std::string error;
  ASSERT_TRUE(app::append_run_log(path, "first run", &error)) << error;
  ASSERT_TRUE(app::append_run_log(path, "second run", &error)) << error;
#ifdef _WIN32
  EXPECT_EQ(file_text(path, std::ios::binary), "first run\r\nsecond run\r\n");
#else
  EXPECT_EQ(file_text(path, std::ios::binary), "first run\nsecond run\n");
#endif
}

#ifndef _WIN32
// A record that does not fit (the disk is full; here the process's file size limit
// stops the write part way) is cut off again: the log holds whole lines only, and
// the next record starts on a line of its own.
TEST_F(RunLogTest, ARecordIsWrittenWholeOrNotAtAll) {
  const std::string path = log_path();
  std::string error;
  ASSERT_TRUE(app::append_run_log(path, "first run", &error)) << error;
  bool written = true;
  {
    FileSizeLimit full(std::filesystem::file_size(path) + 4);  // "seco" fits
    written = app::append_run_log(path, "second run", &error);
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(error, "File too large");
  EXPECT_EQ(lines_of(path), std::vector<std::string>{"first run"});
  ASSERT_TRUE(app::append_run_log(path, "third run", &error)) << error;
  EXPECT_EQ(lines_of(path), (std::vector<std::string>{"first run", "third run"}));
}

struct ReasonCase {
  app::OpenFailure failure;
  const char* device;
  std::vector<std::string> lines;
};

TEST_F(RunLogTest, OpenFailureNamesTheReasonAndTheGroupToJoin) {
  const ReasonCase cases[] = {
      {{true, "no such device", ""}, "/dev/ttyUSB9", {"COM2 (/dev/ttyUSB9) did not open: no such device"}},
      {{true, "device is busy (held by another program)", ""}, "/dev/ttyS0",
       {"COM2 (/dev/ttyS0) did not open: device is busy (held by another program)"}},
      {{true, "server cannot be reached", ""}, "rfc2217://10.0.0.1:4001",
       {"COM2 (rfc2217://10.0.0.1:4001) did not open: server cannot be reached"}},
      {{true, "permission denied", "dialout"}, "/dev/ttyUSB0",
       {"COM2 (/dev/ttyUSB0) did not open: permission denied",
        "/dev/ttyUSB0 belongs to group dialout: join it with \"sudo usermod -aG dialout $USER\", then "
        "log in again"}},
      // No file to ask for its group.
      {{true, "permission denied", ""}, "/nonexistent/tty", {"COM2 (/nonexistent/tty) did not open: permission denied"}},
  };
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(app::open_failure_lines(2, c.device, c.failure), c.lines);
  }
}

// What the library says of a failed open reaches the run's lines: the device's
// reason, also a sim: option the phone refuses.
TEST_F(RunLogTest, OpenFailureTakesTheLibrarysReason) {
  ::setenv("KRX_COM3", "sim:,colour=red", 1);
  EXPECT_EQ(WComOpen(2, 57600), KRX_INVALID_HANDLE);
  const app::OpenFailure f = app::last_open_failure();
  EXPECT_TRUE(f.at_device);
  EXPECT_EQ(f.reason, "no phone option 'colour'");
  EXPECT_EQ(f.group, "");
  ::unsetenv("KRX_COM3");
}

#endif

// A port this process holds already fails before its device is reached: the
// library's error says why, not the reason of an earlier open.
TEST_F(RunLogTest, OpenFailureBeforeTheDeviceTakesTheLibrarysReason) {
  const PortHandle h = WComOpen(0, 57600);
  ASSERT_NE(h, KRX_INVALID_HANDLE);
  EXPECT_EQ(WComOpen(2, 57600), KRX_INVALID_HANDLE);  // COM3: no such device
  ASSERT_TRUE(app::last_open_failure().at_device);
  EXPECT_EQ(WComOpen(0, 57600), KRX_INVALID_HANDLE);
  EXPECT_EQ(app::open_failure_lines(1, "sim:", app::last_open_failure()),
            std::vector<std::string>{"COM1 (sim:) did not open: Device already in use"});
  WComClose(h);
}

// In a run the reason comes between the open step and the popup; no clean-up is
// told for a port that never opened.
TEST_F(RunLogTest, TheRunShowsTheReasonBeforeThePopup) {
  write_ini("[Mobile]\nComPort = 3\n");
  run({"--batch"});
  std::vector<std::string> shown;
  // Keeps the progress and popup texts in the order they were recorded. The full list is compared,
  // so a clean-up step would show as an extra entry.
  for (const auto& r : rte::script::records())
    if (r.kind == rte::script::Kind::progress || r.kind == rte::script::Kind::popup) shown.push_back(r.text);
  EXPECT_EQ(shown, (std::vector<std::string>{"opening COM3 at 57600 Bd",
                                             "COM3 (/nonexistent/tty) did not open: no such device",
                                             "Can't Open Com Port"}));
}

}  // namespace
}  // namespace krx::test
