// Who may open a device: the group that owns a device file, for telling an
// operator which group to join when an open is refused.
#pragma once

#include <string>

namespace krx::serial {

// The name of the group that owns the file at `path`; false when the path is not
// a file here (sim:, rfc2217://, a missing device) or the group has no name.
bool device_group(const std::string& path, std::string* group);

}  // namespace krx::serial
