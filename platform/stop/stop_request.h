// The stop request: a caller asks every wait of the library to end.
//
// A stop is asked for by request() (async-signal-safe: a signal handler may call it,
// as may another thread) or by a descriptor the caller hands over with watch(), which
// the waits watch beside their own (readable: stop; Python's signal.set_wakeup_fd
// writes to one). It stays until clear().
//
// What a wait costs for it: the flag is read in memory, and the watched descriptor
// (only when one is given) joins the poll() that the wait makes anyway; no system
// call of its own. On posix a signal handler on the waiting thread ends its poll()
// with EINTR; a request from another thread is seen within kStopSliceMs, the longest
// a wait polls before it looks at the flag again. On Windows request() also sets an
// event that every wait waits on (the console's Ctrl-C handler runs in a thread of
// its own), made at the first wait of the process, so that request() only sets it.
//
// Some steps must not be cut (a block of the phone's store rewritten after its
// generate-empty): an Uncut object holds off the stop for as long as it lives. Its
// waits watch neither descriptor and run to their end; the request stays, and the
// first wait after the step ends at once.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef _WIN32
struct pollfd;
#endif

namespace krx::stop {

// Asks for a stop. Async-signal-safe: sets a lock-free flag (on Windows also the
// wake-up event; errno is kept).
void request();
// Ends the request (resets the wake-up event) and reads away what waits on the
// watched descriptor (without waiting), so that later waits wait again.
void clear();
// A stop is requested and no Uncut step runs: every wait and every request checks
// this, in memory only.
bool requested();
// A stop is requested, whether or not an Uncut step holds it off (in memory).
bool pending();
// pending(), after a look at the watched descriptor, which may have become readable
// while no wait watched it (one system call).
bool pending_now();

// The caller's descriptor (a pipe's read end; on Windows the HANDLE of an event
// object); -1 removes it. False, and nothing changed, for one that is not open.
bool watch(std::intptr_t fd);
std::intptr_t watched();

// While an Uncut lives (they nest), waits ignore the stop and run to their end.
class Uncut {
 public:
  Uncut();
  ~Uncut();
  Uncut(const Uncut&) = delete;
  Uncut& operator=(const Uncut&) = delete;
};

// ---- For the waits of the platform layer ---------------------------------------

constexpr std::size_t kMaxWaitObjects = 2;  // the wake-up event (Windows), the watched one

// The longest one poll() of a posix wait lasts before the flag is looked at again:
// a request from another thread ends the wait within it.
constexpr int kStopSliceMs = 25;

#ifdef _WIN32
// Fills `out` with the handles a wait waits on beside its own (none while an Uncut
// step runs); returns how many.
std::size_t add_wait_handles(void** out);
// The wait ended on handle `index` of those: the stop is latched.
void woken_by(std::size_t index);
#else
// Fills `out` with the descriptors a poll() watches beside its own (none while an
// Uncut step runs); returns how many.
std::size_t add_wait_fds(pollfd* out);
// After the poll(): true (and the stop latched) when one of the `n` entries added
// says stop. A watched descriptor that can never say it again (closed, its writer
// gone and nothing to read) is no longer watched.
bool seen(const pollfd* added, std::size_t n);
#endif

}  // namespace krx::stop
