// The serial device interface: what the library needs of a line to the phone.
//
// A backend fills one DeviceMethods table (posix tty, win32, rfc2217 client, the
// in-process virtual phone). Devices are reached through 32-bit handles issued by
// device_table.h, never through raw descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace krx::serial {

// Parity codes as the Windows DCB numbers them.
enum class Parity : std::uint8_t { none = 0, odd = 1, even = 2, mark = 3, space = 4 };

// Stop-bit codes as the Windows DCB numbers them.
enum class StopBits : std::uint8_t { one = 0, one_and_half = 1, two = 2 };

struct LineSettings {
  std::uint32_t baud = 9600;
  std::uint8_t data_bits = 8;
  Parity parity = Parity::none;
  StopBits stop_bits = StopBits::one;
  friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// Total timeouts in the Windows sense: a read returns as soon as all requested
// bytes are in, or after read_ms with what came; a write gives up after write_ms.
// A timeout of 0 means "return at once with what is there".
struct Timeouts {
  std::uint32_t read_ms = 0;
  std::uint32_t write_ms = 0;
};

enum class ModemLine : std::uint8_t { dtr, rts };

enum PurgeFlags : unsigned { purge_rx = 1u, purge_tx = 2u };

enum class Status : int {
  ok = 0,
  failed,         // the operation failed for a reason the backend cannot name
  not_supported,  // the device lacks this function (a pty has no modem lines)
  gone,           // the device went away (EIO, hang-up, connection closed)
  busy,           // held by another user (exclusive open)
  not_found,      // no such device
  denied,         // permission denied
  unreachable,    // network device server cannot be reached
  refused,        // network device server refused the connection
  not_negotiated, // network device server did not agree to the serial port protocol
  timeout,        // a write did not complete in time
  bad_handle,     // the handle was never issued or is already closed
  interrupted,    // a stop ended the wait (platform/stop/stop_request.h)
};

const char* status_text(Status s);

struct DeviceMethods;

constexpr std::size_t kFailureTextSize = 160;

// Every backend's device starts with this; the backend casts to its own type.
struct Device {
  const DeviceMethods* methods;
  // Why its last read or write failed, in the system's words (set_failure); empty
  // when the backend had none to give. The device table takes it from there.
  char failure[kFailureTextSize] = {};
  // Bytes cross the line at its speed both ways (a UART, the modelled line), so that
  // an answer cannot come sooner than its request and its header take on the line.
  // False where that is not known: a pseudo terminal, a USB modem, a network server.
  bool paced = false;
};

// For a backend whose read or write fails: the system's reason (strerror(errno),
// the text of GetLastError()), cut to what the field holds.
void set_failure(Device* d, const char* text);

struct DeviceMethods {
  const char* name;
  Status (*close)(Device*);
  Status (*set_line)(Device*, const LineSettings&);
  Status (*get_line)(Device*, LineSettings*);
  Status (*set_timeouts)(Device*, const Timeouts&);
  Status (*set_modem_line)(Device*, ModemLine, bool on);
  Status (*clear_errors)(Device*);
  Status (*purge)(Device*, unsigned flags);
  // Reads up to `want` bytes within the read timeout; *got tells how many came.
  // Status::ok with *got < want means the timeout ran out; Status::interrupted that
  // a stop ended the wait (*got bytes came before it).
  Status (*read)(Device*, std::uint8_t* buf, std::size_t want, std::size_t* got);
  // Writes `len` bytes within the write timeout; *put tells how many went out.
  // Every wait of a device method ends on a stop, with Status::interrupted.
  Status (*write)(Device*, const std::uint8_t* buf, std::size_t len, std::size_t* put);
};

// One entry of a table of backends: device names that start with `prefix` are
// opened by `open`. The table's last entry has an empty prefix and takes every other
// name. A backend may say why an open failed in *why, beyond its Status.
struct Backend {
  const char* prefix;
  Status (*open)(const char* name, Device** out, std::string* why);
};

}  // namespace krx::serial
