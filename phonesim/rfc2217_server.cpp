// The network driver: the phone's line is a Telnet connection with the
// COM-PORT-OPTION. The client's line settings and modem lines are requests on the
// connection; each is applied to the model and answered with the value now in force,
// so a client waits for exactly what a cable would have done.
//
// One client at a time: a second connection is closed at once. Bytes the phone sends
// while nobody is connected are lost, as on a cable with nothing at the other end.
#include "phonesim/rfc2217_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "phonesim/phone_report.h"
#include "phonesim/server_common.h"
#include "platform/serial/telnet.h"
#include "platform/serial/unique_fd.h"

namespace krx::phonesim {
namespace {

namespace tn = serial::telnet;
using tn::ComPort;
using serial::UniqueFd;

constexpr std::size_t kReadChunk = 1024;
constexpr std::size_t kMaxChunksPerWake = 64;  // then the phone's output gets its turn
// Output the client does not take is dropped beyond this, as a full line buffer drops it.
constexpr std::size_t kMaxOutput = 64 * 1024;
constexpr std::string_view kSignature = "krx-phonesim";

constexpr std::array<std::uint8_t, 3> kLocalOptions{tn::kBinary, tn::kSuppressGoAhead,
                                                    tn::kComPort};
constexpr std::array<std::uint8_t, 3> kRemoteOptions{tn::kBinary, tn::kSuppressGoAhead,
                                                     tn::kComPort};

// ---- One client's session -------------------------------------------------------

class Session final : public tn::Handler {
 public:
  Session(Phone& phone, PhoneReport& report, int fd)
      : phone_(phone), report_(report), fd_(fd), pc_(phone.listen()) {
    pc_.data_bits = 8;
    pc_.parity = serial::Parity::none;
    pc_.stop_bits = serial::StopBits::one;
    for (const std::uint8_t o : {tn::kBinary, tn::kSuppressGoAhead}) {
      options_.request_local(o, out_);
      options_.request_remote(o, out_);
    }
  }

  // Reads what the client sent, no more than the line has room for, up to
  // kMaxChunksPerWake chunks and no more once the answers it has not taken fill the
  // output; false once the client has gone.
  bool receive() {
    std::array<std::uint8_t, kReadChunk> buf{};
    for (std::size_t i = 0; i < kMaxChunksPerWake && !output_full(); ++i) {
      const std::size_t room = std::min(buf.size(), line_room(phone_, clock::now(), pc_));
      if (room == 0) break;
      const ssize_t n = ::recv(fd_, buf.data(), room, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      if (n == 0) return false;
      decoder_.feed(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)), *this);
      feed_data();
    }
    return true;
  }

  // Sends what has reached the PC by now, and every pending answer; false on a broken
  // connection.
  bool send() {
    if (!suspended_) {
      std::vector<std::uint8_t> values;
      for (const TimedByte& b : phone_.take_output(clock::now(), pc_)) values.push_back(b.value);
      if (!output_full()) tn::append_data(out_, values);
    }
    while (!out_.empty()) {
      const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        out_.erase(out_.begin(), out_.begin() + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
  }

  bool has_output() const { return !out_.empty(); }
  bool output_full() const { return out_.size() >= kMaxOutput; }
  bool suspended() const { return suspended_; }
  const serial::LineSettings& line() const { return pc_; }  // the client's side of the line

  // The client has left (or the server stops): the port closes, and with it DTR and
  // RTS fall; the report says what the phone holds now.
  void end() {
    phone_.set_dtr(false, clock::now());
    phone_.set_rts(false, clock::now());
    report_.port_closed(phone_.state());
  }

  void on_data(std::uint8_t b) override { data_.push_back(b); }
  void on_option(std::uint8_t verb, std::uint8_t option) override {
    options_.receive(verb, option, out_);
  }
  void on_subnegotiation(std::span<const std::uint8_t> sub) override;

 private:
  // Data goes to the phone with the settings in force when it was sent, so what came
  // before a setting is fed before the setting changes.
  void feed_data() {
    if (data_.empty()) return;
    phone_.feed(data_.data(), data_.size(), clock::now(), pc_);
    data_.clear();
  }
  void answer(ComPort c, std::span<const std::uint8_t> value) {
    tn::append_com_port(out_, static_cast<std::uint8_t>(c) + tn::kServerOffset, value);
  }
  void answer_byte(ComPort c, std::uint8_t v) { answer(c, std::span<const std::uint8_t>(&v, 1)); }
  std::uint8_t control(std::uint8_t v);

  Phone& phone_;
  PhoneReport& report_;
  int fd_;
  serial::LineSettings pc_;  // the client's side of the line
  tn::Decoder decoder_;
  tn::Options options_{{kLocalOptions, kRemoteOptions}};
  std::vector<std::uint8_t> data_;  // decoded, not yet fed to the phone
  std::vector<std::uint8_t> out_;   // encoded, not yet sent
  bool suspended_ = false;          // the client asked us to hold its data
  bool dtr_ = false;
  bool rts_ = false;
  bool break_ = false;
  std::uint8_t linestate_mask_ = 0;
  std::uint8_t modemstate_mask_ = 0;
};

template <std::size_t N>
int index_in(const std::array<std::uint8_t, N>& table, std::uint8_t v) {
  const auto it = std::find(table.begin(), table.end(), v);
  return it == table.end() ? -1 : static_cast<int>(it - table.begin());
}

// Applies a SET-CONTROL value and returns the answer: the state now in force. Flow
// control is never used on a phone line: only "none" is offered.
std::uint8_t Session::control(std::uint8_t v) {
  const Nanos now = clock::now();
  switch (v) {
    case tn::kControlBreakOn: case tn::kControlBreakOff:
      break_ = v == tn::kControlBreakOn;
      return v;
    case tn::kControlRequestBreak:
      return break_ ? tn::kControlBreakOn : tn::kControlBreakOff;
    case tn::kControlDtrOn: case tn::kControlDtrOff:
      dtr_ = v == tn::kControlDtrOn;
      phone_.set_dtr(dtr_, now);
      return v;
    case tn::kControlRequestDtr:
      return dtr_ ? tn::kControlDtrOn : tn::kControlDtrOff;
    case tn::kControlRtsOn: case tn::kControlRtsOff:
      rts_ = v == tn::kControlRtsOn;
      phone_.set_rts(rts_, now);
      return v;
    case tn::kControlRequestRts:
      return rts_ ? tn::kControlRtsOn : tn::kControlRtsOff;
    default:
      // 0 to 3: outbound flow control; 13 to 19: inbound flow control.
      return v >= tn::kControlRequestInboundFlow ? tn::kControlNoInboundFlow : tn::kControlNoFlow;
  }
}

void Session::on_subnegotiation(std::span<const std::uint8_t> sub) {
  if (sub.size() < 2 || sub[0] != tn::kComPort) return;
  feed_data();
  const auto command = static_cast<ComPort>(sub[1]);
  const auto value = sub.subspan(2);
  const bool one = value.size() == 1;
  const std::uint8_t v = value.empty() ? 0 : value[0];
  switch (command) {
    case ComPort::signature:
      if (value.empty())
        answer(command, std::span<const std::uint8_t>(
                            reinterpret_cast<const std::uint8_t*>(kSignature.data()),
                            kSignature.size()));
      break;
    case ComPort::set_baudrate:
      if (value.size() == 4) {
        const std::uint32_t baud = tn::from_be32(value.first<4>());
        if (baud != 0) pc_.baud = baud;
      }
      answer(command, tn::be32(pc_.baud));
      break;
    case ComPort::set_datasize:
      if (one && v >= 5 && v <= 8) pc_.data_bits = v;
      answer_byte(command, pc_.data_bits);
      break;
    case ComPort::set_parity:
      if (const int i = index_in(tn::kParityValues, v); one && i >= 0)
        pc_.parity = static_cast<serial::Parity>(i);
      answer_byte(command, tn::kParityValues[static_cast<std::size_t>(pc_.parity)]);
      break;
    case ComPort::set_stopsize:
      if (const int i = index_in(tn::kStopSizeValues, v); one && i >= 0)
        pc_.stop_bits = static_cast<serial::StopBits>(i);
      answer_byte(command, tn::kStopSizeValues[static_cast<std::size_t>(pc_.stop_bits)]);
      break;
    case ComPort::set_control:
      if (one) answer_byte(command, control(v));
      break;
    case ComPort::notify_linestate:
      answer_byte(command, 0);  // no line errors are modelled
      break;
    case ComPort::notify_modemstate:
      answer_byte(command, 0);  // the phone drives no modem inputs
      break;
    case ComPort::flowcontrol_suspend:
    case ComPort::flowcontrol_resume:
      suspended_ = command == ComPort::flowcontrol_suspend;
      break;
    case ComPort::set_linestate_mask:
      if (one) linestate_mask_ = v;
      answer_byte(command, linestate_mask_);
      break;
    case ComPort::set_modemstate_mask:
      if (one) modemstate_mask_ = v;
      answer_byte(command, modemstate_mask_);
      break;
    case ComPort::purge_data:
      if (!one || v < tn::kPurgeReceive || v > tn::kPurgeBoth) break;
      // What has reached the PC side is dropped; what the PC sent is with the phone.
      if (v != tn::kPurgeTransmit) phone_.take_output(clock::now(), pc_);
      answer_byte(command, v);
      break;
  }
}

// ---- Listening ------------------------------------------------------------------

UniqueFd listen_on(std::uint16_t port, std::uint16_t* bound) {
  UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.ok()) return UniqueFd{};
  const int one = 1;
  ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return UniqueFd{};
  if (::listen(s.get(), 4) != 0) return UniqueFd{};
  socklen_t len = sizeof a;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return UniqueFd{};
  *bound = ntohs(a.sin_port);
  return s;
}

int accept_client(int listener) {
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

constexpr short kLeft = POLLRDHUP | POLLHUP | POLLERR;  // the client has gone

// Serves one client until it leaves or a stop is asked for; other clients that
// connect meanwhile are turned away.
int serve_client(Phone& phone, PhoneReport& report, int listener, int client,
                 const sigset_t& waiting, const volatile std::sig_atomic_t& stop) {
  UniqueFd owned(client);
  phone.take_output(clock::now(), phone.listen());  // nothing left over for this client
  Session session(phone, report, client);
  while (!stop) {
    if (!session.send()) break;
    timespec ts{};
    const Nanos now = clock::now();
    // A client that does not take its answers, or whose line is full, is not read:
    // TCP holds it back. Only its leaving is watched for then. The wait ends when the
    // next byte is due (none while suspended) or the line has room again.
    const std::size_t room = line_room(phone, now, session.line());
    const bool held = session.output_full() || room == 0;
    std::array<pollfd, 2> p{pollfd{client, held ? kLeft : short{POLLIN}, 0},
                            pollfd{listener, POLLIN, 0}};
    if (session.has_output()) p[0].events |= POLLOUT;
    const Nanos next = session.suspended() ? -1 : phone.next_output_time();
    const Nanos at = wake_at(next, room, phone, now, session.line());
    const int r = ::ppoll(p.data(), p.size(), wait_until(at, now, &ts), &waiting);
    if (r < 0 && errno != EINTR) return fail("ppoll");
    if (r <= 0) continue;
    // A client held back that leaves is done: what it sent and the line did not take
    // is dropped with its connection, and the next client finds the line free.
    if (held && (p[0].revents & kLeft)) break;
    // The client first: one that closes and connects again at once is served again,
    // not turned away as a second client.
    if ((p[0].revents & (POLLIN | kLeft)) && !session.receive()) break;
    if (p[1].revents & POLLIN) UniqueFd turned_away(accept_client(listener));  // one at a time
  }
  session.end();
  return 0;
}

}  // namespace

int serve_rfc2217(Phone& phone, PhoneReport& report, std::uint16_t port,
                  void (*announce)(const std::string&), const volatile std::sig_atomic_t& stop) {
  std::uint16_t bound = 0;
  UniqueFd listener = listen_on(port, &bound);
  if (!listener.ok()) return fail("listen");

  const sigset_t waiting = block_stop_signals();
  phone.set_record_limit(kServerRecordLimit);

  announce(std::to_string(bound));
  while (!stop) {
    pollfd p{listener.get(), POLLIN, 0};
    const int r = ::ppoll(&p, 1, nullptr, &waiting);
    if (r < 0 && errno != EINTR) return fail("ppoll");
    if (r <= 0 || !(p.revents & POLLIN)) continue;
    const int client = accept_client(listener.get());
    if (client < 0) continue;
    if (serve_client(phone, report, listener.get(), client, waiting, stop) != 0) return 1;
  }
  report.write(phone.state());
  return 0;
}

}  // namespace krx::phonesim
