// A poll() with a deadline on the process clock that also ends on a stop: the one
// wait on descriptors of the posix backends (the tty, the network client).
#pragma once

#include <poll.h>

#include <cstdint>
#include <span>

#include "platform/clock/clock.h"

namespace krx::stop {

enum class Woken : std::uint8_t { ready, timed_out, stopped, failed };

constexpr std::size_t kMaxPolledFds = 4;  // the caller's descriptors, at most

// Waits until one of `fds` (at most kMaxPolledFds) has an event (its revents say
// which), `deadline` passes or a stop is requested; a signal resumes the wait with
// the time that is left. The stop's descriptors join the same poll(): no system call
// of their own.
Woken poll_until(std::span<pollfd> fds, clock::Nanos deadline);

// The same for one descriptor; *revents (if given) gets its events once ready.
Woken poll_one(int fd, short events, clock::Nanos deadline, short* revents = nullptr);

}  // namespace krx::stop
