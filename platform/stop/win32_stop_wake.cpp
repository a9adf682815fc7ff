// The stop request on Windows: an event that request() sets, which every wait waits
// on beside its own (a console's Ctrl-C handler runs in a thread of its own), and
// the caller's event.
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/stop/stop_flag.h"
#include "platform/stop/stop_request.h"

namespace krx::stop {
namespace {

using detail::flag;

std::atomic<HANDLE> wake_event{nullptr};
std::atomic<HANDLE> watched_event{nullptr};

// Made once, at the first wait: request() only sets it. Manual reset: it stays set
// until clear().
HANDLE made_wake_event() {
  HANDLE h = wake_event.load();
  if (h != nullptr) return h;
  static const HANDLE made = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  wake_event.store(made);
  if (made != nullptr && flag.load()) ::SetEvent(made);
  return made;
}

}  // namespace

void request() {
  const int saved = errno;
  flag.store(true);
  const HANDLE h = wake_event.load();
  if (h != nullptr) ::SetEvent(h);
  errno = saved;
}

void clear() {
  flag.store(false);
  const HANDLE h = wake_event.load();
  if (h != nullptr) ::ResetEvent(h);
  const HANDLE w = watched_event.load();
  if (w != nullptr) ::ResetEvent(w);
}

bool pending_now() {
  const HANDLE w = watched_event.load();
  if (!flag.load() && w != nullptr && ::WaitForSingleObject(w, 0) == WAIT_OBJECT_0)
    flag.store(true);
  return flag.load();
}

bool watch(std::intptr_t fd) {
  if (fd == -1) {
    watched_event.store(nullptr);
    return true;
  }
  const auto h = reinterpret_cast<HANDLE>(fd);
  if (h == nullptr || ::WaitForSingleObject(h, 0) == WAIT_FAILED) return false;
  watched_event.store(h);
  return true;
}

std::intptr_t watched() {
  const HANDLE w = watched_event.load();
  return w == nullptr ? -1 : reinterpret_cast<std::intptr_t>(w);
}

std::size_t add_wait_handles(void** out) {
  if (detail::holding_off()) return 0;
  std::size_t n = 0;
  if (const HANDLE h = made_wake_event(); h != nullptr) out[n++] = h;
  if (const HANDLE w = watched_event.load(); w != nullptr) out[n++] = w;
  return n;
}

void woken_by(std::size_t) { flag.store(true); }

}  // namespace krx::stop
