// The "Devices" section of the configuration file: the device behind each port,
// read by the library (WComLoadDeviceNames), as krx --ini reads it.
//
//   [Devices]
//   COM1 = sim:
//   COM3 = /dev/ttyUSB0
//
// The environment variable KRX_COM<n> still overrides what the file says.
#include <array>
#include <filesystem>
#include <system_error>

#include "app/app.h"
#include "krx/krx.h"
#include "platform/utf8/utf8.h"

namespace krx::app {

bool apply_device_names(const char* ini_path, std::string* why) {
  std::error_code ec;
  if (!std::filesystem::exists(utf8::to_path(ini_path), ec)) return true;  // no file, no names
  std::array<char, 256> reason{};
  if (WComLoadDeviceNames(ini_path, reason.data(), static_cast<int>(reason.size())) == 1) return true;
  *why = reason.data();
  return false;
}

}  // namespace krx::app
