/*
 * Lists the machine's serial devices through the library and matches a device name against them.
 * usb_serial_of walks that list and returns the serial of the first device names_device accepts.
 */
#include "app/machine_devices.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace krx::app {
namespace {

// More than a machine has serial devices: the record's lookup sees them all.
constexpr std::size_t kAllDevices = 256;

}  // namespace

std::vector<KrxSerialDevice> machine_devices(std::size_t capacity) {
  // At least one element even for capacity 0, because the next line writes into the first; the
  // clamp below then still returns an empty list.
  std::vector<KrxSerialDevice> devices(std::max<std::size_t>(capacity, 1));
  devices[0].size = sizeof(KrxSerialDevice);
  const int n = WComListDevices(devices.data(), static_cast<int>(devices.size()), 0);
  // A negative count gives an empty list, and one above capacity is cut to it.
  devices.resize(static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(capacity))));
  return devices;
}

bool names_device(const std::string& name, const KrxSerialDevice& d) {
  constexpr std::string_view kDeviceNamespace = "\\\\.\\";
  std::string plain = name.starts_with(kDeviceNamespace) ? name.substr(kDeviceNamespace.size()) : name;
  if (plain.empty()) return false;
  if (plain == d.device || plain == d.by_id) return true;
#ifdef _WIN32
  // Case is ignored, so com3 matches COM3; both ends are given, so COM1 does not match COM10.
  const std::string_view device = d.device;
  return std::equal(plain.begin(), plain.end(), device.begin(), device.end(), [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  });
#else
  // Links are resolved on both sides; a path that cannot be resolved, such as a missing file, is
  // no match and throws nothing for it.
  std::error_code a, b;
  const std::filesystem::path x = std::filesystem::canonical(plain, a), y = std::filesystem::canonical(d.device, b);
  return !a && !b && x == y;
#endif
}

std::string usb_serial_of(const std::string& name) {
  // Names of other kinds (sim:, rfc2217://) are no device of this machine.
  if (name.empty() || name.find(':') != std::string::npos) return {};
  for (const KrxSerialDevice& d : machine_devices(kAllDevices))
    if (names_device(name, d)) return d.serial;
  return {};
}

}  // namespace krx::app
