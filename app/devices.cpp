// The "Devices" section of the configuration file: the device behind each port.
//
//   [Devices]
//   COM1 = sim:
//   COM3 = /dev/ttyUSB0
//
// The environment variable KRX_COM<n> still overrides what the file says.
#include <memory>
#include <string>

#include "app/app.h"
#include "app/texts.h"
#include "krx/krx.h"
#include "platform/ini/ini.h"

namespace krx::app {

void apply_device_names(const char* ini_path) {
  std::unique_ptr<ini::IniObject, void (*)(ini::IniText)> ini(ini::Ini_New(1), ini::Ini_Dispose);
  if (ini::Ini_ReadFromFile(ini.get(), ini_path) != ini::kIniOk) return;
  char device[256];
  for (int port = 1; port <= kPortCount; ++port) {
    std::string key = "COM" + std::to_string(port);
    if (ini::Ini_GetString(ini.get(), text::kDevicesSection, key.c_str(), device, sizeof device) == 1)
      WComSetDeviceName(port - 1, device);
  }
}

}  // namespace krx::app
