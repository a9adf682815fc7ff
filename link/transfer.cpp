/*
 * Passes transfers to the device layer under its own handle and folds status and byte count into
 * one result: a short write fails, a short read is a count.
 */
#include "link/transfer.h"

#include "link/port_table.h"
#include "platform/serial/device_table.h"

namespace krx::link {

bool write_all(PortHandle h, std::span<const std::uint8_t> bytes) {
  std::size_t put = 0;
  return serial::write(device_of(h), bytes, &put) == serial::Status::ok && put == bytes.size();
}

int read_some(PortHandle h, std::span<std::uint8_t> bytes) {
  std::size_t got = 0;
  if (serial::read(device_of(h), bytes, &got) != serial::Status::ok) return -1;
  return static_cast<int>(got);
}

}  // namespace krx::link
