// Which device stands behind COM n.
//
// COM n (index n-1) resolves to the environment variable KRX_COM<n> if it is set,
// else to the name the application configured for that port, else to the platform
// default (/dev/ttyS<n-1> on Linux, \\.\COM<n> on Windows).
#pragma once

#include <string>
#include <string_view>

namespace krx::serial {

constexpr int kComPortCount = 10;

std::string com_device_name(int index);
std::string com_default_name(int index);

// An empty name removes the configured one. Indices outside 0..9 are ignored.
void set_configured_name(int index, std::string_view name);
std::string configured_name(int index);

}  // namespace krx::serial
