// What the virtual phone's servers (pseudo terminal, network) share.
#pragma once

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "phonesim/phone.h"
#include "phonesim/server_pacing.h"

namespace krx::phonesim {

// A server's ppoll() wait from `now` until `at`; nullptr (no time of its own) for -1.
inline const timespec* wait_until(Nanos at, Nanos now, timespec* ts) {
  if (at < 0) return nullptr;
  const Nanos left = std::max<Nanos>(0, at - now);
  ts->tv_sec = left / 1'000'000'000;
  ts->tv_nsec = left % 1'000'000'000;
  return ts;
}

// SIGTERM and SIGINT are blocked while a server works and let through only inside
// ppoll(), so a stop request always wakes the wait it arrives in and is never lost
// between a check and the wait. Returns the mask to hand to ppoll().
inline sigset_t block_stop_signals() {
  sigset_t blocked, waiting;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  ::sigprocmask(SIG_BLOCK, &blocked, &waiting);
  sigdelset(&waiting, SIGTERM);
  sigdelset(&waiting, SIGINT);
  return waiting;
}

// Says which system call failed and why, and gives the program's failure status.
inline int fail(const char* what) {
  std::fprintf(stderr, "krx-phonesim: %s: %s\n", what, std::strerror(errno));
  return 1;
}

}  // namespace krx::phonesim
