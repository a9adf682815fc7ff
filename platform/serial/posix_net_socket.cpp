// The network connection of the rfc2217:// backend on posix sockets.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/serial/net_socket.h"
#include "platform/stop/stop_request.h"

namespace krx::serial::net {

struct Socket {
  int fd = -1;
};

void SocketDeleter::operator()(Socket* s) const {
  if (s->fd >= 0) close(*s);
  delete s;
}

namespace {

bool connection_lost(int err) {
  return err == EPIPE || err == ECONNRESET || err == ENOTCONN || err == ETIMEDOUT;
}

IoResult io_failed(int err) {
  return IoResult{connection_lost(err) ? Io::lost : Io::failed, 0, err};
}

// The one poll of the backend: `fd` for `events` (fd -1: none) until the deadline or
// a stop. The stop's descriptors join the poll; a request from another thread is seen
// within a slice of the stop request.
Wait poll_until(int fd, short events, clock::Nanos deadline) {
  std::array<pollfd, 1 + stop::kMaxWaitObjects> fds{};
  for (;;) {
    if (stop::requested()) return Wait::stopped;
    const clock::Nanos left = deadline - clock::real_now();
    if (left <= 0) return Wait::timed_out;
    const clock::Nanos slice = std::min(left, clock::millis(stop::kStopSliceMs));
    const clock::Nanos ms = (slice + clock::kNanosPerMilli - 1) / clock::kNanosPerMilli;
    fds[0] = pollfd{fd, events, 0};
    const std::size_t added = stop::add_wait_fds(fds.data() + 1);
    const int n = ::poll(fds.data(), 1 + added, static_cast<int>(ms));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Wait::failed;
    if (stop::seen(fds.data() + 1, added)) return Wait::stopped;
    if (fds[0].revents != 0) return Wait::ready;
  }
}

// The server refused the connection, or reset it as it was made, as a device server
// whose port is taken does (the reset can reach the connect before it has finished).
bool turned_away(int err) { return err == ECONNREFUSED || err == ECONNRESET; }

struct Attempt {
  int fd = -1;
  int error = 0;  // why it failed; ETIMEDOUT also when the deadline passed
};

Attempt connect_one(const addrinfo& ai, clock::Nanos deadline, std::size_t send_buffer) {
  const int fd = ::socket(ai.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Attempt{-1, errno};
  const int buffer = static_cast<int>(send_buffer);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  int err = 0;
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      const Wait w = poll_until(fd, POLLOUT, deadline);
      socklen_t len = sizeof err;
      if (w == Wait::timed_out)
        err = ETIMEDOUT;
      else if (w == Wait::stopped)
        err = EINTR;
      else if (w == Wait::failed || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    }
  }
  if (err != 0) {
    ::close(fd);
    return Attempt{-1, err};
  }
  const int one = 1;  // Frames are small: send each at once
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return Attempt{fd, 0};
}

}  // namespace

Connected connect_to(const Endpoint& to, clock::Nanos deadline, std::size_t send_buffer) {
  addrinfo hints{};
  hints.ai_family = to.ipv6 ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (to.ipv6 ? AI_NUMERICHOST : 0);
  addrinfo* list = nullptr;
  const int resolved = ::getaddrinfo(to.host.c_str(), to.port.c_str(), &hints, &list);
  if (resolved != 0) return Connected{nullptr, Status::unreachable, ::gai_strerror(resolved)};
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, ::freeaddrinfo);
  Attempt last{-1, ETIMEDOUT};
  bool all_refused = true;
  for (const addrinfo* ai = list; ai != nullptr && clock::real_now() < deadline; ai = ai->ai_next) {
    if (stop::requested()) return Connected{nullptr, Status::interrupted, ""};
    last = connect_one(*ai, deadline, send_buffer);
    if (last.fd >= 0) return Connected{SocketPtr(new Socket{last.fd}), Status::ok, ""};
    all_refused = all_refused && turned_away(last.error);
  }
  if (stop::requested()) return Connected{nullptr, Status::interrupted, ""};
  if (all_refused && turned_away(last.error))
    return Connected{nullptr, Status::refused, error_text(last.error)};
  return Connected{nullptr, Status::unreachable, last.error == ETIMEDOUT ? "" : error_text(last.error)};
}

IoResult send(Socket& s, std::span<const std::uint8_t> bytes) {
  for (;;) {
    const ssize_t n = ::send(s.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return IoResult{Io::done, static_cast<std::size_t>(n), 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoResult{Io::would_block, 0, 0};
    return io_failed(errno);
  }
}

IoResult receive(Socket& s, std::span<std::uint8_t> buf) {
  for (;;) {
    const ssize_t n = ::recv(s.fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n >= 0) return IoResult{Io::done, static_cast<std::size_t>(n), 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoResult{Io::would_block, 0, 0};
    return io_failed(errno);
  }
}

// A hang-up counts as readable: the next receive says so.
Wait wait(Socket& s, bool writable, clock::Nanos deadline) {
  return poll_until(s.fd, static_cast<short>(POLLIN | (writable ? POLLOUT : 0)), deadline);
}

void pause(Socket&, clock::Nanos until) { poll_until(-1, 0, until); }

bool close(Socket& s) {
  const int rc = ::close(s.fd);
  const int err = errno;
  s.fd = -1;
  return rc == 0 || err == EINTR;  // after EINTR the descriptor is gone all the same
}

std::string error_text(int error) { return std::strerror(error); }

}  // namespace krx::serial::net
