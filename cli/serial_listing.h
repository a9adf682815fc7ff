// The serial devices present on this machine, as serial tool kits list them: on Linux
// from sysfs (/sys/class/tty: the devices with hardware behind them, USB vendor,
// product and serial number) and the stable names of /dev/serial/by-id; on Windows
// the COM devices the system knows.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace krx::cli {

struct SerialDevice {
  std::string device;  // /dev/ttyUSB0, COM3
  std::string bus;     // usb, pnp, pci, platform, ... ("" where unknown)
  std::string vendor_id, product_id, serial;  // USB: "0403", "6001"
  std::string manufacturer, product;
  std::vector<std::string> by_id;  // /dev/serial/by-id/... naming it
};

// The devices under `root` ("/" on a live system; a test's copy of the tree else), by
// device name.
std::vector<SerialDevice> list_serial_devices(const std::filesystem::path& root = "/");

}  // namespace krx::cli
