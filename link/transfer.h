// Whole transfers on an open port: every byte asked for, or a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "krx/krx.h"

namespace krx::link {

// Writes all bytes within the port's write timeout; false if any byte did not go.
bool write_all(PortHandle h, std::span<const std::uint8_t> bytes);

// One read request bounded by the port's timeout: the number of bytes that came,
// or -1 when the request failed (the device went away, the handle is not open).
int read_some(PortHandle h, std::span<std::uint8_t> bytes);

}  // namespace krx::link
