// The rfc2217:// backend: a serial port on a network device server, reached over
// Telnet with the COM-PORT-OPTION. The same on every platform: the connection itself
// is the socket layer's (net_socket.h).
//
// Name: rfc2217://HOST:PORT   HOST an IPv4 address, a host name, or an IPv6 address
// in brackets; PORT 1 to 65535. Nothing else may follow.
//
// Bounds (kWaits below):
//   connect     3000 ms for a connection, over all the addresses the name resolves
//               to (resolution itself is the system resolver's); then
//               Status::unreachable (Status::refused where every address refused it)
//   negotiate   1000 ms for the server to agree to the COM-PORT-OPTION, and as long
//               again for its answers about the line; then Status::not_negotiated
//   answer      1000 ms for the server to answer a setting change (line settings,
//               purge, DTR or RTS); without an answer the call fails
//   first answer 250 ms for the first answer to DTR, and to RTS: a server that stays
//               silent does not carry that line (nothing behind it has modem lines),
//               and from then on the line is Status::not_supported at once, as on a
//               pseudo terminal, until the server answers it after all; and for
//               the answers to the first purge (see below)
// A trial's bound (OpenBound, device_table.h) ends each of these waits by its end.
// A setting returns only once the server has answered it, so a line change is in
// force at the server before the next byte is sent. Reads and writes have the tty
// backend's meaning: a read returns when all requested bytes are in, or at the end of
// its timeout with what came; a closed connection fails them at once (Status::gone),
// after handing on the bytes that came before it closed.
//
// Purges: the first one goes out with a request every server answers (a query of the
// baud rate); a server that answers the query and not the purge does not purge, and
// from then on purges are local only, until the server answers one after all.
//
// Writes: what a write reports as sent is the server's, never taken back. A write
// hands its bytes to the connection only while what the server has not yet read stays
// within what the line carries in one write timeout (kMinUnread to kMaxUnread bytes).
// The server's answers tell how far it has read: every answer to a request says the
// server has read the stream up to that request; where no answer says enough, the
// write asks with a query of the baud rate. A write that cannot hand its bytes over by
// its deadline sends nothing; the connection is closed in order, so that everything
// earlier writes reported as sent still reaches the server, and the port is gone.
//
// Every wait also ends on a stop (Status::interrupted); the connection stays, unless
// the stop cut a write the connection had not taken (then it is given up, as at the
// write's deadline). A write's bytes that the connection took stand.
//
// Every call keeps its own deadline, whatever the server sends or leaves unread:
// negotiation answers go out while a call waits anyway, never in a wait of their own.
// Its waits and the pace of its line are on the real clock, also in a process that
// runs in virtual time: the server is real.
//
// Everything from the network is untrusted: the decoder keeps at most a bounded
// subnegotiation, received data beyond kReceiveCapacity is dropped as a UART drops
// what overruns its buffer, an option refused once is not refused again, and a server
// that leaves more than kMaxOwed bytes of negotiation answers untaken is given up as
// a failed line.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/serial/backends.h"
#include "platform/serial/device_table.h"
#include "platform/serial/line_time.h"
#include "platform/serial/net_socket.h"
#include "platform/serial/telnet.h"

namespace krx::serial {
namespace {

namespace tn = telnet;
using tn::ComPort;

// ---- Tables -------------------------------------------------------------------

struct Waits {
  std::uint32_t connect_ms;
  std::uint32_t negotiate_ms;
  std::uint32_t answer_ms;
  std::uint32_t first_answer_ms;
};
constexpr Waits kWaits{3000, 1000, 1000, 250};

constexpr std::string_view kPrefix = "rfc2217://";
constexpr std::size_t kMaxHostLength = 253;
constexpr std::size_t kReceiveCapacity = 64 * 1024;
constexpr std::size_t kReceiveChunk = 1024;
constexpr std::size_t kMaxOwed = 4096;
// What the server may leave unread of what writes handed over, whatever the line.
constexpr std::size_t kMinUnread = 512;
constexpr std::size_t kMaxUnread = 16 * 1024;
// Asked of the system for the socket: room for kMaxUnread and kMaxOwed, so that the
// system takes every write it is handed at once.
constexpr std::size_t kSendBuffer = 64 * 1024;
// Positions of requests kept per answer slot until their answers come.
constexpr std::size_t kKeptRequests = 8;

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
std::optional<net::Endpoint> parse_address(std::string_view s) {
  net::Endpoint a;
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

// The end of a wait of `ms`, or the end of a trial's bound where it comes first.
clock::Nanos deadline_in(std::uint32_t ms) {
  const clock::Nanos own = clock::real_now() + clock::millis(ms);
  const OpenBound& trial = open_bound();
  return trial.deadline != 0 ? std::min(own, trial.deadline) : own;
}

// The bound a reason names for a wait of `ms`: the trial's where it is the shorter.
std::uint32_t named_bound(std::uint32_t ms) {
  const OpenBound& trial = open_bound();
  return trial.deadline != 0 && trial.ms < ms ? trial.ms : ms;
}

// ---- What comes from the server -----------------------------------------------------

struct Answer {
  std::uint32_t count = 0;  // answers received so far
  std::array<std::uint8_t, 4> value{};
  std::size_t length = 0;
};

// Where in the outgoing stream the requests of one slot ended whose answers have not
// come yet, oldest first. A server takes the stream in order, so the answer that comes
// is taken for the oldest request: it has read the stream at least that far. A request
// beyond kKeptRequests is not kept, which only makes what the answers tell smaller.
class RequestEnds {
 public:
  void sent(std::uint64_t end) {
    if (count_ < ends_.size()) ends_[(first_ + count_++) % ends_.size()] = end;
  }
  std::optional<std::uint64_t> answered() {
    if (count_ == 0) return std::nullopt;  // an answer to nothing we asked tells nothing
    const std::uint64_t end = ends_[first_];
    first_ = (first_ + 1) % ends_.size();
    --count_;
    return end;
  }

 private:
  std::array<std::uint64_t, kKeptRequests> ends_{};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

struct Inbound final : tn::Handler {
  tn::Decoder decoder;
  tn::Options options{{kLocalOptions, kRemoteOptions}};
  std::deque<std::uint8_t> data;
  std::size_t overrun = 0;    // data bytes dropped for want of room
  bool discarding = false;    // data before the answer to a receive purge is old
  std::array<Answer, kAnswerSlots> answers{};
  std::array<RequestEnds, kAnswerSlots> asked{};
  std::uint64_t read_by_server = 0;    // the server has read the stream this far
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
    const std::size_t slot = slot_of(command, value.empty() ? 0 : value[0]);
    Answer& a = answers[slot];
    a.length = std::min(value.size(), a.value.size());
    std::copy_n(value.begin(), a.length, a.value.begin());
    ++a.count;
    if (const auto end = asked[slot].answered()) read_by_server = std::max(read_by_server, *end);
    if (command == static_cast<std::size_t>(ComPort::purge_data)) discarding = false;
  }
};

// Whether the server carries a modem line, or purges: unknown until it answers a
// request for it (yes) or lets the first one go unanswered (no).
enum class Carried : std::uint8_t { unknown, yes, no };

struct CarriedState {
  Carried carried = Carried::unknown;
  std::uint32_t answers_then = 0;  // the slot's answers when it was found not carried
};

struct NetDevice : Device {
  net::SocketPtr sock;
  Timeouts timeouts{};
  LineSettings line{};  // as the server last answered
  TxPacer pacer;        // the server's line, paced at its speed
  Inbound in;
  std::vector<std::uint8_t> pending;     // encoded, not yet taken by the connection
  std::uint64_t handed = 0;              // bytes the connection has taken
  std::uint64_t read_asked_at = 0;       // end of the last query made for how far it read
  std::array<CarriedState, 2> modem{};  // by ModemLine
  CarriedState purges;
  bool closed = false;
  int error = 0;  // the system's code of the failure that ended the connection, if any

  explicit NetDevice(const DeviceMethods* m) : Device{m} {}
};

NetDevice* net(Device* d) { return static_cast<NetDevice*>(d); }

// ---- Sending and receiving ----------------------------------------------------

// Ends the connection: closed in order, so that what the connection has taken still
// reaches the server; nothing more is handed over, and the port is gone from then on.
Status give_up(NetDevice& d) {
  if (d.sock) {
    net::close(*d.sock);
    d.sock.reset();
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
    const net::IoResult r =
        net::send(*d.sock, std::span(d.pending).subspan(sent));
    if (r.io == net::Io::done && r.bytes > 0) {
      sent += r.bytes;
      continue;
    }
    if (r.io == net::Io::done || r.io == net::Io::would_block) break;
    d.error = r.error;
    if (r.io == net::Io::lost) d.closed = true;
    st = d.closed ? Status::gone : Status::failed;
    break;
  }
  d.handed += sent;
  d.pending.erase(d.pending.begin(), d.pending.begin() + static_cast<std::ptrdiff_t>(sent));
  return st;
}

// Hands the connection every pending byte by `deadline`, or gives the connection up
// (Status::interrupted when a stop cut it).
Status send_by(NetDevice& d, clock::Nanos deadline) {
  for (;;) {
    const Status st = send_now(d);
    if (st != Status::ok) return give_up(d);
    if (d.pending.empty()) return Status::ok;
    const net::Wait w = net::wait(*d.sock, true, deadline);
    if (w == net::Wait::stopped) {
      give_up(d);
      return Status::interrupted;
    }
    if (w != net::Wait::ready) return give_up(d);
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
    const net::IoResult r = net::receive(*d.sock, buf);
    if (r.io == net::Io::done && r.bytes > 0) {
      d.in.decoder.feed(std::span<const std::uint8_t>(buf.data(), r.bytes), d.in);
      d.pending.insert(d.pending.end(), d.in.replies.begin(), d.in.replies.end());
      d.in.replies.clear();
      // A server that asks for answers and does not take them is a failed line.
      if (d.pending.size() > kMaxOwed) give_up(d);
      if (r.bytes < buf.size()) break;
      continue;
    }
    if (r.io == net::Io::would_block) break;
    d.error = r.error;
    if (r.io == net::Io::failed) return Status::failed;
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
    switch (net::wait(*d.sock, !d.pending.empty(), deadline)) {
      case net::Wait::ready: break;
      case net::Wait::timed_out: return Status::timeout;
      case net::Wait::stopped: return Status::interrupted;
      case net::Wait::failed: return Status::failed;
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

// Where the stream ends once every pending byte is handed over.
std::uint64_t stream_end(const NetDevice& d) { return d.handed + d.pending.size(); }

// Hands the requests to the connection by `deadline`.
Status send_requests(NetDevice& d, std::span<const Request> requests, clock::Nanos deadline) {
  if (d.closed) return Status::gone;
  for (const Request& r : requests) {
    tn::append_com_port(d.pending, static_cast<std::uint8_t>(r.command),
                        std::span<const std::uint8_t>(r.value.data(), r.length));
    d.in.asked[slot_of(r)].sent(stream_end(d));
  }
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

// A request that carried nothing before and still is not: an answer since it was found
// not carried makes it carried again.
bool answered_after_all(CarriedState& c, const Answer& a) {
  if (c.carried == Carried::no && a.count != c.answers_then) c.carried = Carried::yes;
  return c.carried != Carried::no;
}

// ---- What the server has not yet read ---------------------------------------------

// Handed over and not yet known to be read by the server (an upper bound).
std::uint64_t unread(const NetDevice& d) {
  return d.handed > d.in.read_by_server ? d.handed - d.in.read_by_server : 0;
}

// What the line carries in one write timeout, within kMinUnread and kMaxUnread.
std::size_t unread_limit(const NetDevice& d) {
  const clock::Nanos t = character_time(d.line);
  const clock::Nanos carried = t > 0 ? clock::millis(d.timeouts.write_ms) / t : kMaxUnread;
  return static_cast<std::size_t>(
      std::clamp<clock::Nanos>(carried + static_cast<clock::Nanos>(kTxFifoChars), kMinUnread,
                               kMaxUnread));
}

// `bytes` more may be handed over: the server has read everything, or what it has not
// read stays within the limit with them.
bool room_for(const NetDevice& d, std::size_t bytes) {
  const std::uint64_t u = unread(d);
  return u == 0 || u + bytes <= unread_limit(d);
}

// Waits until `bytes` more may be handed over, at most until `deadline`. Where no
// answer on its way can tell the server has read enough, asks it how far it has read:
// a query of the baud rate, which every server answers in its turn.
Status make_room(NetDevice& d, std::size_t bytes, clock::Nanos deadline) {
  if (room_for(d, bytes)) return Status::ok;
  if (d.read_asked_at <= d.in.read_by_server) {
    const std::array query{baud_request(0)};
    const Status st = send_requests(d, query, deadline);
    if (st != Status::ok) return st;
    d.read_asked_at = stream_end(d);
  }
  return receive_until(d, deadline, [&] { return room_for(d, bytes); });
}

std::size_t encoded_size(std::span<const std::uint8_t> data) {
  return data.size() + static_cast<std::size_t>(std::count(data.begin(), data.end(), tn::kIac));
}

// ---- Device methods ---------------------------------------------------------------

// A device that could not be closed stays with its handle; its socket is gone, so
// the next close finishes it.
Status net_close(Device* dev) {
  NetDevice& d = *net(dev);
  const bool closed = !d.sock || net::close(*d.sock);
  d.sock.reset();
  d.closed = true;
  if (!closed) return Status::failed;
  delete &d;
  return Status::ok;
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

// DTR and RTS: a line the server has never answered gets the short first-answer wait;
// silence then means the server does not carry it. A line it does not carry still
// gets its requests, unawaited, and becomes known again once an answer to it comes.
Status net_set_modem_line(Device* dev, ModemLine line, bool on) {
  NetDevice& d = *net(dev);
  const auto i = static_cast<std::size_t>(line);
  const std::uint8_t value = kControlValues[i][on ? 1 : 0];
  const std::array requests{byte_request(ComPort::set_control, value)};
  CarriedState& m = d.modem[i];
  const Answer& a = d.in.answers[kModemLineSlots[i]];
  if (m.carried == Carried::no) {
    const Status seen = receive_available(d);  // an answer that came after all
    if (seen != Status::ok) return seen;
  }
  if (!answered_after_all(m, a)) {
    const Status st = send_requests(d, requests, deadline_in(kWaits.answer_ms));
    return st == Status::ok ? Status::not_supported : st;
  }
  const bool known = m.carried == Carried::yes;
  const Status st = ask_server(d, requests, known ? kWaits.answer_ms : kWaits.first_answer_ms);
  if (st == Status::timeout && !known) {
    m = CarriedState{Carried::no, a.count};
    return Status::not_supported;
  }
  if (st != Status::ok) return settled(st);
  m.carried = Carried::yes;
  return answer_byte(a) == value ? Status::ok : Status::failed;
}

// The server reports line errors by notification only; nothing is kept to clear.
Status net_clear_errors(Device*) { return Status::ok; }

// The first purge the server gets: with a query of the baud rate behind it. The
// server takes them in order, so once the query is answered the purge has been seen:
// answered, the server purges; not, it does not (or the query went unanswered for the
// first-answer wait).
Status first_purge(NetDevice& d, const Request& purge) {
  const Answer& purged = answer(d, ComPort::purge_data);
  const Answer& queried = answer(d, ComPort::set_baudrate);
  const std::uint32_t purged_before = purged.count;
  const std::uint32_t queried_before = queried.count;
  const std::array requests{purge, baud_request(0)};
  const clock::Nanos deadline = deadline_in(kWaits.first_answer_ms);
  Status st = send_requests(d, requests, deadline);
  if (st == Status::ok)
    st = receive_until(d, deadline, [&] {
      return purged.count != purged_before || queried.count != queried_before;
    });
  if (st != Status::ok && st != Status::timeout) return st;
  if (purged.count != purged_before) {
    d.purges.carried = Carried::yes;
    return Status::ok;
  }
  d.purges = CarriedState{Carried::no, purged.count};
  return Status::ok;
}

// A receive purge drops what is here and, the stream being in order, what the server
// sent before it answers the purge. On a server that does not purge, only what is
// here is dropped.
Status net_purge(Device* dev, unsigned flags) {
  NetDevice& d = *net(dev);
  const bool rx = flags & purge_rx;
  const bool tx = flags & purge_tx;
  if (!rx && !tx) return Status::ok;
  if (rx) d.in.data.clear();
  if (d.purges.carried == Carried::no) {
    const Status seen = receive_available(d);  // an answer that came after all
    if (seen != Status::ok) return seen;
    if (rx) d.in.data.clear();
  }
  if (!answered_after_all(d.purges, answer(d, ComPort::purge_data))) return Status::ok;
  const std::uint8_t value = rx && tx ? tn::kPurgeBoth : rx ? tn::kPurgeReceive : tn::kPurgeTransmit;
  const Request request = byte_request(ComPort::purge_data, value);
  d.in.discarding = rx;
  const Status st = d.purges.carried == Carried::unknown
                        ? first_purge(d, request)
                        : settled(ask_server(d, std::span(&request, 1), kWaits.answer_ms));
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

// Hands over no more than the server's line carries by the write's deadline, once the
// server has read enough of what went before, and returns, as a UART's write does,
// once no more than a FIFO's worth is still to go; the rest of a write that does not
// fit is never sent (Status::timeout). A write that finds no room by its deadline
// sends nothing and gives the connection up (Status::gone).
Status net_write(Device* dev, const std::uint8_t* buf, std::size_t len, std::size_t* put) {
  NetDevice& d = *net(dev);
  *put = 0;
  // A server that has closed the connection is seen here, not after the bytes are lost.
  const Status seen = receive_available(d);
  if (seen != Status::ok) return seen;
  if (d.closed) return Status::gone;
  const clock::Nanos deadline = deadline_in(d.timeouts.write_ms);
  const std::span<const std::uint8_t> bytes(
      buf, std::min(len, d.pacer.chars_by(clock::real_now(), deadline, d.line)));
  const Status room = make_room(d, encoded_size(bytes), deadline);
  if (room == Status::interrupted) return room;  // nothing of this write went out
  if (room != Status::ok) return give_up(d);
  tn::append_data(d.pending, bytes);
  const Status st = send_by(d, deadline);
  if (st != Status::ok) return st;
  *put = bytes.size();
  const clock::Nanos returns_at = d.pacer.write_returns_at(clock::real_now(), *put, d.line);
  net::pause(*d.sock, std::min(returns_at, deadline));
  return *put == len ? Status::ok : Status::timeout;
}

constexpr DeviceMethods kNetMethods{
    "rfc2217",          net_close,          net_set_line,     net_get_line,
    net_set_timeouts,   net_set_modem_line, net_clear_errors, net_purge,
    net_read,           net_write,
};

// ---- Open ---------------------------------------------------------------------

// Why an open failed: the status's words and, in brackets, the system's or what the
// server did, unless they say the same: "connection refused (Connection reset by peer)".
Status failed_open(Status st, std::string detail, std::string* why) {
  const std::string text = status_text(st);
  const bool same = std::equal(text.begin(), text.end(), detail.begin(), detail.end(),
                               [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
  *why = detail.empty() || same ? text : text + " (" + detail + ")";
  return st;
}

std::string no_answer_within(std::uint32_t ms) {
  return "no answer within " + std::to_string(named_bound(ms)) + " ms";
}

// A connection that ended while it was opened: the server turned the client away.
Status turned_away(const NetDevice& d, std::string* why) {
  return failed_open(Status::refused,
                     d.error != 0 ? net::error_text(d.error) : "the server closed the connection", why);
}

// What went wrong with an open that waited for the server: `st` of the wait for `what`.
Status open_wait_failed(const NetDevice& d, Status st, const char* what, std::uint32_t wait_ms,
                        std::string* why) {
  if (st == Status::interrupted) return failed_open(st, "", why);
  if (d.closed || st == Status::gone) return turned_away(d, why);
  if (st == Status::timeout) return failed_open(Status::not_negotiated, no_answer_within(wait_ms) + what, why);
  return failed_open(st, d.error != 0 ? net::error_text(d.error) : "", why);
}

// Binary both ways, no go-ahead, and the COM-PORT-OPTION, which the server must accept.
Status negotiate(NetDevice& d, std::string* why) {
  for (const std::uint8_t o : kLocalOptions) d.in.options.request_local(o, d.pending);
  d.in.options.request_remote(tn::kBinary, d.pending);
  d.in.options.request_remote(tn::kSuppressGoAhead, d.pending);
  const clock::Nanos deadline = deadline_in(kWaits.negotiate_ms);
  Status st = send_by(d, deadline);
  if (st == Status::ok)
    st = receive_until(d, deadline, [&] {
      return d.in.options.local_on(tn::kComPort) || d.in.options.local_refused(tn::kComPort);
    });
  if (st != Status::ok) return open_wait_failed(d, st, " to the COM-PORT-OPTION", kWaits.negotiate_ms, why);
  if (d.in.options.local_refused(tn::kComPort))
    return failed_open(Status::not_negotiated, "it refused the COM-PORT-OPTION", why);
  return Status::ok;
}

// Learns the line the server runs, and lowers DTR, the ignition line, as a tty open
// does (where the server carries it).
Status query_line_lower_dtr(NetDevice& d, std::string* why) {
  const std::array requests{
      baud_request(0),
      byte_request(ComPort::set_datasize, 0),
      byte_request(ComPort::set_parity, 0),
      byte_request(ComPort::set_stopsize, 0),
  };
  const Status st = ask_server(d, requests, kWaits.answer_ms);
  if (st != Status::ok) return open_wait_failed(d, st, " about the line", kWaits.answer_ms, why);
  if (!line_from_answers(d, &d.line))
    return failed_open(Status::not_negotiated, "its answers about the line are no line's", why);
  const Status dtr = net_set_modem_line(&d, ModemLine::dtr, false);
  if (dtr == Status::ok || dtr == Status::not_supported) return Status::ok;
  if (dtr == Status::interrupted) return failed_open(dtr, "", why);
  if (d.closed || dtr == Status::gone) return turned_away(d, why);
  return failed_open(Status::not_negotiated, "it did not lower DTR", why);
}

Status net_open(const char* name, Device** out, std::string* why) {
  *out = nullptr;
  const auto address = parse_address(std::string_view(name).substr(kPrefix.size()));
  if (!address) return Status::not_found;
  auto dev = std::make_unique<NetDevice>(&kNetMethods);
  net::Connected c = net::connect_to(*address, deadline_in(kWaits.connect_ms), kSendBuffer);
  if (c.status == Status::interrupted) return failed_open(c.status, "", why);
  if (!c.socket)
    return failed_open(c.status, c.why.empty() ? no_answer_within(kWaits.connect_ms) : c.why, why);
  dev->sock = std::move(c.socket);
  Status st = negotiate(*dev, why);
  if (st == Status::ok) st = query_line_lower_dtr(*dev, why);
  if (st != Status::ok) return st;
  *out = dev.release();
  return Status::ok;
}

}  // namespace

const Backend kRfc2217Backend{"rfc2217://", net_open};

}  // namespace krx::serial
