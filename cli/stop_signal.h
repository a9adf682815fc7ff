// The stop of a run. krx's handlers of SIGINT, SIGTERM and SIGHUP (SIGINT, SIGTERM
// and SIGBREAK on Windows) note the signal and ask the library to stop waiting, so
// that the command ends at its next safe point and tells what it did; a second signal
// ends the process at once, by the signal's default action.
#pragma once

namespace krx::cli {

// Installs the handlers (krx's main(), before anything else).
void install_stop_handlers();

// Notes `signal` as the one that stops the run and asks the library to stop: what
// the handlers do; async-signal-safe. 0 forgets the signal.
void note_stop_signal(int signal);
// The signal noted, or 0.
int stop_signal();
// Whether the run was asked to stop: by a signal, or by a stop request of the library's.
bool stop_requested();
// The exit status of a stopped run: 128 + the signal (SIGINT's when none was noted).
int stopped_status();
// "SIGINT", "SIGTERM", ..., or "" for none.
const char* signal_name(int signal);

}  // namespace krx::cli
