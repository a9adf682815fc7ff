// A stop asked for by a signal during a run: the run ends at its next step as a
// failure ("Run interrupted"), with the phone switched off where the run had reached
// it, the port closed and its record written, instead of leaving the phone on and the
// record unwritten.
//
// Batch mode stops on SIGINT, SIGTERM and SIGHUP (a closed terminal). The window stops
// on them (SIGHUP: a terminal closed, SIGTERM: a logout) during a run; no popup then waits for the
// operator (one that is up is taken down), and once the run has ended the program
// ends with 128 + the signal. At rest, or on a second signal during a run, they end
// the window at once, as they would end any program.
#pragma once

namespace krx::app {

enum class StopMode { batch, window };

// The stop signals, caught for as long as the object lives; the actions they had
// before come back after it.
class StopSignals {
 public:
  explicit StopSignals(StopMode mode);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
};

// Brackets a run of the window: a stop signal ends the program at once outside it.
void set_run_in_progress(bool on);

bool stop_requested();
// The signal that asked for the stop; 0 when none did (or a test asked).
int stop_signal();
// The exit status a stop signal gives the window once its run is over: 128 + the
// signal; 0 when none came, and in batch mode.
int stop_exit_code();
// Sets or clears the request as a signal would (tests); clearing forgets the signal.
void set_stop_requested(bool on);

}  // namespace krx::app
