// The stop request on posix: the flag, which a signal handler on the waiting thread
// sets while poll() returns with EINTR, and the caller's descriptor. A request from
// another thread is seen at the end of the poll's slice (kStopSliceMs): no descriptor
// of the library's own joins the poll, so an exchange costs nothing for it.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/stop/stop_flag.h"
#include "platform/stop/stop_request.h"

namespace krx::stop {
namespace {

using detail::flag;

std::atomic<int> watched_fd{-1};

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// Reads what waits on the caller's descriptor, a bounded amount, never waiting: a
// blocking descriptor is read only while poll() says it has bytes.
constexpr int kMaxEmptyingReads = 64;
void empty_watched(int fd) {
  std::array<char, 256> sink{};
  for (int i = 0; i < kMaxEmptyingReads && readable(fd); ++i)
    if (::read(fd, sink.data(), sink.size()) <= 0) break;
}

}  // namespace

void request() { flag.store(true); }

// The flag first: a request that comes while the descriptor is emptied sets it again.
void clear() {
  flag.store(false);
  const int w = watched_fd.load();
  if (w >= 0) empty_watched(w);
}

bool pending_now() {
  const int w = watched_fd.load();
  if (!flag.load() && w >= 0 && readable(w)) flag.store(true);
  return flag.load();
}

bool watch(std::intptr_t fd) {
  if (fd == -1) {
    watched_fd.store(-1);
    return true;
  }
  if (fd < 0 || fd > INT32_MAX || ::fcntl(static_cast<int>(fd), F_GETFD) == -1) return false;
  watched_fd.store(static_cast<int>(fd));
  return true;
}

std::intptr_t watched() { return watched_fd.load(); }

std::size_t add_wait_fds(pollfd* out) {
  if (detail::holding_off()) return 0;
  const int w = watched_fd.load();
  if (w < 0) return 0;
  out[0] = pollfd{w, POLLIN, 0};
  return 1;
}

bool seen(const pollfd* added, std::size_t n) {
  bool stop = false;
  for (std::size_t i = 0; i < n; ++i) {
    const pollfd& p = added[i];
    if (p.revents & POLLIN) {
      stop = true;
    } else if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      int expected = p.fd;  // closed, or its writer gone with nothing left to read
      watched_fd.compare_exchange_strong(expected, -1);
    }
  }
  if (stop) flag.store(true);
  return stop;
}

}  // namespace krx::stop
