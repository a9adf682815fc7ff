// The rfc2217:// backend: a serial port on a network device server, reached over
// Telnet with the COM-PORT-OPTION.
//
// Name: rfc2217://HOST:PORT   HOST an IPv4 address, a host name, or an IPv6 address
// in brackets; PORT 1 to 65535. Nothing else may follow.
//
// Bounds (kWaits below):
//   connect     3000 ms for a connection, over all the addresses the name resolves
//               to (resolution itself is the system resolver's); then
//               Status::unreachable
//   negotiate   1000 ms for the server to agree to the COM-PORT-OPTION
//   answer      1000 ms for the server to answer a setting change (line settings,
//               purge, DTR or RTS); without an answer the call fails
//   modem line   250 ms for the first answer to DTR, and to RTS: a server that stays
//               silent does not carry that line (nothing behind it has modem lines),
//               and from then on the line is Status::not_supported at once, as on a
//               pseudo terminal, until the server answers it after all
// A setting returns only once the server has answered it, so a line change is in
// force at the server before the next byte is sent. Reads and writes have the tty
// backend's meaning: a read returns when all requested bytes are in, or at the end of
// its timeout with what came; a closed connection fails them at once (Status::gone),
// after handing on the bytes that came before it closed.
//
// Every wait also ends on a stop (Status::interrupted); the connection stays, unless
// the stop cut a write the connection had not taken (then it is given up, as at the
// write's deadline).
// Every call keeps its own deadline, whatever the server sends or leaves unread:
// negotiation answers go out while a call waits anyway, never in a wait of their own.
// A write hands over only what the line carries by its deadline, as a UART's write
// ends at its timeout. What a call cannot hand to the connection by its deadline is
// never sent later: the connection is reset, which drops what the system still holds
// for the server, and the port is gone.
//
// Everything from the network is untrusted: the decoder keeps at most a bounded
// subnegotiation, received data beyond kReceiveCapacity is dropped as a UART drops
// what overruns its buffer, an option refused once is not refused again, and a server
// that leaves more than kMaxOwed bytes of negotiation answers untaken is given up as
// a failed line.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/serial/backends.h"
#include "platform/serial/line_time.h"
#include "platform/serial/telnet.h"
#include "platform/serial/unique_fd.h"
#include "platform/stop/stop_poll.h"
#include "platform/stop/stop_request.h"

namespace krx::serial {
namespace {

namespace tn = telnet;
using tn::ComPort;

// ---- Tables -------------------------------------------------------------------

struct Waits {
  std::uint32_t connect_ms;
  std::uint32_t negotiate_ms;
  std::uint32_t answer_ms;
  std::uint32_t modem_line_ms;
};
constexpr Waits kWaits{3000, 1000, 1000, 250};

constexpr std::string_view kPrefix = "rfc2217://";
constexpr std::size_t kMaxHostLength = 253;
constexpr std::size_t kReceiveCapacity = 64 * 1024;
constexpr std::size_t kReceiveChunk = 1024;
constexpr std::size_t kSendSlice = 512;
constexpr std::size_t kMaxOwed = 4096;
constexpr std::size_t kSendBuffer = 16 * 1024;  // asked of the system for the socket

// A server that cannot run the rate answers with the one it runs; more than this
// much off is refused, as the tty backend refuses it.
constexpr std::uint32_t kBaudTolerancePercent = 2;

// What we perform ourselves and what we accept the server to perform.
constexpr std::array<std::uint8_t, 3> kLocalOptions{tn::kBinary, tn::kSuppressGoAhead,
                                                    tn::kComPort};
constexpr std::array<std::uint8_t, 3> kRemoteOptions{tn::kBinary, tn::kSuppressGoAhead,
                                                     tn::kComPort};

// SET-CONTROL values, indexed by ModemLine (dtr, rts) then off/on.
constexpr std::array<std::array<std::uint8_t, 2>, 2> kControlValues{{
    {tn::kControlDtrOff, tn::kControlDtrOn},
    {tn::kControlRtsOff, tn::kControlRtsOn},
}};

// Answers are kept in slots: one per COM-PORT-OPTION command, and SET-CONTROL's
// answers about DTR and about RTS each in a slot of its own, so that a late answer
// about one line is never taken for the answer about the other.
constexpr std::size_t kDtrSlot = tn::kComPortCommands;
constexpr std::size_t kRtsSlot = tn::kComPortCommands + 1;
constexpr std::size_t kAnswerSlots = tn::kComPortCommands + 2;
constexpr std::array<std::size_t, 2> kModemLineSlots{kDtrSlot, kRtsSlot};  // by ModemLine

std::size_t slot_of(std::size_t command, std::uint8_t value) {
  if (command != static_cast<std::size_t>(ComPort::set_control)) return command;
  if (value >= tn::kControlRequestDtr && value <= tn::kControlDtrOff) return kDtrSlot;
  if (value >= tn::kControlRequestRts && value <= tn::kControlRtsOff) return kRtsSlot;
  return command;
}

// ---- Address ----------------------------------------------------------------------

struct Address {
  std::string host;
  std::string port;
  bool ipv6 = false;  // given in brackets: a numeric IPv6 address
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_host_char(char c) { return is_alnum(c) || c == '.' || c == '-'; }
bool is_ipv6_char(char c) { return is_alnum(c) || c == ':' || c == '.' || c == '%'; }

bool valid_port(std::string_view p) {
  if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), is_digit)) return false;
  const long v = std::strtol(std::string(p).c_str(), nullptr, 10);
  return v >= 1 && v <= 65535;
}

// HOST:PORT or [IPV6]:PORT, strictly; anything else is no address.
std::optional<Address> parse_address(std::string_view s) {
  Address a;
  std::string_view host;
  std::string_view rest;
  if (!s.empty() && s.front() == '[') {
    const auto close = s.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = s.substr(1, close - 1);
    rest = s.substr(close + 1);
    if (!std::all_of(host.begin(), host.end(), is_ipv6_char)) return std::nullopt;
    a.ipv6 = true;
  } else {
    const auto colon = s.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = s.substr(0, colon);
    rest = s.substr(colon);
    if (!std::all_of(host.begin(), host.end(), is_host_char)) return std::nullopt;
  }
  if (host.empty() || host.size() > kMaxHostLength || rest.empty() || rest.front() != ':')
    return std::nullopt;
  if (!valid_port(rest.substr(1))) return std::nullopt;
  a.host = std::string(host);
  a.port = std::string(rest.substr(1));
  return a;
}

// ---- Waiting ------------------------------------------------------------------

clock::Nanos deadline_in(std::uint32_t ms) { return clock::now() + clock::millis(ms); }

// The waits are stop::poll_one: until the socket is ready, the deadline passes or a
// stop is requested. A hang-up counts as ready: the next recv says so.
using stop::Woken;

// ---- Connecting -------------------------------------------------------------------

UniqueFd connect_one(const addrinfo& ai, clock::Nanos deadline) {
  UniqueFd s(::socket(ai.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s.ok()) return UniqueFd{};
  // Writes are paced at the line's speed, so a server that takes its data holds
  // little; a server that stops taking it makes writes fail after kSendBuffer, not
  // after the megabytes a system would otherwise hold for it.
  const int buffer = static_cast<int>(kSendBuffer);
  ::setsockopt(s.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  if (::connect(s.get(), ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return UniqueFd{};
    if (stop::poll_one(s.get(), POLLOUT, deadline) != Woken::ready) return UniqueFd{};
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
      return UniqueFd{};
  }
  const int one = 1;  // Frames are small: send each at once
  ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

UniqueFd connect_to(const Address& a) {
  const clock::Nanos deadline = deadline_in(kWaits.connect_ms);
  addrinfo hints{};
  hints.ai_family = a.ipv6 ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (a.ipv6 ? AI_NUMERICHOST : 0);
  addrinfo* list = nullptr;
  if (::getaddrinfo(a.host.c_str(), a.port.c_str(), &hints, &list) != 0) return UniqueFd{};
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, ::freeaddrinfo);
  for (const addrinfo* ai = list; ai != nullptr && clock::now() < deadline && !stop::requested();
       ai = ai->ai_next) {
    UniqueFd s = connect_one(*ai, deadline);
    if (s.ok()) return s;
  }
  return UniqueFd{};
}

// ---- What comes from the server -----------------------------------------------------

struct Answer {
  std::uint32_t count = 0;  // answers received so far
  std::array<std::uint8_t, 4> value{};
  std::size_t length = 0;
};

struct Inbound final : tn::Handler {
  tn::Decoder decoder;
  tn::Options options{{kLocalOptions, kRemoteOptions}};
  std::deque<std::uint8_t> data;
  std::size_t overrun = 0;    // data bytes dropped for want of room
  bool discarding = false;    // data before the answer to a receive purge is old
  std::array<Answer, kAnswerSlots> answers{};
  std::vector<std::uint8_t> replies;  // negotiation answers not yet queued for sending

  void on_data(std::uint8_t b) override {
    if (discarding) return;
    if (data.size() < kReceiveCapacity)
      data.push_back(b);
    else
      ++overrun;
  }
  void on_option(std::uint8_t verb, std::uint8_t option) override {
    options.receive(verb, option, replies);
  }
  // Answers and notifications of the COM-PORT-OPTION are kept by slot; every other
  // subnegotiation is dropped.
  void on_subnegotiation(std::span<const std::uint8_t> sub) override {
    if (sub.size() < 2 || sub[0] != tn::kComPort || sub[1] < tn::kServerOffset) return;
    const std::size_t command = sub[1] - tn::kServerOffset;
    if (command >= tn::kComPortCommands) return;
    const auto value = sub.subspan(2);
    Answer& a = answers[slot_of(command, value.empty() ? 0 : value[0])];
    a.length = std::min(value.size(), a.value.size());
    std::copy_n(value.begin(), a.length, a.value.begin());
    ++a.count;
    if (command == static_cast<std::size_t>(ComPort::purge_data)) discarding = false;
  }
};

// Whether the server carries a modem line: unknown until it answers a request for the
// line (yes) or lets the first one go unanswered for the modem-line wait (no).
enum class Carried : std::uint8_t { unknown, yes, no };

struct ModemLineState {
  Carried carried = Carried::unknown;
  std::uint32_t answers_then = 0;  // the line's answers when it was found not carried
};

struct NetDevice : Device {
  UniqueFd sock;
  Timeouts timeouts{};
  LineSettings line{};  // as the server last answered
  TxPacer pacer;        // the server's line, paced at its speed
  Inbound in;
  std::vector<std::uint8_t> pending;      // encoded, not yet taken by the connection
  std::array<ModemLineState, 2> modem{};  // by ModemLine
  bool closed = false;

  explicit NetDevice(const DeviceMethods* m) : Device{m} {}
};

NetDevice* net(Device* d) { return static_cast<NetDevice*>(d); }

// ---- Sending and receiving ----------------------------------------------------

bool connection_lost(int err) {
  return err == EPIPE || err == ECONNRESET || err == ENOTCONN || err == ETIMEDOUT;
}

// Ends the connection with a reset, which drops what the system still holds for the
// server, so that nothing queued reaches it later; the port is gone from then on.
Status give_up(NetDevice& d) {
  if (d.sock.ok()) {
    const linger reset{1, 0};
    ::setsockopt(d.sock.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    d.sock.close();
  }
  d.closed = true;
  d.pending.clear();
  return Status::gone;
}

// Hands the connection what it takes of the pending bytes now, without waiting.
Status send_now(NetDevice& d) {
  if (d.closed) return Status::gone;
  std::size_t sent = 0;
  Status st = Status::ok;
  while (sent < d.pending.size()) {
    const ssize_t n = ::send(d.sock.get(), d.pending.data() + sent, d.pending.size() - sent,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) break;
    if (connection_lost(errno)) d.closed = true;
    st = d.closed ? Status::gone : Status::failed;
    break;
  }
  d.pending.erase(d.pending.begin(), d.pending.begin() + static_cast<std::ptrdiff_t>(sent));
  return st;
}

// Hands the connection every pending byte by `deadline`. What it has not taken by
// then would reach the server after the call reported its failure: the connection
// is given up instead.
Status send_by(NetDevice& d, clock::Nanos deadline) {
  for (;;) {
    const Status st = send_now(d);
    if (st != Status::ok) return give_up(d);
    if (d.pending.empty()) return Status::ok;
    if (stop::poll_one(d.sock.get(), POLLOUT, deadline) != Woken::ready) return give_up(d);
  }
}

// Takes what has arrived without waiting, queues the negotiation answers it calls for
// and hands the connection what it takes of them now. A connection that ends here is
// seen in d.closed, after the data that came before it has been kept.
Status receive_available(NetDevice& d) {
  std::array<std::uint8_t, kReceiveChunk> buf{};
  // A server that never stops sending still lets the call return.
  for (std::size_t chunks = 0; !d.closed && chunks < kReceiveCapacity / kReceiveChunk;
       ++chunks) {
    const ssize_t n = ::recv(d.sock.get(), buf.data(), buf.size(), MSG_DONTWAIT);
    if (n > 0) {
      d.in.decoder.feed(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)),
                        d.in);
      d.pending.insert(d.pending.end(), d.in.replies.begin(), d.in.replies.end());
      d.in.replies.clear();
      // A server that asks for answers and does not take them is a failed line.
      if (d.pending.size() > kMaxOwed) give_up(d);
      if (static_cast<std::size_t>(n) < buf.size()) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && !connection_lost(errno)) return Status::failed;
    d.closed = true;  // orderly close or reset by the server
  }
  return d.closed || send_now(d) != Status::failed ? Status::ok : Status::failed;
}

// Receives until `done()` holds, the connection closes or the deadline passes,
// handing over the answers owed to the server whenever it takes them.
template <typename Done>
Status receive_until(NetDevice& d, clock::Nanos deadline, Done done) {
  for (;;) {
    const Status st = receive_available(d);
    if (st != Status::ok) return st;
    if (done()) return Status::ok;
    if (d.closed) return Status::gone;
    const short events = static_cast<short>(POLLIN | (d.pending.empty() ? 0 : POLLOUT));
    switch (stop::poll_one(d.sock.get(), events, deadline)) {
      case Woken::ready: break;
      case Woken::timed_out: return Status::timeout;
      case Woken::stopped: return Status::interrupted;
      case Woken::failed: return Status::failed;
    }
  }
}

// ---- COM-PORT-OPTION requests ---------------------------------------------------

struct Request {
  ComPort command;
  std::array<std::uint8_t, 4> value{};
  std::size_t length = 1;
};

Request byte_request(ComPort c, std::uint8_t v) { return Request{c, {v}, 1}; }
Request baud_request(std::uint32_t baud) { return Request{ComPort::set_baudrate, tn::be32(baud), 4}; }

std::size_t index_of(ComPort c) { return static_cast<std::size_t>(c); }
std::size_t slot_of(const Request& r) { return slot_of(index_of(r.command), r.value[0]); }

// Hands the requests to the connection by `deadline`.
Status send_requests(NetDevice& d, std::span<const Request> requests, clock::Nanos deadline) {
  if (d.closed) return Status::gone;
  for (const Request& r : requests)
    tn::append_com_port(d.pending, static_cast<std::uint8_t>(r.command),
                        std::span<const std::uint8_t>(r.value.data(), r.length));
  return send_by(d, deadline);
}

// Sends the requests (of distinct slots) at once and waits until the server has
// answered each of them, at most `wait_ms`: Status::timeout when an answer is missing.
Status ask_server(NetDevice& d, std::span<const Request> requests, std::uint32_t wait_ms) {
  std::array<std::uint32_t, kAnswerSlots> before{};
  for (std::size_t i = 0; i < before.size(); ++i) before[i] = d.in.answers[i].count;
  const clock::Nanos deadline = deadline_in(wait_ms);
  const Status st = send_requests(d, requests, deadline);
  if (st != Status::ok) return st;
  return receive_until(d, deadline, [&] {
    return std::all_of(requests.begin(), requests.end(), [&](const Request& r) {
      return d.in.answers[slot_of(r)].count != before[slot_of(r)];
    });
  });
}

// A setting without an answer in time failed.
Status settled(Status st) { return st == Status::timeout ? Status::failed : st; }

const Answer& answer(const NetDevice& d, ComPort c) { return d.in.answers[index_of(c)]; }

std::optional<std::uint8_t> answer_byte(const Answer& a) {
  if (a.length < 1) return std::nullopt;
  return a.value[0];
}
std::optional<std::uint8_t> answer_byte(const NetDevice& d, ComPort c) {
  return answer_byte(answer(d, c));
}

template <std::size_t N>
std::optional<std::size_t> index_in(const std::array<std::uint8_t, N>& table,
                                    std::optional<std::uint8_t> v) {
  if (!v) return std::nullopt;
  const auto it = std::find(table.begin(), table.end(), *v);
  if (it == table.end()) return std::nullopt;
  return static_cast<std::size_t>(it - table.begin());
}

// The line as the server's last answers describe it; false if an answer is not one.
bool line_from_answers(const NetDevice& d, LineSettings* out) {
  const Answer& baud = answer(d, ComPort::set_baudrate);
  const auto bits = answer_byte(d, ComPort::set_datasize);
  const auto parity = index_in(tn::kParityValues, answer_byte(d, ComPort::set_parity));
  const auto stop = index_in(tn::kStopSizeValues, answer_byte(d, ComPort::set_stopsize));
  if (baud.length != 4 || !bits || *bits < 5 || *bits > 8 || !parity || !stop) return false;
  out->baud = tn::from_be32(std::span<const std::uint8_t, 4>(baud.value));
  out->data_bits = *bits;
  out->parity = static_cast<Parity>(*parity);
  out->stop_bits = static_cast<StopBits>(*stop);
  return true;
}

bool baud_close_enough(std::uint32_t asked, std::uint32_t runs) {
  const std::uint64_t diff = asked > runs ? asked - runs : runs - asked;
  return diff * 100 <= std::uint64_t{asked} * kBaudTolerancePercent;
}

bool same_framing(const LineSettings& a, const LineSettings& b) {
  return a.data_bits == b.data_bits && a.parity == b.parity && a.stop_bits == b.stop_bits;
}

// ---- Device methods ---------------------------------------------------------------

// A device that could not be closed stays with its handle; its socket is gone, so
// the next close finishes it.
Status net_close(Device* d) {
  const Status st = net(d)->sock.close() == 0 || errno == EINTR ? Status::ok : Status::failed;
  if (st == Status::ok) delete net(d);
  return st;
}

Status net_set_line(Device* dev, const LineSettings& s) {
  NetDevice& d = *net(dev);
  const auto parity = static_cast<std::size_t>(s.parity);
  const auto stop = static_cast<std::size_t>(s.stop_bits);
  if (s.baud == 0 || s.data_bits < 5 || s.data_bits > 8 || parity >= tn::kParityValues.size() ||
      stop >= tn::kStopSizeValues.size())
    return Status::failed;
  const std::array requests{
      baud_request(s.baud),
      byte_request(ComPort::set_datasize, s.data_bits),
      byte_request(ComPort::set_parity, tn::kParityValues[parity]),
      byte_request(ComPort::set_stopsize, tn::kStopSizeValues[stop]),
  };
  const Status st = settled(ask_server(d, requests, kWaits.answer_ms));
  if (st != Status::ok) return st;
  LineSettings runs;
  if (!line_from_answers(d, &runs)) return Status::failed;
  d.line = runs;
  return baud_close_enough(s.baud, runs.baud) && same_framing(s, runs) ? Status::ok
                                                                        : Status::not_supported;
}

Status net_get_line(Device* d, LineSettings* s) {
  *s = net(d)->line;
  return Status::ok;
}

Status net_set_timeouts(Device* d, const Timeouts& t) {
  net(d)->timeouts = t;
  return Status::ok;
}

// DTR and RTS: a line the server has never answered gets the short modem-line wait;
// silence then means the server does not carry it. A line it does not carry still
// gets its requests, unawaited, and becomes known again once an answer to it comes.
Status net_set_modem_line(Device* dev, ModemLine line, bool on) {
  NetDevice& d = *net(dev);
  const auto i = static_cast<std::size_t>(line);
  const std::uint8_t value = kControlValues[i][on ? 1 : 0];
  const std::array requests{byte_request(ComPort::set_control, value)};
  ModemLineState& m = d.modem[i];
  const Answer& a = d.in.answers[kModemLineSlots[i]];
  if (m.carried == Carried::no) {
    const Status seen = receive_available(d);  // an answer that came after all
    if (seen != Status::ok) return seen;
    if (a.count != m.answers_then) m.carried = Carried::yes;
  }
  if (m.carried == Carried::no) {
    const Status st = send_requests(d, requests, deadline_in(kWaits.answer_ms));
    return st == Status::ok ? Status::not_supported : st;
  }
  const bool known = m.carried == Carried::yes;
  const Status st = ask_server(d, requests, known ? kWaits.answer_ms : kWaits.modem_line_ms);
  if (st == Status::timeout && !known) {
    m = ModemLineState{Carried::no, a.count};
    return Status::not_supported;
  }
  if (st != Status::ok) return settled(st);
  m.carried = Carried::yes;
  return answer_byte(a) == value ? Status::ok : Status::failed;
}

// The server reports line errors by notification only; nothing is kept to clear.
Status net_clear_errors(Device*) { return Status::ok; }

// A receive purge drops what is here and, the stream being in order, what the server
// sent before it answers the purge.
Status net_purge(Device* dev, unsigned flags) {
  NetDevice& d = *net(dev);
  const bool rx = flags & purge_rx;
  const bool tx = flags & purge_tx;
  if (!rx && !tx) return Status::ok;
  if (rx) {
    d.in.data.clear();
    d.in.discarding = true;
  }
  const std::uint8_t value = rx && tx ? tn::kPurgeBoth : rx ? tn::kPurgeReceive : tn::kPurgeTransmit;
  const std::array requests{byte_request(ComPort::purge_data, value)};
  const Status st = settled(ask_server(d, requests, kWaits.answer_ms));
  d.in.discarding = false;
  return st;
}

std::size_t take_data(NetDevice& d, std::uint8_t* buf, std::size_t want) {
  const std::size_t n = std::min(want, d.in.data.size());
  std::copy_n(d.in.data.begin(), n, buf);
  d.in.data.erase(d.in.data.begin(), d.in.data.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

Status net_read(Device* dev, std::uint8_t* buf, std::size_t want, std::size_t* got) {
  NetDevice& d = *net(dev);
  *got = 0;
  const clock::Nanos deadline = deadline_in(d.timeouts.read_ms);
  const Status st = receive_until(d, deadline, [&] {
    *got += take_data(d, buf + *got, want - *got);
    return *got == want;
  });
  return st == Status::timeout ? Status::ok : st;
}

// Hands over no more than the server's line carries by the write's deadline, and
// returns, as a UART's write does, once no more than a FIFO's worth is still to go;
// the rest of a write that does not fit is never sent (Status::timeout).
Status net_write(Device* dev, const std::uint8_t* buf, std::size_t len, std::size_t* put) {
  NetDevice& d = *net(dev);
  *put = 0;
  // A server that has closed the connection is seen here, not after the bytes are lost.
  const Status seen = receive_available(d);
  if (seen != Status::ok) return seen;
  if (d.closed) return Status::gone;
  const clock::Nanos now = clock::now();
  const clock::Nanos deadline = now + clock::millis(d.timeouts.write_ms);
  const std::size_t carried = std::min(len, d.pacer.chars_by(now, deadline, d.line));
  while (*put < carried) {
    const std::size_t n = std::min(kSendSlice, carried - *put);
    tn::append_data(d.pending, std::span<const std::uint8_t>(buf + *put, n));
    const Status st = send_by(d, deadline);
    if (st != Status::ok) return st;
    *put += n;
  }
  // The bytes are the connection's: a stop ends the wait, and the write stands.
  const clock::Nanos returns_at = d.pacer.write_returns_at(clock::now(), *put, d.line);
  clock::sleep_until(std::min(returns_at, deadline));
  return *put == len ? Status::ok : Status::timeout;
}

constexpr DeviceMethods kNetMethods{
    "rfc2217",          net_close,          net_set_line,     net_get_line,
    net_set_timeouts,   net_set_modem_line, net_clear_errors, net_purge,
    net_read,           net_write,
};

// ---- Open ---------------------------------------------------------------------

// Binary both ways, no go-ahead, and the COM-PORT-OPTION, which the server must accept.
Status negotiate(NetDevice& d) {
  for (const std::uint8_t o : kLocalOptions) d.in.options.request_local(o, d.pending);
  d.in.options.request_remote(tn::kBinary, d.pending);
  d.in.options.request_remote(tn::kSuppressGoAhead, d.pending);
  const clock::Nanos deadline = deadline_in(kWaits.negotiate_ms);
  if (send_by(d, deadline) != Status::ok) return Status::failed;
  const Status st = receive_until(d, deadline, [&] {
    return d.in.options.local_on(tn::kComPort) || d.in.options.local_refused(tn::kComPort);
  });
  if (st == Status::interrupted) return st;
  if (st != Status::ok) return Status::failed;
  return d.in.options.local_on(tn::kComPort) ? Status::ok : Status::not_supported;
}

// Learns the line the server runs, and lowers DTR, the ignition line, as a tty open
// does (where the server carries it).
Status query_line_lower_dtr(NetDevice& d) {
  const std::array requests{
      baud_request(0),
      byte_request(ComPort::set_datasize, 0),
      byte_request(ComPort::set_parity, 0),
      byte_request(ComPort::set_stopsize, 0),
  };
  const Status st = settled(ask_server(d, requests, kWaits.answer_ms));
  if (st != Status::ok) return st;
  if (!line_from_answers(d, &d.line)) return Status::failed;
  const Status dtr = net_set_modem_line(&d, ModemLine::dtr, false);
  return dtr == Status::not_supported ? Status::ok : dtr;
}

Status net_open(const char* name, Device** out, std::string*) {
  *out = nullptr;
  const auto address = parse_address(std::string_view(name).substr(kPrefix.size()));
  if (!address) return Status::not_found;
  auto dev = std::make_unique<NetDevice>(&kNetMethods);
  dev->sock = connect_to(*address);
  if (!dev->sock.ok()) return stop::requested() ? Status::interrupted : Status::unreachable;
  Status st = negotiate(*dev);
  if (st == Status::ok) st = query_line_lower_dtr(*dev);
  if (st != Status::ok) return st == Status::gone ? Status::unreachable : st;
  *out = dev.release();
  return Status::ok;
}

}  // namespace

const Backend kRfc2217Backend{"rfc2217://", net_open};

}  // namespace krx::serial
