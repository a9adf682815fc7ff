// The serial backends of the platform layer, each defined by its own file. The table
// that picks one by the start of a device name sits above this layer
// (link/device_backends.cpp), beside the virtual phone's sim: device.
#pragma once

#include "platform/serial/device.h"

namespace krx::serial {

extern const Backend kRfc2217Backend;   // "rfc2217://"  a network serial server
extern const Backend kPosixTtyBackend;  // ""            any other name is a tty path
extern const Backend kWin32Backend;     // ""            on Windows: a COM device or path

}  // namespace krx::serial
