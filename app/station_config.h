// The [Station] section of the configuration file: what every record of this
// station carries.
//
//   [Station]
//   Name = line3-station2      ; default: the host name
//   IdentityData = 3, 5        ; hardware data selectors read after the
//                              ; identification (the line's serial number is in one)
#pragma once

#include <string>

#include "app/command_line.h"
#include "app/run_record.h"

namespace krx::app {

// The station's settings from the file at ini_path and the command line; a file
// that is not there gives the defaults. False, with *why set, for a value the
// program cannot take (a bad selector).
bool read_station_config(const char* ini_path, const Options& o, RecordSettings* out, std::string* why);

// "3, 5" or "3 5": selectors 0 to 255, each once; false for anything else.
bool parse_selectors(const std::string& text, std::vector<int>* out);

}  // namespace krx::app
