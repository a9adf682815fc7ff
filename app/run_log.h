// The run log: one line per adjustment run, appended and flushed when the run ends,
// so a phone's contrast can be traced back to the station, the time and the outcome.
// In a station each port's process appends its own lines.
// Off unless a file is named: --log FILE, else key File of section Log of the
// configuration file.
#pragma once

#include <string>

#include "app/run_record.h"

namespace krx::app {

// The log file of this program run; empty: no log; "-": standard output (a station
// run reads its ports' records there, station.h).
extern std::string gRunLogPath;
constexpr const char* kRunLogToStdout = "-";
// Set once a record of this program run could not be written to its log.
extern bool gRunRecordLost;

// The record as one line without its newline: local time (ISO 8601 with the
// offset from UTC), then port=, device=, ident=, contrast=, outcome=, popups= (the
// line's first form, which older readers know), then result= (the record's outcome),
// run_id=, station=, operator=, usb_serial=, program=, library=, start=, end=,
// duration_ms=, identity=, dut_id=, contrast_written=, contrast_read=, reason= (why
// the run failed, as the window's status line says it). Texts are in double quotes;
// identity= is "SEL:HEX" or "SEL:none" per selector, comma separated.
std::string run_log_line(const RunRecord& r);
// Its fields as the line shows them: "0x1E" or "none", "0x2C" or "none", the popup
// texts joined by " | ".
std::string ident_text(const RunRecord& r);
std::string contrast_text(const RunRecord& r);
std::string popups_text(const RunRecord& r);
// Why the run ended so, for a table: its reason, or its popups where it has none.
std::string reason_text(const RunRecord& r);

// The record of such a line, all but its local start time (start= gives it in UTC,
// the first form none); false for a line of another form. A line of the first form
// ends at popups=; one written before reason= was recorded reads with none.
bool parse_run_log_line(const std::string& line, RunRecord* r);

// Appends line and a newline to the file, whole or not at all; false with *error
// set when that fails (a FIFO nobody reads fails at once).
bool append_run_log(const std::string& path, const std::string& line, std::string* error);

// Whether the log at path holds the record of run_id (among its last MiB).
bool run_log_holds(const std::string& path, const std::string& run_id);

// Writes a record line to the log of this program run (gRunLogPath): none when it is
// empty, standard output for "-", else the file. False, with *error set and
// gRunRecordLost, when the log cannot be written; the caller tells the operator.
bool write_run_log(const std::string& line, std::string* error);

// The log file of this program run: the command line's, else the configuration
// file's; empty means no log.
std::string run_log_path(const std::string& from_command_line, const char* ini_path);

}  // namespace krx::app
