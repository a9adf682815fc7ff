#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/stop/stop_poll.h"
#include "platform/stop/stop_request.h"

namespace krx::stop {
namespace {

int wait_slice(pollfd* fds, std::size_t n, clock::Nanos slice, bool last) {
  if (!last) return ::poll(fds, n, static_cast<int>(slice / clock::kNanosPerMilli));
  const timespec ts{static_cast<time_t>(slice / 1'000'000'000),
                    static_cast<long>(slice % 1'000'000'000)};
  return ::ppoll(fds, n, &ts, nullptr);
}

}  // namespace

// Real time polls in slices, so that a request from another thread is seen; a poll
// in virtual time is one slice (the clock does not move while it waits). A slice
// that ends before the deadline is a poll() in milliseconds; the last one is a
// ppoll() to the nanosecond, so that the wait ends at its deadline, not at a whole
// millisecond after slices that each ran a little long. (poll is the cheaper call:
// the one an exchange makes when its answer comes within the first slice.)
Woken poll_until(std::span<pollfd> fds, clock::Nanos deadline) {
  if (fds.size() > kMaxPolledFds) return Woken::failed;
  std::array<pollfd, kMaxPolledFds + kMaxWaitObjects> all{};
  for (;;) {
    if (requested()) return Woken::stopped;
    const clock::Nanos left = deadline - clock::now();
    if (left <= 0) return Woken::timed_out;
    const clock::Nanos slice =
        clock::is_virtual() ? left : std::min(left, clock::millis(kStopSliceMs));
    std::copy(fds.begin(), fds.end(), all.begin());
    const std::size_t added = add_wait_fds(all.data() + fds.size());
    const int n = wait_slice(all.data(), fds.size() + added, slice, slice == left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Woken::failed;
    if (seen(all.data() + fds.size(), added)) return Woken::stopped;
    // ppoll spent the whole wait (also when a virtual clock did not move).
    if (n == 0 && slice == left) return Woken::timed_out;
    if (n == 0) continue;
    bool any = false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      fds[i].revents = all[i].revents;
      any = any || all[i].revents != 0;
    }
    if (any) return Woken::ready;
  }
}

Woken poll_one(int fd, short events, clock::Nanos deadline, short* revents) {
  pollfd p{fd, events, 0};
  const Woken w = poll_until({&p, 1}, deadline);
  if (revents != nullptr) *revents = p.revents;
  return w;
}

}  // namespace krx::stop
