// Section Devices of a configuration file: the device behind each port, read with
// the INI object the application reads its configuration with, so that every
// program reads one file alike.
#include <memory>
#include <string>

#include "krx/krx.h"
#include "link/arguments.h"
#include "platform/ini/ini.h"

namespace krx::link {
namespace {

constexpr const char* kDevicesSection = "Devices";

using Ini = std::unique_ptr<ini::IniObject, void (*)(ini::IniText)>;

}  // namespace
}  // namespace krx::link

using namespace krx;

extern "C" KRX_API int WComLoadDeviceNames(const char* ini_file, char* reason, int reason_size) {
  link::copy_out("", reason, reason_size);
  if (ini_file == nullptr) return 0;
  link::Ini file(ini::Ini_New(0), ini::Ini_Dispose);
  if (const int rc = ini::Ini_ReadFromFile(file.get(), ini_file); rc != ini::kIniOk) {
    const std::string why = ini::Ini_FileError(file.get());
    link::copy_out(why.empty() ? ini::Ini_ErrorText(rc) : why, reason, reason_size);
    return 0;
  }
  std::string device(ini::kMaxLineBytes + 1, '\0');  // no value is longer than its line
  for (int port = 1; port <= KRX_PORT_COUNT; ++port) {
    const std::string key = "COM" + std::to_string(port);
    if (ini::Ini_GetString(file.get(), link::kDevicesSection, key.c_str(), device.data(),
                           device.size()) == 1)
      WComSetDeviceName(port - 1, device.c_str());
  }
  return 1;
}
