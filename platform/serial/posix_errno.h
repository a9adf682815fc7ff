// What an errno of a posix device call means for the serial layer: one table per
// kind of call, read with status_of(). The table of opens is shared by the tty
// backend's open and the device listing's trial open, so both give one reason.
#pragma once

#include <array>
#include <cerrno>

#include "platform/serial/device.h"

namespace krx::serial {

struct ErrnoStatus {
  int err;
  Status status;
};

// Why an open or its exclusive lock failed. EIO: a serial8250 port without its UART.
constexpr std::array kOpenErrors{
    ErrnoStatus{ENOENT, Status::not_found}, ErrnoStatus{ENODEV, Status::not_found},
    ErrnoStatus{ENXIO, Status::not_found},  ErrnoStatus{EIO, Status::not_found},
    ErrnoStatus{EACCES, Status::denied},    ErrnoStatus{EPERM, Status::denied},
    ErrnoStatus{EBUSY, Status::busy},       ErrnoStatus{EWOULDBLOCK, Status::busy},
};

// The table's status for `err`; Status::failed for an errno it does not name.
template <std::size_t N>
Status status_of(const std::array<ErrnoStatus, N>& table, int err) {
  for (const ErrnoStatus& e : table)
    if (e.err == err) return e.status;
  return Status::failed;
}

}  // namespace krx::serial
