// Loopback TCP for the tests' own servers and clients, on posix sockets or on Winsock:
// the few calls that differ, under one set of names. Every socket made here is
// non-blocking.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace krx::test::sock {

#ifdef _WIN32
using Fd = SOCKET;
constexpr Fd kNone = INVALID_SOCKET;
using PollFd = WSAPOLLFD;
constexpr int kConnectionReset = WSAECONNRESET;
constexpr int kConnectionRefused = WSAECONNREFUSED;

inline bool started() {
  static const bool ok = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}
inline int poll_fds(PollFd* fds, std::size_t n, int ms) {
  return ::WSAPoll(fds, static_cast<ULONG>(n), ms);
}
inline void close(Fd s) { ::closesocket(s); }
inline void make_nonblocking(Fd s) {
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
}
inline void shutdown_sending(Fd s) { ::shutdown(s, SD_SEND); }
// Bytes sent now, 0 when none can be, -1 when the connection failed.
inline int send_now(Fd s, std::span<const std::uint8_t> b) {
  const int n = ::send(s, reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()), 0);
  if (n >= 0) return n;
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}
// Bytes received, 0 at the end of the connection, -1 when none are there or it failed.
inline int receive(Fd s, std::span<std::uint8_t> b) {
  return ::recv(s, reinterpret_cast<char*>(b.data()), static_cast<int>(b.size()), 0);
}
#else
using Fd = int;
constexpr Fd kNone = -1;
using PollFd = pollfd;
constexpr int kConnectionReset = ECONNRESET;
constexpr int kConnectionRefused = ECONNREFUSED;

inline bool started() { return true; }
inline int poll_fds(PollFd* fds, std::size_t n, int ms) { return ::poll(fds, n, ms); }
inline void close(Fd s) { ::close(s); }
inline void make_nonblocking(Fd s) {
  const int flags = ::fcntl(s, F_GETFL);
  ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
}
inline void shutdown_sending(Fd s) { ::shutdown(s, SHUT_WR); }
inline int send_now(Fd s, std::span<const std::uint8_t> b) {
  const ssize_t n = ::send(s, b.data(), b.size(), MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int>(n);
  return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}
inline int receive(Fd s, std::span<std::uint8_t> b) {
  return static_cast<int>(::recv(s, b.data(), b.size(), 0));
}
#endif

// Sends all of `b`, waiting for room at most `ms`; false if not all went.
inline bool send_all(Fd s, std::span<const std::uint8_t> b, int ms = 1000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!b.empty()) {
    const int n = send_now(s, b);
    if (n < 0) return false;
    b = b.subspan(static_cast<std::size_t>(n));
    if (b.empty() || std::chrono::steady_clock::now() >= deadline) break;
    PollFd p{s, POLLOUT, 0};
    poll_fds(&p, 1, 10);
  }
  return b.empty();
}

inline void set_no_delay(Fd s) {
  const int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

// Closes with a reset, as a server that turns a client away at once may.
inline void reset(Fd s) {
  const linger l{1, 0};
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  close(s);
}

inline sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A socket listening on a free port of the loopback address (*port); with
// `receive_buffer` > 0 its connections offer a window of that size.
inline Fd listen_loopback(int receive_buffer, int* port) {
  if (!started()) return kNone;
  const Fd s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == kNone) return kNone;
  if (receive_buffer > 0)  // before listen: the window is offered from the first segment
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer),
                 sizeof receive_buffer);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(s, 1);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  make_nonblocking(s);
  return s;
}

// A connection to `port` of the loopback address, made non-blocking once it is made;
// kNone if none.
inline Fd connect_loopback(int port) {
  if (!started()) return kNone;
  const Fd s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == kNone) return kNone;
  const sockaddr_in a = loopback(port);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return kNone;
  }
  make_nonblocking(s);
  return s;
}

// A free port of the loopback address with nothing listening: bound, then closed.
inline int unused_port() {
  if (!started()) return 0;
  const Fd s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// A loopback server that never answers: its one-place accept queue is full, so
// every further connect waits for a handshake that does not come.
class SilentServer {
 public:
  SilentServer() {
    listener_ = listen_loopback(0, &port_);
    if (listener_ == kNone) return;
    ::listen(listener_, 0);
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = loopback(port_);
    if (::connect(filler_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) port_ = 0;
  }
  ~SilentServer() {
    if (filler_ != kNone) close(filler_);
    if (listener_ != kNone) close(listener_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return port_; }

 private:
  Fd listener_ = kNone, filler_ = kNone;
  int port_ = 0;
};

}  // namespace krx::test::sock
