#include "stop_signal.h"

#include <array>
#include <csignal>

#include "krx/krx.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace krx::cli {
namespace {

volatile std::sig_atomic_t g_signal = 0;

struct SignalName {
  int signal;
  const char* name;
};
#ifdef _WIN32
constexpr std::array kStopSignals{SignalName{SIGINT, "SIGINT"}, SignalName{SIGTERM, "SIGTERM"},
                                  SignalName{SIGBREAK, "SIGBREAK"}};
#else
constexpr std::array kStopSignals{SignalName{SIGINT, "SIGINT"}, SignalName{SIGTERM, "SIGTERM"},
                                  SignalName{SIGHUP, "SIGHUP"}};
#endif

void on_stop_signal(int signal) {
  if (g_signal != 0) {  // the second: the default action, at once
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  g_signal = signal;
  WComInterrupt();
#ifdef _WIN32
  std::signal(signal, on_stop_signal);  // the C run-time has put the default back
#endif
}

}  // namespace

void install_stop_handlers() {
  for (const SignalName& s : kStopSignals) {
#ifdef _WIN32
    std::signal(s.signal, on_stop_signal);
#else
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (const SignalName& other : kStopSignals) sigaddset(&action.sa_mask, other.signal);
    action.sa_flags = 0;  // no SA_RESTART: a wait of the tool's own ends with EINTR
    sigaction(s.signal, &action, nullptr);
#endif
  }
}

void note_stop_signal(int signal) {
  g_signal = signal;
  if (signal != 0) WComInterrupt();
}

int stop_signal() { return g_signal; }

bool stop_requested() { return g_signal != 0 || WComInterruptRequested() == 1; }

int stopped_status() { return 128 + (g_signal != 0 ? static_cast<int>(g_signal) : SIGINT); }

const char* signal_name(int signal) {
  for (const SignalName& s : kStopSignals)
    if (s.signal == signal) return s.name;
  return "";
}

}  // namespace krx::cli
