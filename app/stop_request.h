// A stop asked for by SIGINT, SIGTERM or SIGHUP (posix) during a batch run: the run ends at its next
// step as a failure, with the phone switched off and the port closed, instead of
// leaving the phone on and its record unwritten. The window does not catch them.
#pragma once

namespace krx::app {

// From now on SIGINT, SIGTERM and SIGHUP ask for a stop instead of ending the process.
void catch_stop_signals();
bool stop_requested();
// Sets or clears the request as a signal would (tests).
void set_stop_requested(bool on);

}  // namespace krx::app
