/*
 * Opens a non-blocking descriptor, to a loopback port or a terminal, and keeps it filled with a
 * repeated byte unit. flood() takes the descriptor of either opener, never reads from it and
 * leaves closing it to the caller. Its loop waits in poll, writes what fits and samples the
 * watched process's memory.
 */
#include "tests/support/client_flood.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "tests/support/phonesim_process.h"

namespace krx::test {

// The second unit is one whole Frame: its third byte is the XOR of the first two, 0x02 ^ 0x01 =
// 0x03, and one data byte follows.
const FloodUnit kFloodUnits[2] = {
    {"non-Frame bytes", std::vector<std::uint8_t>(64, 'x')},
    {"pings never read", {0x02, 0x01, 0x03, 0x14}},
};

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  pollfd p{fd, POLLOUT, 0};
  ::poll(&p, 1, 1000);
  return fd;
}

int open_raw_terminal(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::cfsetspeed(&t, B57600);
  ::tcsetattr(fd, TCSANOW, &t);
  return fd;
}

FloodResult flood(int fd, const std::vector<std::uint8_t>& unit, double ms, pid_t watch) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::uint8_t> burst;
  while (burst.size() < 64 * 1024) burst.insert(burst.end(), unit.begin(), unit.end());
  FloodResult r;
  if (watch > 0) r.most_kb = resident_kb(watch);
  const auto t0 = Clock::now();
  while (std::chrono::duration<double, std::milli>(Clock::now() - t0).count() < ms) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 20) > 0) {
      // Goes on inside the unit where the last write stopped: after 65537 bytes, a 4-byte unit
      // resumes at its index 1.
      const std::size_t at = r.sent % unit.size();
      const ssize_t n = ::write(fd, burst.data() + at, burst.size() - at);
      if (n > 0) r.sent += static_cast<std::size_t>(n);
    }
    if (watch > 0) r.most_kb = std::max(r.most_kb, resident_kb(watch));
  }
  return r;
}

}  // namespace krx::test
