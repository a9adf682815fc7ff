// Serves a virtual phone over RFC 2217 (Telnet with the COM-PORT-OPTION) on the
// loopback address, in real time.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "phonesim/phone.h"
#include "phonesim/phone_report.h"

namespace krx::phonesim {

// Listens on 127.0.0.1:`port` (0: any free port), calls `announce` with the port it
// listens on, and serves `phone` to one client at a time until `stop` becomes nonzero
// (set it from a SIGTERM or SIGINT handler; the server unblocks those two signals only
// while it waits). The line settings, DTR and RTS that the client sets reach the
// phone; when the client leaves, DTR and RTS fall as on a closed port, `report` counts
// the close and is written, and the server listens again. A client still connected
// at the stop is ended the same way; the report is written last at the stop. Returns
// 0, or 1 on a failure, which it describes on stderr.
int serve_rfc2217(Phone& phone, PhoneReport& report, std::uint16_t port,
                  void (*announce)(const std::string&), const volatile std::sig_atomic_t& stop);

}  // namespace krx::phonesim
