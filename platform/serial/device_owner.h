// Who may open a device: the group that owns a device file, for telling an
// operator which group to join when an open is refused.
#pragma once

#include <string>

#include "platform/serial/device.h"

namespace krx::serial {

// The name of the group that owns the file at `path`; false when the path is not
// a file here (sim:, rfc2217://, a missing device) or the group has no name.
bool device_group(const std::string& path, std::string* group);

// Why an open of `device` failed, for an operator: the status's text and, where
// permission was refused, the group that owns the device file, which the user may
// join: "permission denied (group dialout)".
std::string open_failure_text(Status status, const std::string& device);

}  // namespace krx::serial
