// The port check and the trial open behind the run-time's port functions (open_com,
// close_com, probe_coms).
#pragma once

#include <string>

#include "platform/rte/rte.h"
#include "platform/serial/device.h"

namespace krx::rte {

// A port the run-time's port functions take: 1 to serial::kComPortCount.
bool valid_port(int port);

// The line a trial asks for; false for settings no line has.
bool line_of(const ComSettings& s, serial::LineSettings* line);

// Opens `device`, sets `line` and closes it again: "" when the open and the line
// set-up worked, else why not ("no such device", "permission denied (group dialout)").
std::string trial_open(const std::string& device, const serial::LineSettings& line);

}  // namespace krx::rte
