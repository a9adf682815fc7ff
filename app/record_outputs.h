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

// Writes the record to every output of this program run.
void write_record(const RunRecord& r);
// To the files and databases only, not to standard output (the station's records of
// its children's runs, which it shows itself).
void store_record(const RunRecord& r);

// A station's child: {"type": "start", "run_id": ..., "start": ...} for the run that
// has begun; {"type": "notice", "text": ...}, which the station tells once however
// many ports say it. Nothing otherwise.
void announce_run(const RunRecord& r);
void announce_notice(const std::string& text);

}  // namespace krx::app
