// The [Station] section of the configuration file: what every record of this
// station carries.
//
//   [Station]
//   Name = line3-station2      ; default: the host name
//   IdentityData = 3, 5        ; hardware data selectors read after the
//                              ; identification (the line's serial number is in one)
//   Database = runs.sqlite     ; or postgresql://krx@db.example/line3 (--db wins)
//   Spool = /var/tmp/krx-spool ; records waiting for a database (default: the
//                              ; folder krx-spool beside the configuration file)
//
// A password in Database is refused unless the file can be read by its owner alone.
#pragma once

#include <string>

#include "app/command_line.h"
#include "app/run_record.h"

namespace krx::app {

// Where the records go beside the run log.
struct DatabaseSettings {
  std::vector<std::string> targets;
  std::string spool_root;
};

// The station's settings from the file at ini_path and the command line; a file
// that is not there gives the defaults. False, with *why set, for a value the
// program cannot take (a bad selector, a password others can read).
bool read_station_config(const char* ini_path, const Options& o, RecordSettings* out,
                         DatabaseSettings* db, std::string* why);

// Reads the configuration and puts its databases to use: false, with the popup's
// text in *text, when it cannot be used.
bool take_station_config(const Options& o, std::string* text);

// "3, 5" or "3 5": selectors 0 to 255, each once; false for anything else.
bool parse_selectors(const std::string& text, std::vector<int>* out);

}  // namespace krx::app
