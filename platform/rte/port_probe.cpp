// Trial opens of several ports side by side, within one bound for all.
//
// The library and its device table belong to one thread, so the trials do not run
// on threads of this process: each runs in a child process (fork), which opens,
// sets up and closes its device in its own copy of the tables and reports through
// a pipe: one record of fixed size per trial, its index, whether it opened and why
// not (a pipe writes a record of that size whole). The parent waits for the reports
// until the bound, repainting its windows
// meanwhile, and then ends the children that are still trying (an rfc2217 server
// that does not answer, a device whose open hangs): those ports count as not
// available. A child ends with _exit and touches nothing of the parent's: no
// window, no stdio buffer, no file of the parent.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "platform/rte/rte.h"
#include "platform/rte/trial_open.h"

namespace krx::rte {
namespace {

#ifdef _WIN32

// One trial after the other, each within what is left of the bound (a network server
// that does not answer takes what is left); a port whose turn comes after the bound is
// not tried and counts as not available.
void probe_all(const std::vector<std::string>& devices, const ComSettings& line,
               unsigned bound_ms, std::span<ProbeResult> results) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(bound_ms);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].empty()) continue;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) continue;
    results[i].why = trial_open(devices[i], line, static_cast<unsigned>(left));
    results[i].available = results[i].why.empty();
    redraw();
  }
}

#else

constexpr int kRepaintMs = 50;

// A child's report: the trial's index, whether it opened, and why not (cut to fit,
// ended with a zero byte).
struct Report {
  unsigned char index;
  unsigned char opened;
  std::array<char, 62> why;
};
static_assert(sizeof(Report) == 64);

[[noreturn]] void run_trial(int report_fd, std::size_t index, const std::string& device,
                            const ComSettings& line) {
  Report report{static_cast<unsigned char>(index), 0, {}};
  const std::string why = trial_open(device, line);
  report.opened = why.empty() ? 1 : 0;
  std::memcpy(report.why.data(), why.data(), std::min(why.size(), report.why.size() - 1));
  ssize_t n;
  do n = ::write(report_fd, &report, sizeof report);
  while (n < 0 && errno == EINTR);
  ::_exit(0);
}

void take_report(const Report& r, std::span<ProbeResult> results) {
  if (r.index >= results.size()) return;
  results[r.index].available = r.opened != 0;
  results[r.index].why.assign(r.why.data(), strnlen(r.why.data(), r.why.size()));
}

// Reads the children's reports until all came, the pipe ended or the bound passed.
void collect_reports(int fd, std::size_t expected, unsigned bound_ms, std::span<ProbeResult> results) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(bound_ms);
  std::size_t received = 0;
  std::array<unsigned char, 8 * sizeof(Report)> buf{};
  std::size_t held = 0;  // bytes of a record not yet whole
  while (received < expected) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kRepaintMs)));
    redraw();
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, buf.data() + held, buf.size() - held);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // every child has closed its end
    held += static_cast<std::size_t>(n);
    std::size_t at = 0;
    for (; held - at >= sizeof(Report); at += sizeof(Report), ++received) {
      Report r;
      std::memcpy(&r, buf.data() + at, sizeof r);
      take_report(r, results);
    }
    std::memmove(buf.data(), buf.data() + at, held - at);
    held -= at;
  }
}

void end_children(const std::vector<pid_t>& children) {
  for (pid_t pid : children)
    if (pid > 0) ::kill(pid, SIGKILL);  // a child that has ended is not yet reaped: the pid is still its
  for (pid_t pid : children) {
    if (pid <= 0) continue;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

void probe_all(const std::vector<std::string>& devices, const ComSettings& line,
               unsigned bound_ms, std::span<ProbeResult> results) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  std::vector<pid_t> children(devices.size(), -1);
  std::size_t started = 0;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].empty()) continue;
    children[i] = ::fork();
    if (children[i] == 0) {
      ::close(fds[0]);
      run_trial(fds[1], i, devices[i], line);
    }
    if (children[i] > 0) ++started;
  }
  ::close(fds[1]);
  collect_reports(fds[0], started, bound_ms, results);
  ::close(fds[0]);
  end_children(children);
}

#endif

}  // namespace

void probe_coms(std::span<const int> ports, std::span<const std::string> devices,
                const ComSettings& settings, unsigned bound_ms, std::span<ProbeResult> results) {
  const std::size_t n = std::min(ports.size(), results.size());
  std::fill(results.begin(), results.end(), ProbeResult{});
  if (n > 255) return;  // a report carries its index in a byte
  std::vector<std::string> names(n);  // empty: no trial
  for (std::size_t i = 0; i < n; ++i) {
    if (!valid_port(ports[i])) continue;
    names[i] = i < devices.size() && !devices[i].empty() ? devices[i] : device_of_port(ports[i]);
  }
  probe_all(names, settings, bound_ms, results.first(n));
}

}  // namespace krx::rte
