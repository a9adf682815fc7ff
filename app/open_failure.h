// Why a port did not open, in words an operator can act on: the operating
// system's reason and, when permission was denied, the group to join.
#pragma once

#include <string>
#include <vector>

#include "platform/serial/device.h"

namespace krx::app {

// The progress lines for COM `port` on `device` that failed to open with `status`
// (Status::ok: the device opened but could not be set up; the library's last
// error says why).
std::vector<std::string> open_failure_lines(int port, const std::string& device,
                                            serial::Status status);

}  // namespace krx::app
