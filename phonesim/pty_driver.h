// Serves a virtual phone on a pseudo terminal, in real time.
#pragma once

#include <csignal>
#include <string>

#include "phonesim/phone.h"
#include "phonesim/phone_report.h"

namespace krx::phonesim {

struct PtyOptions {
  std::string link_path;  // if not empty: a symbolic link to the slave, removed at the end
};

// Opens a pseudo terminal, calls `announce` with the slave's path, and serves `phone`
// until `stop` becomes nonzero (set it from a SIGTERM or SIGINT handler; the driver
// unblocks those two signals only while it waits). Each time a client closes the
// terminal, `report` counts it and is written; it is written last at the stop.
// Returns 0, or 1 on a failure, which it describes on stderr.
int serve_pty(Phone& phone, PhoneReport& report, const PtyOptions& options,
              void (*announce)(const std::string&), const volatile std::sig_atomic_t& stop);

}  // namespace krx::phonesim
