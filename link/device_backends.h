// Which backend opens a device name: the virtual phone (sim:), a network serial
// server (rfc2217://) or the platform's serial device (any other name). The table
// sits above the platform layer, which names no backend of phonesim/.
#pragma once

#include <string>

#include "platform/serial/device.h"
#include "platform/serial/device_table.h"

namespace krx::link {

// The backend whose prefix starts `name`: never null, the last takes every name.
const serial::Backend& backend_for(const char* name);

// Opens `name` with its backend and issues a handle; *why (if given) gets the
// backend's own reason for a failure, or stays empty.
serial::Status open_device(const char* name, serial::Handle* out, std::string* why = nullptr);

}  // namespace krx::link
