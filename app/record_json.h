// A run record as one JSON object: the form of --json (JSON Lines, one object per
// phone), of a station's children's reports and of the spool's files.
//
//   {"type": "run", "run_id": "...", "station": "...", "port": 3, "device": "...",
//    "usb_serial": "...", "operator": "...", "program": "contrast-adjust 1.1.0",
//    "library": "1.1.0", "start": "2024-03-05T06:07:08.123Z", "end": "...",
//    "duration_ms": 1234, "ident": 30, "identity": {"3": "0102A0", "5": null},
//    "dut_id": "...", "contrast_written": 44, "contrast_read": 44,
//    "contrast_stored": 44, "outcome": "pass", "success": true, "reasons": [...],
//    "reason": "..."}
//
// "reasons" are the run's own texts (its popups); "reason" says why it failed as the
// window's status line does ("" after a success).
//
// Unknown values are null; texts that are not given are "".
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "app/run_record.h"

namespace krx::app {

using Json = nlohmann::ordered_json;

Json record_json(const RunRecord& r);
// The record of such an object; false (and *why) for one that is not a run record.
bool record_from_json(const Json& j, RunRecord* r, std::string* why);

// One line of JSON Lines: the object without a newline, non-ASCII kept as UTF-8,
// invalid UTF-8 replaced.
std::string json_line(const Json& j);

}  // namespace krx::app
