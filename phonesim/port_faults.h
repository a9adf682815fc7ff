// Faults of the PC's own serial port in front of a bench phone: a driver that
// refuses a setting, a device without modem lines. They let tests reach the
// library's error paths through the sim: device.
#pragma once

#include <string>

namespace krx::phonesim {

// Lets `after` more calls succeed, then fails every one that follows; -1: never.
struct FailAfter {
  int after = -1;
  bool fails() {
    if (after < 0) return false;
    if (after == 0) return true;
    --after;
    return false;
  }
};

struct PortFaults {
  bool fail_open = false;
  bool fail_set_line = false;
  bool fail_get_line = false;
  bool fail_set_timeouts = false;
  bool fail_dtr = false;
  bool fail_rts = false;
  bool fail_close = false;
  bool no_modem_lines = false;  // DTR and RTS are not supported, as on a pseudo terminal
  FailAfter set_line_calls;     // a driver that refuses a later setting
  FailAfter set_timeouts_calls; // a driver that refuses a later timeout
  FailAfter write_calls;        // a line that breaks after some requests
};

// The faults of the port in front of the phone named `name`; reset_bench() clears them.
PortFaults& port_faults(const std::string& name = "default");
void reset_port_faults();

}  // namespace krx::phonesim
