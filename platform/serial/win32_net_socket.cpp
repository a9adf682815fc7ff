// The network connection of the rfc2217:// backend on Winsock.
//
// The socket reports its network events (data, room to send, connected, closed) to an
// event object, which the wait blocks on. Winsock signals an event once, when its
// condition arises, and again only after the call that re-enables it (recv for data,
// a send that would block for room); the socket keeps what it was told until the call
// that acts on it, so that wait sees a condition that still holds, as poll does.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>

#include "platform/serial/net_socket.h"
#include "platform/stop/stop_request.h"
#include "platform/utf8/utf8.h"

namespace krx::serial::net {

struct Socket {
  SOCKET handle = INVALID_SOCKET;
  WSAEVENT event = WSA_INVALID_EVENT;
  long seen = 0;          // network events reported and not yet acted on
  int connect_error = 0;  // what FD_CONNECT reported
  int close_error = 0;    // what FD_CLOSE reported: a reset, say
};

void SocketDeleter::operator()(Socket* s) const {
  if (s->handle != INVALID_SOCKET || s->event != WSA_INVALID_EVENT) close(*s);
  delete s;
}

namespace {

constexpr long kEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;

// Winsock is started once for the process and left running to its end.
bool winsock_started() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

bool connection_lost(int err) {
  return err == WSAECONNRESET || err == WSAECONNABORTED || err == WSAENOTCONN ||
         err == WSAENETRESET || err == WSAESHUTDOWN || err == WSAETIMEDOUT;
}

IoResult io_failed(int err) {
  return IoResult{connection_lost(err) ? Io::lost : Io::failed, 0, err};
}

// Keeps what the socket's event reports with the socket; false if it cannot be asked.
bool take_events(Socket& s) {
  WSANETWORKEVENTS events{};
  if (::WSAEnumNetworkEvents(s.handle, s.event, &events) != 0) return false;
  s.seen |= events.lNetworkEvents;
  if (events.lNetworkEvents & FD_CONNECT) s.connect_error = events.iErrorCode[FD_CONNECT_BIT];
  if (events.lNetworkEvents & FD_CLOSE) s.close_error = events.iErrorCode[FD_CLOSE_BIT];
  return true;
}

// The one wait of the backend: the socket's event until the deadline, beside the
// stop's events.
Wait wait_for_events(Socket& s, long wanted, clock::Nanos deadline) {
  std::array<HANDLE, 1 + stop::kMaxWaitObjects> handles{};
  for (;;) {
    if (s.seen & wanted) return Wait::ready;
    if (stop::requested()) return Wait::stopped;
    const clock::Nanos left = deadline - clock::real_now();
    if (left <= 0) return Wait::timed_out;
    const clock::Nanos ms = (left + clock::kNanosPerMilli - 1) / clock::kNanosPerMilli;
    handles[0] = s.event;
    const std::size_t added = stop::add_wait_handles(reinterpret_cast<void**>(handles.data() + 1));
    const DWORD waited = ::WaitForMultipleObjects(
        static_cast<DWORD>(1 + added), handles.data(), FALSE,
        static_cast<DWORD>(std::min<clock::Nanos>(ms, INFINITE - 1)));
    if (waited == WAIT_FAILED) return Wait::failed;
    if (waited > WAIT_OBJECT_0 && waited <= WAIT_OBJECT_0 + added) {
      stop::woken_by(waited - WAIT_OBJECT_0 - 1);
      return Wait::stopped;
    }
    if (waited == WAIT_OBJECT_0 && !take_events(s)) return Wait::failed;
  }
}

// The server refused the connection, or reset it as it was made, as a device server
// whose port is taken does (the reset can reach the connect before it has finished).
bool turned_away(int err) { return err == WSAECONNREFUSED || err == WSAECONNRESET; }

struct Attempt {
  Socket* socket = nullptr;
  int error = 0;  // why it failed; WSAETIMEDOUT also when the deadline passed
};

Attempt failed_attempt(Socket* s, int error) {
  SocketDeleter{}(s);
  return Attempt{nullptr, error};
}

// The result of a connect that did not finish at once, as FD_CONNECT reports it.
int connect_result(Socket& s, clock::Nanos deadline) {
  const Wait w = wait_for_events(s, FD_CONNECT, deadline);
  if (w == Wait::timed_out) return WSAETIMEDOUT;
  if (w == Wait::stopped) return WSAEINTR;
  if (w == Wait::failed) return ::WSAGetLastError();
  return s.connect_error;
}

Attempt connect_one(const addrinfo& ai, clock::Nanos deadline, std::size_t send_buffer) {
  auto* s = new Socket;
  s->handle = ::WSASocketW(ai.ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                           WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s->handle == INVALID_SOCKET) return failed_attempt(s, ::WSAGetLastError());
  s->event = ::WSACreateEvent();
  // Makes the socket non-blocking too.
  if (s->event == WSA_INVALID_EVENT || ::WSAEventSelect(s->handle, s->event, kEvents) != 0)
    return failed_attempt(s, ::WSAGetLastError());
  const int buffer = static_cast<int>(send_buffer);
  ::setsockopt(s->handle, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&buffer),
               sizeof buffer);
  int err = 0;
  if (::connect(s->handle, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) != 0) {
    err = ::WSAGetLastError();
    if (err == WSAEWOULDBLOCK) err = connect_result(*s, deadline);
  }
  if (err != 0) return failed_attempt(s, err);
  const BOOL one = TRUE;  // Frames are small: send each at once
  ::setsockopt(s->handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return Attempt{s, 0};
}

}  // namespace

Connected connect_to(const Endpoint& to, clock::Nanos deadline, std::size_t send_buffer) {
  if (!winsock_started()) return Connected{nullptr, Status::failed, "Winsock did not start"};
  addrinfo hints{};
  hints.ai_family = to.ipv6 ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | (to.ipv6 ? AI_NUMERICHOST : 0);
  addrinfo* list = nullptr;
  const int resolved = ::getaddrinfo(to.host.c_str(), to.port.c_str(), &hints, &list);
  if (resolved != 0) return Connected{nullptr, Status::unreachable, error_text(resolved)};
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, ::freeaddrinfo);
  Attempt last{nullptr, WSAETIMEDOUT};
  bool all_refused = true;
  for (const addrinfo* ai = list; ai != nullptr && clock::real_now() < deadline; ai = ai->ai_next) {
    if (stop::requested()) return Connected{nullptr, Status::interrupted, ""};
    last = connect_one(*ai, deadline, send_buffer);
    if (last.socket != nullptr) return Connected{SocketPtr(last.socket), Status::ok, ""};
    all_refused = all_refused && turned_away(last.error);
  }
  if (stop::requested()) return Connected{nullptr, Status::interrupted, ""};
  if (all_refused && turned_away(last.error))
    return Connected{nullptr, Status::refused, error_text(last.error)};
  return Connected{nullptr, Status::unreachable,
                   last.error == WSAETIMEDOUT ? "" : error_text(last.error)};
}

IoResult send(Socket& s, std::span<const std::uint8_t> bytes) {
  const int len = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
  const int n = ::send(s.handle, reinterpret_cast<const char*>(bytes.data()), len, 0);
  if (n != SOCKET_ERROR) return IoResult{Io::done, static_cast<std::size_t>(n), 0};
  const int err = ::WSAGetLastError();
  if (err != WSAEWOULDBLOCK) return io_failed(err);
  s.seen &= ~FD_WRITE;  // Winsock reports room again once there is some
  return IoResult{Io::would_block, 0, 0};
}

IoResult receive(Socket& s, std::span<std::uint8_t> buf) {
  s.seen &= ~FD_READ;  // Winsock reports data again if some is left after this call
  const int len = static_cast<int>(std::min<std::size_t>(buf.size(), INT_MAX));
  const int n = ::recv(s.handle, reinterpret_cast<char*>(buf.data()), len, 0);
  // The end of the connection: a reset where FD_CLOSE says so (wine's recv gives 0 then).
  if (n == 0 && !buf.empty() && take_events(s) && s.close_error != 0)
    return io_failed(s.close_error);
  if (n != SOCKET_ERROR) return IoResult{Io::done, static_cast<std::size_t>(n), 0};
  const int err = ::WSAGetLastError();
  if (err == WSAEWOULDBLOCK) return IoResult{Io::would_block, 0, 0};
  return io_failed(err);
}

// A closed connection counts as readable: the next receive says so.
Wait wait(Socket& s, bool writable, clock::Nanos deadline) {
  return wait_for_events(s, FD_READ | FD_CLOSE | (writable ? FD_WRITE : 0), deadline);
}

// Network events that come meanwhile are kept for the next wait.
void pause(Socket& s, clock::Nanos until) { wait_for_events(s, 0, until); }

bool close(Socket& s) {
  const bool closed = s.handle == INVALID_SOCKET || ::closesocket(s.handle) == 0;
  s.handle = INVALID_SOCKET;
  if (s.event != WSA_INVALID_EVENT) ::WSACloseEvent(s.event);
  s.event = WSA_INVALID_EVENT;
  return closed;
}

std::string error_text(int error) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words = n > 0 ? utf8::from_wide(std::wstring_view(text, n)) : "";
  if (text != nullptr) ::LocalFree(text);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                            words.back() == '.'))
    words.pop_back();
  return words.empty() ? "Winsock error " + std::to_string(error) : words;
}

}  // namespace krx::serial::net
