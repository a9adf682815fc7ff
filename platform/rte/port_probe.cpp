// Trial opens of several ports side by side, within one bound for all.
//
// The library and its device table belong to one thread, so the trials do not run
// on threads of this process: each runs in a child process (fork), which opens,
// sets up and closes its device in its own copy of the tables and reports through
// a pipe. The parent waits for the reports until the bound, repainting its windows
// meanwhile, and then ends the children that are still trying (an rfc2217 server
// that does not answer, a device whose open hangs): those ports count as not
// available. A child ends with _exit and touches nothing of the parent's: no
// window, no stdio buffer, no file of the parent.
#include <algorithm>
#include <chrono>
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
#include "platform/serial/device_name.h"
#include "platform/serial/device_table.h"

namespace krx::rte {
namespace {

#ifdef _WIN32

void probe_all(const std::vector<std::string>& devices, const serial::LineSettings& line, unsigned,
               std::span<bool> available) {
  for (std::size_t i = 0; i < devices.size(); ++i) {
    available[i] = !devices[i].empty() && trial_open(devices[i], line);
    redraw();
  }
}

#else

constexpr int kRepaintMs = 50;
constexpr unsigned char kOpened = 0x80;  // a report: the trial's index, and this bit

// A child's report: its index and whether the trial worked.
[[noreturn]] void run_trial(int report_fd, std::size_t index, const std::string& device,
                            const serial::LineSettings& line) {
  unsigned char report = static_cast<unsigned char>(index);
  if (trial_open(device, line)) report |= kOpened;
  ssize_t n;
  do n = ::write(report_fd, &report, 1);
  while (n < 0 && errno == EINTR);
  ::_exit(0);
}

// Reads the children's reports until all came, the pipe ended or the bound passed.
void collect_reports(int fd, std::size_t expected, unsigned bound_ms, std::span<bool> available) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(bound_ms);
  std::size_t received = 0;
  while (received < expected) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kRepaintMs)));
    redraw();
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    unsigned char reports[32];
    const ssize_t n = ::read(fd, reports, sizeof reports);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // every child has closed its end
    for (ssize_t i = 0; i < n; ++i) {
      const std::size_t index = reports[i] & static_cast<unsigned char>(~kOpened);
      if (index >= available.size()) continue;
      available[index] = (reports[i] & kOpened) != 0;
      ++received;
    }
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

void probe_all(const std::vector<std::string>& devices, const serial::LineSettings& line,
               unsigned bound_ms, std::span<bool> available) {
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
  collect_reports(fds[0], started, bound_ms, available);
  ::close(fds[0]);
  end_children(children);
}

#endif

}  // namespace

void probe_coms(std::span<const int> ports, const ComSettings& settings, unsigned bound_ms,
                std::span<bool> available) {
  const std::size_t n = std::min(ports.size(), available.size());
  std::fill(available.begin(), available.end(), false);
  serial::LineSettings line;
  if (!line_of(settings, &line) || n > 127) return;  // a report carries its index in 7 bits
  std::vector<std::string> devices(n);  // empty: no trial
  for (std::size_t i = 0; i < n; ++i)
    if (valid_port(ports[i])) devices[i] = serial::com_device_name(ports[i] - 1);
  probe_all(devices, line, bound_ms, available.first(n));
}

}  // namespace krx::rte
