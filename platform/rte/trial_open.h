// The port check and the trial open behind the run-time's port functions (open_com,
// close_com, probe_coms), through the library's krx.h.
#pragma once

#include <string>

#include "platform/rte/rte.h"

namespace krx::rte {

// A port the run-time's port functions take: 1 to KRX_PORT_COUNT.
bool valid_port(int port);

// The device the library resolves COM `port` to (WComGetDeviceName); "" for none.
std::string device_of_port(int port);

// Opens `device`, sets the line of `settings` and closes it again (WComTryDeviceWithin),
// within `bound_ms` when it is not 0: "" when the open and the line set-up worked, else
// why not ("no such device", "permission denied (group dialout)").
std::string trial_open(const std::string& device, const ComSettings& settings,
                       unsigned bound_ms = 0);

}  // namespace krx::rte
