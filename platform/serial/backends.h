// The table of serial backends, chosen by the start of the device name.
#pragma once

#include "platform/serial/device.h"

namespace krx::serial {

// Defined by each backend's own file.
extern const Backend kSimBackend;       // "sim:"        the virtual phone, in phonesim/
extern const Backend kRfc2217Backend;   // "rfc2217://"  a network serial server
extern const Backend kPosixTtyBackend;  // ""            any other name is a tty path
extern const Backend kWin32Backend;     // ""            on Windows: a COM device or path

const Backend* backend_for(const char* name);

}  // namespace krx::serial
