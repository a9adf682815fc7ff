// A TCP connection to a network serial server, as the rfc2217:// backend uses it:
// one small interface with a posix (posix_net_socket.cpp) and a Winsock
// (win32_net_socket.cpp) implementation. The Telnet codec and the option logic
// above it are the same on every platform.
//
// Every call returns at once, except connect_to, which waits for a connection until
// its deadline, and wait, the one place where the backend waits for the network.
// Deadlines are on the real clock (clock::real_now), as the network is real also when
// the process runs in virtual time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/clock/clock.h"
#include "platform/serial/device.h"

namespace krx::serial::net {

// One connection, defined by the platform's file.
struct Socket;
// Frees a socket, closing it first if it is still open.
struct SocketDeleter {
  void operator()(Socket* s) const;
};
using SocketPtr = std::unique_ptr<Socket, SocketDeleter>;

// Where to connect: a host name or numeric address, and the port in digits.
struct Endpoint {
  std::string host;
  std::string port;
  bool ipv6 = false;  // a numeric IPv6 address (given in brackets)
};

struct Connected {
  SocketPtr socket;  // null when no address took the connection
  Status status = Status::ok;
  std::string why;   // for a failure: why, in the system's words; "" when time ran out
};

// Resolves `to` and tries its addresses until one takes the connection, at most until
// `deadline` or a stop (Status::interrupted) (resolution itself is bounded by the system's resolver). The socket does
// not wait in its calls, sends each write at once (no Nagle delay), and asks the system
// for `send_buffer` bytes of send buffer. Status::refused when every address tried
// refused the connection, Status::unreachable when the name is unknown or no address
// took it in time.
Connected connect_to(const Endpoint& to, clock::Nanos deadline, std::size_t send_buffer);

// How a send or a receive went.
enum class Io : std::uint8_t {
  done,         // `bytes` moved (a receive of 0 bytes: the server closed the connection)
  would_block,  // nothing can move now
  lost,         // the connection was reset or broke
  failed,       // any other failure of the system
};
struct IoResult {
  Io io;
  std::size_t bytes;
  int error;  // the system's code for lost and failed, else 0
};

IoResult send(Socket& s, std::span<const std::uint8_t> bytes);
IoResult receive(Socket& s, std::span<std::uint8_t> buf);

enum class Wait : std::uint8_t { ready, timed_out, stopped, failed };

// Waits until `s` can be read (or the connection has ended) or, when `writable`, be
// written to, until the deadline passes or a stop is requested
// (platform/stop/stop_request.h); resumes after a signal with the time left.
Wait wait(Socket& s, bool writable, clock::Nanos deadline);
// Waits until `until` (a write's pace) or a stop, in the same one wait as `wait`.
void pause(Socket& s, clock::Nanos until);

// Closes the connection in order: what was handed to the system still goes out to the
// server. False when the system refused to close it; the socket is closed either way.
bool close(Socket& s);

// The system's words for one of its error codes, e.g. "Connection reset by peer".
std::string error_text(int error);

}  // namespace krx::serial::net
