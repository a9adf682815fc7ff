// Several ports in one batch run: the command line that names them, and the table
// and last line that end the run. (The run itself, with its child processes, is in
// tests/realtime/station_test.cpp.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/station.h"
#include "tests/app/app_fixture.h"

namespace krx::test {
namespace {

// A command line and what it must give: the ports in the order named, or a piece of the error
// text.
struct PortsCase {
  std::vector<std::string> args;
  std::vector<int> ports;  // empty with `error` set: refused
  const char* error = "";
};

TEST(StationCommandLine, PortsAreNamedOneByOneOrAsAList) {
  const PortsCase cases[] = {
      {{"--batch", "--port", "3"}, {3}},
      {{"--batch", "--port", "1", "--port", "3", "--port", "4"}, {1, 3, 4}},
      {{"--batch", "--ports", "1,3-4"}, {1, 3, 4}},
      {{"--batch", "--ports", "10,2-3"}, {10, 2, 3}},  // in the order named
      {{"--batch", "--port", "5", "--ports", "1-2"}, {5, 1, 2}},
      {{"--batch", "--ports", "1-10"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {{"--batch", "--ports", "7-7"}, {7}},
      {{"--port", "3"}, {3}},  // one port needs no batch
      {{"--batch", "--ports", "4-3"}, {}, "--ports takes"},
      {{"--batch", "--ports", "0-2"}, {}, "--ports takes"},
      {{"--batch", "--ports", "1,,3"}, {}, "--ports takes"},
      {{"--batch", "--ports", "1,"}, {}, "--ports takes"},
      {{"--batch", "--ports", "-3"}, {}, "--ports takes"},
      {{"--batch", "--ports", "1-3-4"}, {}, "--ports takes"},
      {{"--batch", "--ports", "11"}, {}, "--ports takes"},
      {{"--batch", "--ports", ""}, {}, "--ports takes"},
      {{"--batch", "--ports"}, {}, "--ports needs a value"},
      {{"--batch", "--port", "3", "--ports", "2-4"}, {}, "COM3 is named twice"},
      {{"--batch", "--ports", "1,1"}, {}, "COM1 is named twice"},
      {{"--port", "1", "--port", "2"}, {}, "several ports need --batch"},
  };
  for (const PortsCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    app::Options o;
    std::string error;
    const bool ok = parse_args(c.args, &o, &error);
#ifdef _WIN32
    // The Windows build runs one port at a time.
    if (c.ports.size() > 1 || std::string(c.error) == "several ports need --batch") {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find("not offered on Windows"), std::string::npos) << error;
      continue;
    }
#endif
    EXPECT_EQ(ok, c.ports.size() > 0);
    if (ok) {
      EXPECT_EQ(o.ports, c.ports);
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

// The refusal comes back as the exit status alone, with no popup.
TEST_F(AppTest, SeveralPortsWithoutBatchEndWithTheUsageStatus) {
  EXPECT_EQ(run({"--ports", "1-2"}), app::kExitBadArguments);
  EXPECT_TRUE(popups().empty());
}

// Leaves ident, contrast and popups unset, which the table shows as none, none and an empty
// reason.
app::PortRow row(int port, const std::string& device, app::PortOutcome outcome) {
  app::PortRow r;
  r.record.port = port;
  r.record.device = device;
  r.outcome = outcome;
  return r;
}

// The reason column is the run's reason, as the window's status line gives it.
TEST(StationTable, OneRowPerPortAndTheLastLineCountsTheFailures) {
  std::vector<app::PortRow> rows{row(1, "/dev/ttyUSB0", app::PortOutcome::success),
                                 row(3, "/dev/pts/12", app::PortOutcome::failure),
                                 row(10, "sim:", app::PortOutcome::interrupted)};
  rows[0].record.ident = 0x1E;
  rows[0].record.contrast = 0x2C;
  rows[1].record.popups = {"Can't Switch Mobile Into Service Mode"};
  rows[1].record.reason = "line gone: COM3 (/dev/pts/12) went away; Can't Switch Mobile Into Service Mode";
  rows[2].record.ident = 0x80;  // a record without a reason: its popups

  rows[2].record.popups = {"not possible to change contrast", "Run interrupted"};
  EXPECT_EQ(app::station_table(rows),
            "port   device        identification  contrast  outcome      reason\n"
            "COM1   /dev/ttyUSB0  0x1E            0x2C      success\n"
            "COM3   /dev/pts/12   none            none      failure      line gone: COM3 (/dev/pts/12) went "
            "away; Can't Switch Mobile Into Service Mode\n"
            "COM10  sim:          0x80            none      interrupted  not possible to change contrast | Run interrupted\n");
  EXPECT_EQ(app::station_result(rows), "result: failure (2 of 3 ports)");
  rows.erase(rows.begin() + 1, rows.end());
  EXPECT_EQ(app::station_result(rows), "result: success");
}

}  // namespace
}  // namespace krx::test
