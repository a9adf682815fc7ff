// The run record: its JSON form (--json, a station's children, the spool), what a
// run puts in it (the station's settings, the phone's identity, the contrast written
// and read back), and the command line and [Station] section that set it; over the
// script backend against the virtual phone in virtual time.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/machine_devices.h"
#include "app/record_json.h"
#include "app/record_outputs.h"
#include "app/run_counts.h"
#include "app/run_record.h"
#include "app/station_config.h"
#include "app/stop_request.h"
#include "platform/clock/clock.h"
#include "phonesim/phone_state.h"
#include "tests/app/app_fixture.h"
#include "tests/app/record_fixture.h"
#ifndef _WIN32
#include "tests/support/machine_tree.h"
#endif

namespace krx::test {
namespace {

using app::Json;

// The exact text of the line fixes the order of the keys as well as their values, so moving a key
// fails here even if a reader would not mind. The 1234 ms are the difference of the two times,
// 09.357 less 08.123, and selector 5, which has no data, shows as null and is not left out.
TEST(RunRecordJson, EveryFieldAndBack) {
  const app::RunRecord r = full_record();
  const Json j = app::record_json(r);
  EXPECT_EQ(app::json_line(j),
            "{\"type\":\"run\",\"run_id\":\"0f8e3a52-6c1d-4b7e-9a2f-31c5d7e9b604\","
            "\"station\":\"line 3 \\\"north\\\"\",\"port\":3,\"device\":\"/dev/ttyUSB0\","
            "\"usb_serial\":\"A9XK3C1B\",\"operator\":\"J. Doe\","
            "\"program\":\"contrast-adjust 1.1.0\",\"library\":\"1.1.0\","
            "\"start\":\"2024-03-05T06:07:08.123Z\",\"end\":\"2024-03-05T06:07:09.357Z\","
            "\"duration_ms\":1234,\"ident\":30,\"identity\":{\"3\":\"0102A0\",\"5\":null},"
            "\"dut_id\":\"SN 0042\",\"contrast_written\":44,\"contrast_read\":44,"
            "\"contrast_stored\":44,\"outcome\":\"pass\",\"success\":true,\"reasons\":[],\"reason\":\"\"}");
  // The way back is compared as text after a second trip through record_json. That alone would
  // miss a field which both directions drop; the literal line above is what catches it.
  app::RunRecord back;
  std::string why;
  ASSERT_TRUE(app::record_from_json(j, &back, &why)) << why;
  EXPECT_EQ(app::json_line(app::record_json(back)), app::json_line(j));

  app::RunRecord failed = full_record();
  // These optional values have to travel as null and come back empty. back still holds the first
  // record's values, identification 30 among them, so the reader has to clear what it finds null.
  failed.ident.reset();
  failed.contrast.reset();
  failed.contrast_written.reset();
  failed.contrast_read.reset();
  failed.success = false;
  failed.outcome = app::Outcome::line_gone;
  // The line above has no key for line_gone. The flag is set together with the outcome here, and
  // both have to be there after reading.
  failed.line_gone = true;
  // Two bytes per accented letter, quotes and a line break have to come back unchanged, and in the
  // same order, since the whole list is compared.
  failed.popups = {"Can't Switch Mobile Into Service Mode", "\xC3\xA9t\xC3\xA9 \"quoted\"\n"};
  failed.reason = "line gone: COM3 (/dev/ttyUSB0) went away; Can't Switch Mobile Into Service Mode";
  ASSERT_TRUE(app::record_from_json(app::record_json(failed), &back, &why)) << why;
  EXPECT_EQ(back.popups, failed.popups);
  EXPECT_EQ(back.reason, failed.reason);
  // A record spooled before it had a reason reads with none.
  Json older = app::record_json(failed);
  // Only the reason may be missing. A missing dut_id is refused, as the end of the next test
  // shows.
  older.erase("reason");
  ASSERT_TRUE(app::record_from_json(older, &back, &why)) << why;
  EXPECT_EQ(back.reason, "");
  EXPECT_FALSE(back.ident.has_value());
  EXPECT_EQ(back.outcome, app::Outcome::line_gone);
  EXPECT_TRUE(back.line_gone);
}

struct BadJson {
  const char* change;  // a field and its new value, as JSON
  const char* why;
};

// What a station or the spool reads is checked: a record it cannot trust is none.
TEST(RunRecordJson, RefusesWhatIsNoRecord) {
  // Some cases sit close to the edge of a rule: the end at 08.000 is 123 ms before the full
  // record's start at 08.123, and 256 is one more than a contrast byte holds.
  const BadJson cases[] = {
      {R"({"type": "counts"})", "not a run record"},
      {R"({"run_id": "not-a-uuid"})", "\"run_id\" is not a UUID"},
      {R"({"port": 11})", "\"port\" is out of range"},
      {R"({"port": null})", "\"port\" is null"},
      {R"({"ident": -1})", "\"ident\" is out of range"},
      {R"({"ident": "0x1E"})", "\"ident\" is not a whole number"},
      {R"({"contrast_read": 256})", "\"contrast_read\" is out of range"},
      {R"({"start": "2024-03-05 06:07:08"})", "\"start\" is not a UTC time"},
      {R"({"end": "2024-03-05T06:07:08.000Z"})", "\"end\" is before the start"},
      {R"({"outcome": "success"})", "\"outcome\" is none of the outcomes"},
      {R"({"reasons": "one"})", "\"reasons\" is not a list"},
      {R"({"reasons": [1]})", "\"reasons\" holds something other than texts"},
      {R"({"identity": {"x": "01"}})", "\"identity\" names no selector"},
      {R"({"identity": {"3": "0G"}})", "\"identity\" holds data that is not hex"},
      {R"({"success": 1})", "\"success\" is not true or false"},
      {R"({"station": null})", "\"station\" is not a text"},
      {R"({"reason": ["one"]})", "\"reason\" is not a text"},
  };
  // Each change is laid over a record that reads well, so the changed field is the only cause for
  // a refusal. update() replaces whole top-level values: the identity of a case takes the place of
  // the full one and is not merged with it. The message is compared in full because it has to name
  // the field.
  for (const BadJson& c : cases) {
    SCOPED_TRACE(c.change);
    Json j = app::record_json(full_record());
    j.update(Json::parse(c.change));
    app::RunRecord r;
    std::string why;
    EXPECT_FALSE(app::record_from_json(j, &r, &why));
    EXPECT_EQ(why, c.why);
  }
  // A missing key gets the same message as a text field of the wrong kind, so the reader must look
  // for the key before it takes its value.
  Json j = app::record_json(full_record());
  j.erase("dut_id");
  app::RunRecord r;
  std::string why;
  EXPECT_FALSE(app::record_from_json(j, &r, &why));
  EXPECT_EQ(why, "\"dut_id\" is not a text");
}

// A thousand ids are made first and checked afterwards, so the same list serves for the form of
// each id and for the search for duplicates.
TEST(RunRecord, IdsAreRandomVersion4Uuids) {
  std::vector<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.push_back(app::new_run_id());
  for (const std::string& id : ids) {
    ASSERT_TRUE(app::is_run_id(id)) << id;
    // In the 8-4-4-4-12 form the third group starts at index 8 + 1 + 4 + 1 = 14, and its first
    // digit is the version. The fourth group starts at 14 + 4 + 1 = 19; its first digit carries
    // the variant, which leaves only 8, 9, a or b.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  }
  // Sorting brings equal ids next to each other, which unique() needs; it returns the old end only
  // if it dropped nothing.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  // One id is a digit short at 35 characters, one has the right length but ends in g, and the last
  // reaches 36 characters only because an x makes up for the missing first hyphen. A check of the
  // length alone would take the last two.
  EXPECT_FALSE(app::is_run_id("0f8e3a52-6c1d-4b7e-9a2f-31c5d7e9b60"));
  EXPECT_FALSE(app::is_run_id("0f8e3a52-6c1d-4b7e-9a2f-31c5d7e9b60g"));
  EXPECT_FALSE(app::is_run_id("0f8e3a526c1d-4b7e-9a2f-31c5d7e9b604x"));
}

struct TimeCase {
  const char* text;
  bool ok;
  app::EpochMs t;
};

// The form is strict: milliseconds, the T and the final Z are all required, and an offset of
// +00:00 is refused although it means the same time. The leap day case lies 1 ms before 1 March
// 2024, which is 1709251200000.
TEST(RunRecord, UtcTimesWithMilliseconds) {
  const TimeCase cases[] = {
      {"1970-01-01T00:00:00.000Z", true, 0},
      {"2024-03-05T06:07:08.123Z", true, 1709618828123},
      {"2024-02-29T23:59:59.999Z", true, 1709251199999},
      {"2024-03-05T06:07:08Z", false, 0},
      {"2024-03-05T06:07:08.123+00:00", false, 0},
      {"2024-13-05T06:07:08.123Z", false, 0},
      {"2024-03-05T24:07:08.123Z", false, 0},
      {"2024-03-05 06:07:08.123Z", false, 0},
      {"", false, 0},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from -1 makes the 1970 case count: its result is 0, so a parser that returned true
    // without storing a time would be noticed.
    app::EpochMs t = -1;
    EXPECT_EQ(app::parse_utc(c.text, &t), c.ok);
    // A refused text leaves no promise about t, so the value and the way back to text are checked
    // only for the good ones.
    if (c.ok) {
      EXPECT_EQ(t, c.t);
      EXPECT_EQ(app::utc_text(t), c.text);
    }
  }
}

// The three inputs that outcome_of is tried with here, and the outcome they must give; the other
// fields of the record stay at their defaults.
struct OutcomeCase {
  bool success;
  std::vector<std::string> popups;
  bool gone;
  app::Outcome outcome;
};

// The order of the rules matters. A successful run with the contrast popup is a refused type, but
// the same popup in a failed run with a second one is a plain fail. A lost line outranks the
// missing service mode, which would otherwise mean no phone.
TEST(RunRecord, OutcomeFromWhatTheRunDid) {
  const OutcomeCase cases[] = {
      {true, {}, false, app::Outcome::pass},
      {true, {"not possible to change contrast"}, false, app::Outcome::refused_type},
      {false, {"not possible to change contrast", "Can't switch Mobile off"}, false, app::Outcome::fail},
      {false, {"Can't Switch Mobile Into Service Mode"}, false, app::Outcome::no_phone},
      {false, {"Can't Switch Mobile Into Service Mode"}, true, app::Outcome::line_gone},
      {false, {"Run interrupted"}, false, app::Outcome::interrupted},
      {false, {"Can't Open Com Port"}, false, app::Outcome::fail},
      {false, {"Mobile is in NormalMode, turn off !!!"}, false, app::Outcome::fail},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.popups));
    app::RunRecord r;
    r.success = c.success;
    r.popups = c.popups;
    r.line_gone = c.gone;
    EXPECT_EQ(app::outcome_of(r), c.outcome);
  }
  // Going through the table in both directions also shows that no two outcomes share a name: a
  // second entry with the same text could not give back its own outcome.
  for (const app::OutcomeName& n : app::kOutcomeNames) {
    EXPECT_EQ(app::outcome_of(std::string_view(n.name)), n.outcome);
    EXPECT_STREQ(app::outcome_name(n.outcome), n.name);
  }
}

// Without a pass or a fail there is nothing to divide by, so the yield is absent and not 0.
TEST(RunCounts, YieldIsPassAmongPassAndFail) {
  app::RunCounts counts;
  EXPECT_FALSE(counts.yield().has_value());
  app::RunRecord r;
  // Port 1 gets only passes and a fail, port 2 only outcomes outside the yield, and port 3 one of
  // each sort, so the three ports cover a fraction, no yield and a full yield.
  const std::pair<int, app::Outcome> runs[] = {
      {1, app::Outcome::pass},         {1, app::Outcome::pass},       {1, app::Outcome::fail},
      {2, app::Outcome::refused_type}, {2, app::Outcome::no_phone},   {2, app::Outcome::interrupted},
      {3, app::Outcome::pass},         {3, app::Outcome::line_gone},
  };
  for (const auto& [port, outcome] : runs) {
    r.port = port;
    r.outcome = outcome;
    counts.add(r);
  }
  // All eight runs count as runs, but only three passes and one fail enter the yield: 3 / 4 =
  // 0.75. Port 1 has 2 of 3, and port 2 has three runs but no yield.
  EXPECT_EQ(counts.runs(), 8);
  EXPECT_DOUBLE_EQ(*counts.yield(), 0.75);
  EXPECT_DOUBLE_EQ(*counts.port_yield(1), 2.0 / 3.0);
  EXPECT_FALSE(counts.port_yield(2).has_value());
  // This record is only described, not added: the totals in the line stay at 8 runs and 1 fail.
  // With no reason set, the line takes the first popup and leaves out "more".
  r.port = 1;
  r.outcome = app::Outcome::fail;
  r.popups = {"Can't get Hardware Identification", "more"};
  EXPECT_EQ(counts.after_run(r),
            "fail: Can't get Hardware Identification | COM1: pass 2, fail 1, yield 66.7% | all ports: 8"
            " runs, pass 3, fail 1, refused-type 1, no-phone 1, interrupted 1, line-gone 1, yield 75.0%");
  // Unlike the text line, which leaves out outcomes that did not occur, the JSON gives every
  // outcome for each port, zeros included. A port without a yield has null, so a reader can tell
  // it from a yield of 0.
  EXPECT_EQ(app::json_line(counts.json()),
            "{\"type\":\"counts\",\"runs\":8,\"pass\":3,\"fail\":1,\"refused-type\":1,"
            "\"no-phone\":1,\"interrupted\":1,\"line-gone\":1,\"yield\":0.75,\"ports\":{"
            "\"COM1\":{\"runs\":3,\"pass\":2,\"fail\":1,\"refused-type\":0,\"no-phone\":0,"
            "\"interrupted\":0,\"line-gone\":0,\"yield\":0.6666666666666666},"
            "\"COM2\":{\"runs\":3,\"pass\":0,\"fail\":0,\"refused-type\":1,\"no-phone\":1,"
            "\"interrupted\":1,\"line-gone\":0,\"yield\":null},"
            "\"COM3\":{\"runs\":2,\"pass\":1,\"fail\":0,\"refused-type\":0,\"no-phone\":0,"
            "\"interrupted\":0,\"line-gone\":1,\"yield\":1.0}}}");
}

struct SelectorCase {
  const char* text;
  std::vector<int> selectors;  // empty with ok false: refused
  bool ok;
};

// Commas, blanks and tabs all separate, and an empty text is a valid empty list. A number followed
// by a letter, a number above 255 and a repeated selector each refuse the whole text.
TEST(StationConfig, IdentityDataNamesSelectors) {
  const SelectorCase cases[] = {
      {"", {}, true},          {"3", {3}, true},          {"3, 5", {3, 5}, true},
      {"3 5\t7", {3, 5, 7}, true}, {"0,255", {0, 255}, true}, {"256", {}, false},
      {"-1", {}, false},       {"3,3", {}, false},        {"3;5", {}, false},
      {"x", {}, false},        {"3x", {}, false},
  };
  for (const SelectorCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<int> got;
    // The list is compared only when the text was taken; what a refusal leaves in it is not fixed
    // here.
    EXPECT_EQ(app::parse_selectors(c.text, &got), c.ok);
    if (c.ok) {
      EXPECT_EQ(got, c.selectors);
    }
  }
}

struct ArgsCase {
  std::vector<std::string> args;
  const char* error;  // "" when taken
};

// The cases fix how the options depend on each other: an id needs a batch run and a port named on
// the command line, and a continuous run takes no id because one id cannot fit a row of phones. An
// id may itself contain an equals sign, as in 1=a=b.
TEST(RecordCommandLine, OperatorDutIdJsonContinuous) {
  // One byte over the limit, 129 in all, so the limit itself is tested and not just some very long
  // text.
  const std::string long_id(app::kMaxIdText + 1, 'x');
  const ArgsCase cases[] = {
      {{"--batch", "--port", "1", "--json", "--operator", "J. Doe"}, ""},
      {{"--batch", "--port", "1", "--dut-id", "1=SN 42"}, ""},
      {{"--batch", "--port", "1", "--dut-id=1=a=b"}, ""},
      {{"--batch", "--port", "1", "--continuous"}, ""},
      {{"--port", "1", "--dut-id", "1=SN"}, "--dut-id needs --batch"},
      {{"--batch", "--dut-id", "1=SN"}, "--dut-id names COM1, which the run does not use: name it with --port"},
      {{"--batch", "--port", "1", "--dut-id", "2=SN"}, "--dut-id names COM2, which the run does not use"},
      {{"--batch", "--port", "1", "--dut-id", "1="}, "--dut-id takes N=TEXT"},
      {{"--batch", "--port", "1", "--dut-id", "SN"}, "--dut-id takes N=TEXT"},
      {{"--batch", "--port", "1", "--dut-id", "1=a", "--dut-id", "1=b"}, "--dut-id names COM1 twice"},
      {{"--batch", "--port", "1", "--dut-id", "1=" + long_id}, "--dut-id: an id has at most 128 bytes"},
      {{"--batch", "--port", "1", "--operator", long_id}, "--operator takes at most 128 bytes"},
      {{"--batch", "--port", "1", "--continuous", "--dut-id", "1=SN"}, "--dut-id names one phone"},
      {{"--port", "1", "--continuous"}, "--continuous needs --batch"},
      {{"--json=yes"}, "--json takes no value"},
  };
  for (const ArgsCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    app::Options o;
    std::string error;
    const bool ok = parse_args(c.args, &o, &error);
    EXPECT_EQ(ok, std::string(c.error).empty()) << error;
    if (!ok) {
      // Only a part of the message has to match, so the wording around it may change without
      // touching the table.
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

// Runs the whole program through the fixture's run() and reads its standard output back as
// records.
class RecordRunTest : public AppTest {
 protected:
  // The JSON switch is a global that outlives a run, so it is cleared here; otherwise a test that
  // passed --json would change the output of those after it.
  void TearDown() override {
    app::gJsonOutput = false;
    AppTest::TearDown();
  }
  // A batch run's standard output, as JSON Lines.
  std::vector<Json> json_run(std::vector<std::string> args, int* rc = nullptr) {
    ::testing::internal::CaptureStdout();
    // The capture has to start before the run and be collected after it. Each line is then parsed
    // by itself, so any other text on standard output makes the parse throw and the test fail.
    const int code = run(std::move(args));
    if (rc) *rc = code;
    std::istringstream out(::testing::internal::GetCapturedStdout());
    std::vector<Json> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(Json::parse(line));
    return lines;
  }
  // The virtual phone's inner state, to be set up before the run that should see it.
  phonesim::PhoneState& state() { return phone().state(); }
};

// A batch run with --json: its record, then the counts, on standard output; the
// station's name and the phone's hardware data come from [Station].
TEST_F(RecordRunTest, JsonRecordWithTheStationAndThePhonesIdentity) {
  write_ini("[Mobile]\nComPort = 1\n[Station]\nName = line-3 east\nIdentityData = 3, 7\n");
  // Only selector 3 gets data. Selector 7 is asked for as well but has none, which gives the null
  // in the identity below.
  state().ident.data[3] = {0x12, 0x34, 0xAB};
  int rc = -1;
  const std::vector<Json> out = json_run(
      {"--batch", "--port", "1", "--json", "--contrast", "300", "--operator", "J. Doe", "--dut-id",
       "1=SN-42"},
      &rc);
  EXPECT_EQ(rc, 0);
  // Exactly two lines: one run and the counts. The index accesses below rely on this, hence the
  // ASSERT.
  ASSERT_EQ(out.size(), 2u);
  const Json& r = out[0];
  EXPECT_EQ(r["type"], "run");
  EXPECT_EQ(r["station"], "line-3 east");
  EXPECT_EQ(r["operator"], "J. Doe");
  EXPECT_EQ(r["dut_id"], "SN-42");
  EXPECT_EQ(r["port"], 1);
  EXPECT_EQ(r["device"], "sim:");
  EXPECT_EQ(r["usb_serial"], "");
  EXPECT_EQ(r["ident"], 0x1E);
  EXPECT_EQ(r["identity"], Json::parse(R"({"3": "1234AB", "7": null})"));
  // The contrast asked for is 300, or 0x12C, and the phone's byte takes the low part: 300 - 256 =
  // 44 = 0x2C. The value read back has to agree with the one written.
  EXPECT_EQ(r["contrast_written"], 0x2C);
  EXPECT_EQ(r["contrast_read"], 0x2C);
  EXPECT_EQ(r["outcome"], "pass");
  EXPECT_EQ(r["library"], WGetLibraryVersion());
  // The run's length on the process clock: here virtual, so exact to the waits.
  EXPECT_GE(r["duration_ms"].get<int>(), 1000);
  // The upper bound catches an added wait or retry in a normal run: virtual time moves by the
  // program's waits, not by the speed of the machine.
  EXPECT_LT(r["duration_ms"].get<int>(), 1500);
  EXPECT_EQ(out[1]["type"], "counts");
  EXPECT_EQ(out[1]["pass"], 1);
  EXPECT_EQ(out[1]["yield"], 1.0);
  // The selectors were asked after the identification, in their order.
  const auto asked = requests(0x05, 0x25);
  ASSERT_EQ(asked.size(), 2u);
  // The first data byte repeats the request's own code and the second is the selector, so the two
  // requests differ only in the last byte.
  EXPECT_EQ(asked[0].data, (std::vector<std::uint8_t>{0x25, 3}));
  EXPECT_EQ(asked[1].data, (std::vector<std::uint8_t>{0x25, 7}));
}

// Without IdentityData nothing more is asked of the phone than before.
TEST_F(RecordRunTest, NoIdentityDataAsksNothingMore) {
  // No [Station] section at all: the station's name falls back to the host's, and the port comes
  // from ComPort because the command line names none.
  write_ini("[Mobile]\nComPort = 1\n");
  const std::vector<Json> out = json_run({"--batch", "--json"});
  ASSERT_EQ(out.size(), 2u);
  // An empty object, not null and not a missing key, so a reader can go through the identity
  // without a special case.
  EXPECT_EQ(out[0]["identity"], Json::object());
  EXPECT_EQ(out[0]["station"], app::host_name());
  EXPECT_EQ(out[0]["operator"], "");
  EXPECT_TRUE(requests(0x05, 0x25).empty());
}

TEST_F(RecordRunTest, AStationSectionThatCannotBeUsedEndsTheProgram) {
  // One bad entry spoils the whole list: the valid 3 before it is not used alone.
  write_ini("[Mobile]\nComPort = 1\n[Station]\nIdentityData = 3, serial\n");
  EXPECT_EQ(run({"--batch"}), 1);
  const auto shown = popups();
  // The ASSERT guards the access to the first popup. Its text has to quote the setting as written,
  // so that the operator can find it in the file.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text,
            "Can't read Station in INI-File default.ini: IdentityData = 3, serial: not a list of"
            " hardware data selectors 0 to 255, each once");
  EXPECT_TRUE(requests(0x02, 0x14).empty());  // no phone was asked anything
}

// A shift on one fixture: each run waits for the next phone, here one put on the
// bench 5 s after the last was switched off.
TEST_F(RecordRunTest, AShiftAdjustsPhoneAfterPhone) {
  phone().set_next_phone(clock::millis(5000));
  write_ini("[Mobile]\nComPort = 1\n");
  ::testing::internal::CaptureStdout();
  // The number of runs is what ends the shift here; the return value 0 covers all three.
  EXPECT_EQ(run({"--batch", "--continuous", "--runs", "3", "--contrast", "300", "--log", "runs.log"}), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "port  runs  pass  fail  refused-type  no-phone  interrupted  line-gone  yield\n"
            "COM1  3     3     0     0             0         0            0          100.0%\n"
            "all   3     3     0     0             0         0            0          100.0%\n"
            "result: 3 runs, 3 pass, 0 fail, yield 100.0%\n");
  // Progress lines go to the script backend, not to standard output, which the exact comparison
  // above shows to hold the table and the result alone.
  std::vector<std::string> waits, counts;
  for (const auto& r : rte::script::of_kind(rte::script::Kind::progress)) {
    if (r.text == "waiting for the next phone on COM1") waits.push_back(r.text);
    if (r.text.starts_with("pass | COM1: ")) counts.push_back(r.text);
  }
  // There is a wait before each run, the first one included, so three runs give three waits, but
  // only two changes of phone.
  EXPECT_EQ(waits.size(), 3u);
  EXPECT_EQ(counts, (std::vector<std::string>{
                        "pass | COM1: pass 1, fail 0, yield 100.0% | all ports: 1 runs, pass 1, fail 0, yield 100.0%",
                        "pass | COM1: pass 2, fail 0, yield 100.0% | all ports: 2 runs, pass 2, fail 0, yield 100.0%",
                        "pass | COM1: pass 3, fail 0, yield 100.0% | all ports: 3 runs, pass 3, fail 0, yield 100.0%"}));
  EXPECT_EQ(phone().next_phones(), 2);
  // Two empty benches of 5 s between three runs of about 1.1 s: no run started on an
  // empty bench.
  EXPECT_GE(elapsed_ms(), 2 * 5000 + 3 * 1000);
  // Between 13 s and 16 s in virtual time: two waits of 5 s and three runs of at least 1 s, with 3
  // s to spare. A run tried on an empty bench would add its own waits to this.
  EXPECT_LT(elapsed_ms(), 2 * 5000 + 3 * 1000 + 3000);
  // The log gets one line per run, and each must tell of a pass, so a failed attempt in between
  // would show here too.
  std::ifstream log("runs.log");
  int lines = 0;
  for (std::string line; std::getline(log, line); ++lines)
    EXPECT_NE(line.find(" result=pass "), std::string::npos) << line;
  EXPECT_EQ(lines, 3);
}

// A phone whose switch-off was not confirmed may still be on the fixture: the next
// run waits until it has fallen silent, then for the next phone.
TEST_F(RecordRunTest, AShiftWaitsForAPhoneNotSwitchedOffToGoFirst) {
  phone().set_next_phone(clock::millis(2000));
  // Switched off at once, but the answer comes too late for both requests, and for the
  // clean-up's switch-off after them (a repeat, which would take the late answer as its
  // own: four waits of 250 ms).
  state().unanswered.answer_late(0x0E, 0x04, 2, clock::millis(1500));
  write_ini("[Mobile]\nComPort = 1\n");
  ::testing::internal::CaptureStdout();
  // Two runs: the first fails because its switch-off gets no answer in time, and the second shows
  // that the shift goes on after a failure.
  EXPECT_EQ(run({"--batch", "--continuous", "--runs", "2", "--log", "runs.log"}), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("result: 2 runs, 1 pass, 1 fail, yield 50.0%\n"), std::string::npos) << out;
  std::vector<std::string> shown;
  // Only the waits, the notice that the phone has gone and the counts are kept, in the order in
  // which they came; other progress is left out so that it does not tie the test to the steps of a
  // run.
  for (const auto& r : rte::script::of_kind(rte::script::Kind::progress))
    if (r.text.starts_with("waiting for") || r.text == "the last phone is gone" ||
        r.text.find(" | COM1: ") != std::string::npos)
      shown.push_back(r.text);
  // The notice comes only in the second wait, because the first has no earlier phone to see off.
  // It has to stand before the second result, or the run would have taken the old phone for the
  // new one.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "waiting for the next phone on COM1",
                       "fail: Can't switch Mobile off | COM1: pass 0, fail 1, yield 0.0% | all ports: 1 runs,"
                       " pass 0, fail 1, yield 0.0%",
                       "waiting for the next phone on COM1", "the last phone is gone",
                       "pass | COM1: pass 1, fail 1, yield 50.0% | all ports: 2 runs, pass 1, fail 1, yield 50.0%"}));
}

// A stop before any phone came ends the shift with no record.
TEST_F(RecordRunTest, AShiftStoppedWhileWaitingWritesNoRecord) {
  phone().set_silent(true);
  write_ini("[Mobile]\nComPort = 1\n");
  // The stop is requested before the run begins, so it is already there when the shift starts to
  // wait, and the silent phone makes sure that no run can start first.
  app::set_stop_requested(true);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run({"--batch", "--continuous", "--json", "--log", "runs.log"}), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The request is a global as well and has to be withdrawn, or the next test's run would stop at
  // once.
  app::set_stop_requested(false);
  // The whole output is parsed as a single JSON text. A run record before the counts would make
  // that parse throw, so this also shows that no record was printed.
  EXPECT_EQ(Json::parse(out)["runs"], 0);
  EXPECT_FALSE(std::filesystem::exists("runs.log"));
}

#ifndef _WIN32
// The record names the adapter by its USB serial number, whatever name opens it.
TEST_F(AppTest, UsbSerialOfTheDeviceAPortOpens) {
  MachineTree tree(dir_ / "machine");
  Pty adapter, other;
  // The tree's ttyUSB0 leads to a pseudo terminal, so the lookup has a real device to compare,
  // without an adapter on the machine.
  tree.link("dev/ttyUSB0", adapter.slave());
  EXPECT_EQ(app::usb_serial_of(tree.device("serial/by-id/usb-FTDI_FT232R_USB_UART_A9XK3C1B-if00-port0")),
            "A9XK3C1B");
  // This name does not contain the serial number, yet has to give the same one as the long name,
  // whose part before -if00 is A9XK3C1B.
  EXPECT_EQ(app::usb_serial_of(tree.device("ttyUSB0")), "A9XK3C1B");
  // A terminal outside the tree, the virtual phone, a network port and an empty name have no USB
  // serial; each gives an empty text, as the record's usb_serial field then shows.
  EXPECT_EQ(app::usb_serial_of(other.slave()), "");
  EXPECT_EQ(app::usb_serial_of("sim:"), "");
  EXPECT_EQ(app::usb_serial_of("rfc2217://127.0.0.1:4001"), "");
  EXPECT_EQ(app::usb_serial_of(""), "");
}
#endif

}  // namespace
}  // namespace krx::test
