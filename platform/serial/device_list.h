// The serial devices present on this machine, as serial tool kits list them: on
// Linux from sysfs (the ttys with hardware behind them, their bus, a USB device's
// vendor, product, serial number and strings) and the stable names of
// /dev/serial/by-id; on Windows the COM devices the system has registered.
//
// One interface, a file per system: posix_device_list.cpp, win32_device_list.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/serial/device.h"

namespace krx::serial {

struct MachineDevice {
  std::string device;  // the name to open: /dev/ttyUSB0, COM3
  std::string by_id;   // its stable name, /dev/serial/by-id/...; "" where it has none
  std::string bus;     // usb, pnp, pci, platform, ...; "" where unknown
  std::string vendor_id, product_id;  // a USB device's, four hex digits: "0403", "6001"
  std::string serial, manufacturer, product;  // a USB device's strings, printable
};

// The devices, in the order of their names with numbers by value (ttyS2 before
// ttyS10, COM2 before COM10). Reads what the system tells; opens nothing.
std::vector<MachineDevice> list_machine_devices();

// A trial open of `device` (a name list_machine_devices gave) that does not wait
// and closes at once: Status::ok when it opens now, else why not (not_found, denied,
// busy: another program or this one holds it). Sets no line and no modem line; the
// system itself may raise DTR and RTS while a device that nobody holds is open
// (Linux does, and lowers them again at close).
Status probe_machine_device(const std::string& device);

// Tests only: the posix listing reads ROOT/sys and ROOT/dev instead of /sys and
// /dev, and names and opens the devices as ROOT/dev/NAME, so that a copy of a
// machine's tree stands for the machine. "/" is the machine itself (the default).
// No effect on Windows.
void set_machine_root(const std::filesystem::path& root);

// Numbers by value: "ttyS2" before "ttyS10".
bool device_name_less(const std::string& a, const std::string& b);

}  // namespace krx::serial
