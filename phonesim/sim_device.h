// The sim: device: the virtual phone on the bench behind the serial device interface.
// The library's table of backends (link/device_backends.cpp) opens sim: names with it.
#pragma once

#include "platform/serial/device.h"

namespace krx::phonesim {

extern const serial::Backend kSimBackend;  // "sim:[NAME][,key=value...]"

}  // namespace krx::phonesim
