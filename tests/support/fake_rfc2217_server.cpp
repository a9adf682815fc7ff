#include "tests/support/fake_rfc2217_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "tests/support/client_flood.h"

namespace krx::test {
namespace {

namespace tn = serial::telnet;

constexpr auto kLifetime = std::chrono::seconds(60);
constexpr int kStepMs = 5;

bool is_modem_line_request(std::span<const std::uint8_t> sub) {
  return sub.size() == 3 && sub[1] == static_cast<std::uint8_t>(tn::ComPort::set_control) &&
         sub[2] >= tn::kControlRequestDtr && sub[2] <= tn::kControlRtsOff;
}

bool is_purge_request(std::span<const std::uint8_t> sub) {
  return sub.size() == 3 && sub[1] == static_cast<std::uint8_t>(tn::ComPort::purge_data);
}

}  // namespace

int unused_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

FakeRfc2217Server::FakeRfc2217Server(int receive_buffer) {
  listen(receive_buffer);
  thread_ = std::thread([this] { run(); });
}

FakeRfc2217Server::FakeRfc2217Server(Line line) {
  line_ = open_raw_terminal(line.path);
  listen(0);
  thread_ = std::thread([this] { run(); });
}

void FakeRfc2217Server::listen(int receive_buffer) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (receive_buffer > 0)  // before listen: the window is offered from the first segment
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener_, 1);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

FakeRfc2217Server::~FakeRfc2217Server() {
  done_ = true;
  thread_.join();
  ::close(listener_);
  if (line_ >= 0) ::close(line_);
}

void FakeRfc2217Server::push(std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  pushed_.insert(pushed_.end(), bytes.begin(), bytes.end());
}

void FakeRfc2217Server::storm(std::vector<std::uint8_t> pattern) {
  std::lock_guard lock(mutex_);
  storm_ = std::move(pattern);
  storm_at_ = 0;
}

std::vector<std::array<std::uint8_t, 2>> FakeRfc2217Server::verbs_seen() {
  std::lock_guard lock(mutex_);
  return verbs_;
}

std::vector<std::uint8_t> FakeRfc2217Server::data_seen() {
  std::lock_guard lock(mutex_);
  return data_;
}

void FakeRfc2217Server::on_data(std::uint8_t b) {
  std::lock_guard lock(mutex_);
  data_.push_back(b);
  if (line_ >= 0) ::write(line_, &b, 1);  // the terminal's buffer takes a request whole
}

void FakeRfc2217Server::on_option(std::uint8_t verb, std::uint8_t option) {
  {
    std::lock_guard lock(mutex_);
    verbs_.push_back({verb, option});
  }
  if (!answering || verb != tn::kWill || option != tn::kComPort) return;
  tn::append_option(out_, welcome == Welcome::refuse_option ? tn::kDont : tn::kDo, option);
}

void FakeRfc2217Server::on_subnegotiation(std::span<const std::uint8_t> sub) {
  if (!answering || welcome != Welcome::serve || sub.size() < 3 || sub[0] != tn::kComPort) return;
  if (!modem_lines && is_modem_line_request(sub)) return;
  if (is_purge_request(sub)) {
    ++purges_seen_;
    if (!purges) return;
  }
  std::vector<std::uint8_t> value(sub.begin() + 2, sub.end());
  const bool query = std::all_of(value.begin(), value.end(), [](auto v) { return v == 0; });
  if (query && sub[1] == 1) value = {0x00, 0x00, 0x25, 0x80};  // 9600
  if (query && sub[1] == 2) value = {8};
  if (query && (sub[1] == 3 || sub[1] == 4)) value = {1};
  tn::append_com_port(out_, sub[1] + tn::kServerOffset, value);
}

void FakeRfc2217Server::run() {
  int client = -1;
  tn::Decoder decoder;
  const auto end = std::chrono::steady_clock::now() + kLifetime;
  while (!done_ && std::chrono::steady_clock::now() < end) {
    if (client >= 0) {
      send_pushed(client);
      send_storm(client);
      relay_line(client);
    }
    const bool storming = [&] {
      std::lock_guard lock(mutex_);
      return !storm_.empty();
    }();
    short events = 0;
    if (client < 0 || reading) events |= POLLIN;
    if (client >= 0 && storming) events |= POLLOUT;
    std::array<pollfd, 2> p{pollfd{client < 0 ? listener_ : client, events, 0},
                            pollfd{client < 0 ? -1 : line_, POLLIN, 0}};  // -1: not polled
    if (::poll(p.data(), p.size(), kStepMs) <= 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR)))
      continue;
    if (client < 0) {
      client = ::accept(listener_, nullptr, nullptr);
      if (client >= 0 && turn_away(client)) client = -1;
      const int one = 1;  // answers go out at once, as a device server sends them
      if (client >= 0) ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      continue;
    }
    if (!reading) continue;
    std::array<std::uint8_t, 4096> buf{};
    const ssize_t n = ::recv(client, buf.data(), buf.size(), 0);
    if (n <= 0 && line_ >= 0) {  // a server of a line waits for the next client
      ::close(client);
      client = -1;
      decoder = tn::Decoder{};
      continue;
    }
    if (n <= 0) break;
    decoder.feed(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)), *this);
    if (!out_.empty()) ::send(client, out_.data(), out_.size(), MSG_NOSIGNAL);
    out_.clear();
  }
  client_gone_ = true;
  if (client >= 0) ::close(client);
}

// Ends a client's connection as it is accepted, if the welcome says so: a reset at
// once, or the end of what the server sends (it still reads what the client sent, so
// that the client sees the end and no reset).
bool FakeRfc2217Server::turn_away(int client) {
  if (welcome == Welcome::close) ::shutdown(client, SHUT_WR);
  if (welcome != Welcome::reset) return false;
  const linger reset{1, 0};
  ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(client);
  return true;
}

// What the terminal has sent, to the client, with its IAC bytes doubled.
void FakeRfc2217Server::relay_line(int client) {
  if (line_ < 0) return;
  std::array<std::uint8_t, 256> buf{};
  const ssize_t n = ::read(line_, buf.data(), buf.size());
  if (n <= 0) return;
  std::vector<std::uint8_t> out;
  tn::append_data(out, std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
  ::send(client, out.data(), out.size(), MSG_NOSIGNAL);
}

void FakeRfc2217Server::send_pushed(int client) {
  std::lock_guard lock(mutex_);
  if (!pushed_.empty()) ::send(client, pushed_.data(), pushed_.size(), MSG_NOSIGNAL);
  pushed_.clear();
}

// As much of the pattern, over and over, as the socket takes now.
void FakeRfc2217Server::send_storm(int client) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < 64 && !storm_.empty(); ++i) {
    const ssize_t n = ::send(client, storm_.data() + storm_at_, storm_.size() - storm_at_,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) return;
    storm_at_ = (storm_at_ + static_cast<std::size_t>(n)) % storm_.size();
  }
}

}  // namespace krx::test
