// The Devices section of a configuration file, as the Contrast Adjust tool reads it:
//
//   [Devices]
//   COM1 = /dev/ttyUSB0
//   COM2 = sim:,power=off
//
// Section and key names compare without regard to case; a value is the text after
// the first '=', without the blanks around it and without a matching pair of quotes
// around it, otherwise as it stands (a ';' in it is no comment); the first item of a
// key counts. Lines starting with ';' or '#' are comments.
#pragma once

#include <array>
#include <string>

#include "krx/krx.h"

namespace krx::cli {

// Fills names[n-1] with the device of COM n, "" where the file names none. False with
// *error set when the file cannot be read.
bool read_device_names(const std::string& path, std::array<std::string, KRX_PORT_COUNT>* names,
                       std::string* error);

}  // namespace krx::cli
