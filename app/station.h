// A station run: several ports adjusted at once, one child process per port (the
// library's state is per process). Each child is this program in batch mode for one
// port, its run record on standard output (--log -); the station prefixes each of
// its progress lines with the port, prints a table of the ports at the end and
// writes one run-log line per port.
//
// SIGINT or SIGTERM asks every child to stop (each switches its phone off and closes
// its port); a second one ends them at once. station.cpp, the child processes, is
// not built for Windows (command_line.cpp refuses several ports there);
// station_table.cpp, the table, is.
#pragma once

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run_log.h"

namespace krx::app {

enum class PortOutcome { success, failure, interrupted };

// What the station knows of one port at the end.
struct PortRow {
  RunRecord record;   // from the child's log line, or made up when it left none
  PortOutcome outcome = PortOutcome::failure;
  std::string line;   // the child's log line; empty when it left none
};

// The table, one line per port, and the last line: "result: success" or
// "result: failure (K of N ports)".
std::string station_table(const std::vector<PortRow>& rows);
std::string station_result(const std::vector<PortRow>& rows);

// Runs o.ports side by side; returns the exit status (0 every port succeeded, 1
// not). The run log, if any, is gRunLogPath. Posix only.
int run_station(const Options& o);

}  // namespace krx::app
