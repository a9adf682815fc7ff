// Handles of open serial devices.
//
// A handle is a 32-bit number issued by this table: never 0, never 0xFFFFFFFF (-1),
// never a raw descriptor, and not reused while the process lives, so a call with a
// stale or zero handle finds nothing and touches no other file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/clock/clock.h"
#include "platform/serial/device.h"

namespace krx::serial {

using Handle = std::uint32_t;

constexpr Handle kNoHandle = 0;
constexpr std::size_t kMaxOpenDevices = 64;

// Opens `name` with `backend` and issues a handle; *why (if given) gets the
// backend's reason for a failure, or stays empty.
Status open_device(const Backend& backend, const char* name, Handle* out,
                   std::string* why = nullptr);
Status close_device(Handle h);

// A bound of every wait of an open and the line set-up after it (a network server's
// connection, negotiation and answers), for a trial that must end in time: the waits
// end by `deadline` at the latest, and a reason names `ms`, the trial's bound. Process-
// wide, as the device table is; ScopedOpenBound sets it for one trial.
struct OpenBound {
  clock::Nanos deadline = 0;  // on the real clock; 0: none, each device keeps its own bounds
  std::uint32_t ms = 0;
};
const OpenBound& open_bound();
class ScopedOpenBound {
 public:
  explicit ScopedOpenBound(std::uint32_t ms);  // 0: no bound
  ~ScopedOpenBound();
  ScopedOpenBound(const ScopedOpenBound&) = delete;
  ScopedOpenBound& operator=(const ScopedOpenBound&) = delete;

 private:
  OpenBound before_;
};
bool is_open(Handle h);
// True once an operation on the open device h found it gone (Status::gone: EIO or a
// hang-up on a tty, a connection the server closed, the virtual phone's line
// pulled); false for a handle that is not open.
bool went_away(Handle h);
// Why the latest failed read or write of the open device h failed: "read: " or
// "write: ", then the system's reason the backend gave, or the status's text; "" while
// none failed, and for a handle that is not open.
const char* line_failure(Handle h);
// The open device h is paced by its line's speed (Device::paced); false for a handle
// that is not open.
bool paced(Handle h);
// Devices open now: 0 once every handle was closed (tests look for leaks with it).
std::size_t open_device_count();

Status set_line(Handle h, const LineSettings& s);
Status get_line(Handle h, LineSettings* s);
Status set_timeouts(Handle h, const Timeouts& t);
Status set_modem_line(Handle h, ModemLine line, bool on);
Status clear_errors(Handle h);
Status purge(Handle h, unsigned flags);
Status read(Handle h, std::span<std::uint8_t> buf, std::size_t* got);
Status write(Handle h, std::span<const std::uint8_t> buf, std::size_t* put);

}  // namespace krx::serial
