// The run log: one line per adjustment run, appended and flushed when the run ends,
// so a phone's contrast can be traced back to the station, the time and the outcome.
// Off unless a file is named: --log FILE, else key File of section Log of the
// configuration file.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace krx::app {

// The log file of this program run; empty: no log; "-": standard output (a station
// run reads its ports' records there, station.h).
extern std::string gRunLogPath;
constexpr const char* kRunLogToStdout = "-";

struct RunRecord {
  std::time_t started = 0;
  int port = 0;
  std::string device;
  std::optional<std::uint32_t> ident;    // the hardware identification, once read
  std::optional<std::uint8_t> contrast;  // the byte stored in EEFULL, once read back
  bool success = false;
  std::vector<std::string> popups;       // the popup texts of the run, in order
};

// The record as one line without its newline: local time (ISO 8601 with the
// offset from UTC), then port=, device=, ident=, contrast=, outcome=, popups=.
std::string run_log_line(const RunRecord& r);
// Its fields as the line shows them: "0x1E" or "none", "0x2C" or "none", the popup
// texts joined by " | ".
std::string ident_text(const RunRecord& r);
std::string contrast_text(const RunRecord& r);
std::string popups_text(const RunRecord& r);

// The record of such a line, all but its start time (the line keeps that); false
// for a line of another form.
bool parse_run_log_line(const std::string& line, RunRecord* r);

// Appends line and a newline to the file, whole or not at all; false with *error
// set when that fails (a FIFO nobody reads fails at once).
bool append_run_log(const std::string& path, const std::string& line, std::string* error);

// Writes a record line to the log of this program run (gRunLogPath): none when it is
// empty, standard output for "-", else the file; a log that cannot be written is
// said on stderr and changes nothing else.
void write_run_log(const std::string& line);

// The log file of this program run: the command line's, else the configuration
// file's; empty means no log.
std::string run_log_path(const std::string& from_command_line, const char* ini_path);

// The record of the run in progress: begun when the run reads its port, written
// when it ends.
void run_begin(int port);
void run_popup(const char* text);
void run_ident(std::uint32_t ident);
void run_contrast(std::uint8_t contrast);
// Writes the line when a log is configured (write_run_log).
void run_end(bool success);
const RunRecord& current_run();

}  // namespace krx::app
