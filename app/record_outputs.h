// Where a run record goes when its run ends, each output in turn: the run log
// (run_log.h), one JSON line on standard output with --json (record_json.h), and the
// databases (run_database.h). Each is written the moment the run ends, so a process
// that is killed later keeps the records of the runs it finished.
#pragma once

#include <string>

#include "app/run_record.h"

namespace krx::app {

// --json: every record, and the counts at the end, as JSON Lines on standard output.
extern bool gJsonOutput;
// --station-child: each run is also announced on standard output as it starts.
extern bool gStationChild;

// Writes the record to every output of this program run; false, with *log_error set,
// when the run log could not be written (the other outputs are written all the same).
bool write_record(const RunRecord& r, std::string* log_error);
// To the files and databases only, not to standard output (the station's records of
// its children's runs, which it shows itself); as write_record.
bool store_record(const RunRecord& r, std::string* log_error);

// A program run ends: one more try for records that wait for a database, whose
// connections then close.
void end_records();

// A station's child: {"type": "start", "run_id": ..., "start": ...} for the run that
// has begun. Nothing otherwise.
void announce_run(const RunRecord& r);
// A notice for the operator about `subject` (a database) in `state` ("down", "up"):
// on stderr; from a station's child {"type": "notice", "subject": ..., "state": ...,
// "text": ...}, which the station tells when the subject's state changes, once however
// many ports say it.
void announce_notice(const std::string& subject, const std::string& state, const std::string& text);

}  // namespace krx::app
