/*
 * Hands each run record to the outputs in the order of kOutputs, and prints start and notice
 * messages for a station child. write_record() goes through the whole table, while store_record()
 * leaves out standard output. Both report false if an output failed.
 */
#include "app/record_outputs.h"

#include <array>
#include <cstdio>

#ifndef _WIN32
#include "app/database_output.h"
#endif
#include "app/record_json.h"
#include "app/run_log.h"
#include "platform/console/console.h"

namespace krx::app {

bool gJsonOutput = false;
bool gStationChild = false;

namespace {

struct RecordOutput {
  const char* name;
  bool is_standard_output;
  bool (*write)(const RunRecord& r, std::string* error);  // false with *error set
};

void put_json_line(const Json& j) {
  console::print(console::Stream::out, "%s\n", json_line(j).c_str());
  // Flushed per line, since a piped stdout is usually buffered and its reader would get the line
  // late.
  std::fflush(stdout);
}

bool to_run_log(const RunRecord& r, std::string* error) {
  // An empty path means no run log is wanted and counts as success.
  return gRunLogPath.empty() || write_run_log(run_log_line(r), error);
}

bool to_standard_output(const RunRecord& r, std::string*) {
  if (gJsonOutput) put_json_line(record_json(r));
  return true;
}

#ifndef _WIN32
// The databases keep a record they cannot take in their spool and tell the operator
// themselves.
bool to_databases(const RunRecord& r, std::string*) {
  // Reports success regardless, so database trouble does not show in the result of write_record().
  write_to_databases(r);
  return true;
}
#endif

#ifdef _WIN32
constexpr std::array<RecordOutput, 2> kOutputs{{
    {"run log", false, to_run_log},
    {"standard output", true, to_standard_output},
}};
#else
// The databases after the run log: a record is in the log before a slow database
// is asked.
constexpr std::array<RecordOutput, 3> kOutputs{{
    {"run log", false, to_run_log},
    {"databases", false, to_databases},
    {"standard output", true, to_standard_output},
}};
#endif

}  // namespace

bool write_record(const RunRecord& r, std::string* log_error) {
  bool written = true;
  // The write stands left of && so that it runs even after an earlier output failed; the other way
  // round, a failed run log would keep the record from the databases.
  for (const RecordOutput& o : kOutputs) written = o.write(r, log_error) && written;
  return written;
}

bool store_record(const RunRecord& r, std::string* log_error) {
  bool written = true;
  for (const RecordOutput& o : kOutputs)
    if (!o.is_standard_output) written = o.write(r, log_error) && written;
  return written;
}

void end_records() {
#ifndef _WIN32
  // Waiting records go out before the databases are stopped.
  send_waiting_records();
  stop_databases();
#endif
}

void announce_run(const RunRecord& r) {
  if (gStationChild) put_json_line({{"type", "start"}, {"run_id", r.run_id}, {"start", utc_text(r.started)}});
}

void announce_notice(const std::string& subject, const std::string& state, const std::string& text) {
  // A station child's notices go to stdout as JSON lines like its records; otherwise the plain
  // text goes to stderr, apart from the JSON output.
  if (gStationChild)
    put_json_line({{"type", "notice"}, {"subject", subject}, {"state", state}, {"text", text}});
  else
    console::print(console::Stream::err, "%s\n", text.c_str());
}

}  // namespace krx::app
