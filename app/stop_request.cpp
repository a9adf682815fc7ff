#include "app/stop_request.h"

#include <array>
#include <csignal>

#include "platform/rte/rte.h"

namespace krx::app {
namespace {

volatile std::sig_atomic_t stop = 0;
volatile std::sig_atomic_t stop_by = 0;      // the signal that asked for it
volatile std::sig_atomic_t in_window = 0;    // the window's rules apply
volatile std::sig_atomic_t run_going = 0;    // a run of the window is in progress

#ifdef _WIN32
constexpr std::array kStopSignals{SIGINT, SIGTERM};
using Previous = void (*)(int);
#else
constexpr std::array kStopSignals{SIGINT, SIGTERM, SIGHUP};
using Previous = struct sigaction;
#endif
std::array<Previous, kStopSignals.size()> previous{};

// The signal's own action, now: the process ends by it as soon as the handler returns
// (the signal stays blocked until then).
void end_by(int sig) {
#ifdef _WIN32
  std::signal(sig, SIG_DFL);
#else
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
#endif
  std::raise(sig);
}

void on_stop_signal(int sig) {
#ifdef _WIN32
  std::signal(sig, on_stop_signal);  // the handler is reset before it is called
#endif
  if (in_window != 0 && (run_going == 0 || stop != 0)) return end_by(sig);
  stop = 1;
  stop_by = sig;
  if (in_window != 0) rte::interrupt_popups();
}

void install(std::size_t i) {
  const int sig = kStopSignals[i];
#ifdef _WIN32
  previous[i] = std::signal(sig, on_stop_signal);
#else
  // SA_RESTART: writes of progress lines go on; the library's waits resume with the
  // time that is left, so a stop is seen between steps.
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, &previous[i]);
#endif
}

void restore(std::size_t i) {
#ifdef _WIN32
  std::signal(kStopSignals[i], previous[i]);
#else
  ::sigaction(kStopSignals[i], &previous[i], nullptr);
#endif
}

}  // namespace

StopSignals::StopSignals(StopMode mode) {
  in_window = mode == StopMode::window ? 1 : 0;
  run_going = 0;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) install(i);
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) restore(i);
  in_window = 0;
  set_stop_requested(false);  // the stop ended this program run, not a later one
}

void set_run_in_progress(bool on) { run_going = on ? 1 : 0; }

bool stop_requested() { return stop != 0; }
int stop_signal() { return stop != 0 ? static_cast<int>(stop_by) : 0; }
int stop_exit_code() { return in_window != 0 && stop_signal() != 0 ? 128 + stop_signal() : 0; }

void set_stop_requested(bool on) {
  stop = on ? 1 : 0;
  stop_by = 0;
}

}  // namespace krx::app
