// The serial devices of this machine (WComListDevices), and which of them a device
// name opens: for the port dialog's list and for a run's record of its adapter.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "krx/krx.h"

namespace krx::app {

// The first `capacity` devices of the machine, not tried.
std::vector<KrxSerialDevice> machine_devices(std::size_t capacity);

// Whether `name` opens the device `d`: its own name, its stable name, or (on Linux) a
// link to the same device file; "\\.\COM3" names COM3.
bool names_device(const std::string& name, const KrxSerialDevice& d);

// The USB serial number of the device `name` opens; "" where the machine tells none.
std::string usb_serial_of(const std::string& name);

}  // namespace krx::app
