// A station run: several ports adjusted at once, one child process per port (the
// library's state is per process). Each child is this program in batch mode for one
// port (--station-child): it writes its own records (run log, database) the moment
// each of its runs ends, and reports them to the station on its standard output as
// JSON Lines (record_json.h), each run announced as it starts. The station prefixes
// each of the children's progress lines with the port, and at the end prints a table
// of the ports (with --json: the records as they come, then the counts).
//
// With --continuous every child cycles on its own: when its run ends it waits for the
// next phone on its fixture and adjusts it, until stopped; the station shows the
// counts and the yield as runs end, and per port at the end.
//
// SIGINT, SIGTERM or SIGHUP asks every child to stop (each switches its phone off,
// closes its port and writes its record); a second one ends them at once. A child
// killed before its record was written gets one from the station: the run it
// announced, "interrupted" or "fail" with the reason. A child whose station is gone
// finishes its run and writes its record itself.
//
// station.cpp, the child processes, is not built for Windows (command_line.cpp
// refuses several ports there); station_table.cpp, the table, is.
#pragma once

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run_counts.h"
#include "app/run_log.h"

namespace krx::app {

enum class PortOutcome { success, failure, interrupted };

// What the station knows of one port at the end.
struct PortRow {
  RunRecord record;   // the child's last record, or one made up when it left none
  PortOutcome outcome = PortOutcome::failure;
};

// The table, one line per port, and the last line: "result: success" or
// "result: failure (K of N ports)".
std::string station_table(const std::vector<PortRow>& rows);
std::string station_result(const std::vector<PortRow>& rows);

// The end of a --continuous station: a line per port with its counts by outcome and
// its yield, a line for all ports, and the last line "result: N runs, yield Y".
std::string counts_table(const RunCounts& counts, const std::vector<int>& ports);
std::string counts_result(const RunCounts& counts);

// Runs o.ports side by side; returns the exit status (0 every port succeeded, 1
// not; with --continuous: 0 when every port's process ended with its records
// written). Posix only.
int run_station(const Options& o);

}  // namespace krx::app
