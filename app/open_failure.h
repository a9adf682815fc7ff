// Why a port did not open, in words an operator can act on: the operating
// system's reason and, when permission was denied, the group to join.
#pragma once

#include <string>
#include <vector>

namespace krx::app {

struct OpenFailure {
  bool at_device = false;  // the open failed at its device
  std::string reason;      // the device's reason, else the library's last error
  std::string group;       // the group that owns a device file the user may not open
};

// The failure of the last WComOpen, as the library tells it (WComGetOpenFailure).
OpenFailure last_open_failure();

// The progress lines for COM `port` on `device` that failed to open so.
std::vector<std::string> open_failure_lines(int port, const std::string& device,
                                            const OpenFailure& failure);

}  // namespace krx::app
