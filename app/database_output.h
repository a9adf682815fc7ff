// The records' way into the databases of this program run (--db, [Station]
// Database): each record is written the moment its run ends. A database that
// cannot take it (down, locked past the busy timeout, refusing) never stops the
// line: the record waits in the spool (run_spool.h) and the operator is told once;
// with the next record the database takes, the waiting ones follow, and the
// operator is told that it is back. The run log has every record meanwhile.
#pragma once

#include <string>
#include <vector>

#include "app/run_record.h"

namespace krx::app {

// The databases of this program run, each with its spool folder under spool_root.
void use_databases(const std::vector<std::string>& targets, const std::string& spool_root);
void write_to_databases(const RunRecord& r);
// One more try for what waits (a program run ends).
void send_waiting_records();
// Closes every connection and forgets the databases.
void stop_databases();

// The spool folder of a target under root: its name made of the redacted target's
// letters, digits, '.', '-' and '_' (others '_').
std::string spool_folder(const std::string& root, const std::string& target);

}  // namespace krx::app
