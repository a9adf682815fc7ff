#include "app/stop_request.h"

#include <csignal>

namespace krx::app {
namespace {

volatile std::sig_atomic_t stop = 0;

void on_stop_signal(int) { stop = 1; }

}  // namespace

void catch_stop_signals() {
#ifdef _WIN32
  std::signal(SIGINT, on_stop_signal);
  std::signal(SIGTERM, on_stop_signal);
#else
  // SA_RESTART: writes of progress lines go on; the library's waits resume with the
  // time that is left, so a stop is seen between steps.
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);  // a closed terminal
#endif
}

bool stop_requested() { return stop != 0; }
void set_stop_requested(bool on) { stop = on ? 1 : 0; }

}  // namespace krx::app
