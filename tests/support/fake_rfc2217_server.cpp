#include "tests/support/fake_rfc2217_server.h"

#include <algorithm>
#include <chrono>

#ifndef _WIN32
#include <unistd.h>

#include "tests/support/client_flood.h"
#endif

namespace krx::test {
namespace {

namespace tn = serial::telnet;

constexpr auto kLifetime = std::chrono::seconds(60);
// Bounds each poll, so a flag, a push or done_ set by another thread is noticed without a wake-up
// call.
constexpr int kStepMs = 5;

// RFC 2217 numbers the DTR and RTS controls consecutively, 7 to 12, so one range test covers
// query, on and off of both.
bool is_modem_line_request(std::span<const std::uint8_t> sub) {
  return sub.size() == 3 && sub[1] == static_cast<std::uint8_t>(tn::ComPort::set_control) &&
         sub[2] >= tn::kControlRequestDtr && sub[2] <= tn::kControlRtsOff;
}

bool is_purge_request(std::span<const std::uint8_t> sub) {
  return sub.size() == 3 && sub[1] == static_cast<std::uint8_t>(tn::ComPort::purge_data);
}

}  // namespace

int unused_loopback_port() { return sock::unused_port(); }

FakeRfc2217Server::FakeRfc2217Server(int receive_buffer) {
  listen(receive_buffer);
  thread_ = std::thread([this] { run(); });
}

FakeRfc2217Server::FakeRfc2217Server([[maybe_unused]] Line line) {
#ifndef _WIN32
  line_ = open_raw_terminal(line.path);
#endif
  listen(0);
  thread_ = std::thread([this] { run(); });
}

void FakeRfc2217Server::listen(int receive_buffer) {
  listener_ = sock::listen_loopback(receive_buffer, &port_);
}

FakeRfc2217Server::~FakeRfc2217Server() {
  done_ = true;
  thread_.join();
  if (listener_ != sock::kNone) sock::close(listener_);
#ifndef _WIN32
  if (line_ >= 0) ::close(line_);
#endif
}

// Bytes pushed before a client connects wait here until one is accepted.
void FakeRfc2217Server::push(std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  pushed_.insert(pushed_.end(), bytes.begin(), bytes.end());
}

// The pattern is kept repeated to some 4 KiB, so that each send carries many of it.
void FakeRfc2217Server::storm(std::vector<std::uint8_t> pattern) {
  std::lock_guard lock(mutex_);
  storm_.clear();
  while (!pattern.empty() && storm_.size() < 4096) storm_.insert(storm_.end(), pattern.begin(), pattern.end());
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
#ifndef _WIN32
  if (line_ >= 0) ::write(line_, &b, 1);  // the terminal's buffer takes a request whole
#endif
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
  sock::Fd client = sock::kNone;
  tn::Decoder decoder;
  const auto end = std::chrono::steady_clock::now() + kLifetime;
  while (!done_ && listener_ != sock::kNone && std::chrono::steady_clock::now() < end) {
    if (client != sock::kNone) {
      send_pushed(client);
      send_storm(client);
      relay_line(client);
    }
    const bool storming = [&] {
      std::lock_guard lock(mutex_);
      return !storm_.empty();
    }();
    short events = 0;
    if (client == sock::kNone || reading) events |= POLLIN;
    if (client != sock::kNone && storming) events |= POLLOUT;
    std::array<sock::PollFd, 2> p{sock::PollFd{client == sock::kNone ? listener_ : client, events, 0}};
#ifndef _WIN32
    p[1] = pollfd{client == sock::kNone ? -1 : line_, POLLIN, 0};  // -1: not polled
#endif
    if (sock::poll_fds(p.data(), line_ >= 0 ? 2 : 1, kStepMs) <= 0 ||
        !(p[0].revents & (POLLIN | POLLHUP | POLLERR)))
      continue;
    if (client == sock::kNone) {
      client = ::accept(listener_, nullptr, nullptr);
      if (client != sock::kNone && turn_away(client)) client = sock::kNone;
      if (client == sock::kNone) continue;
      sock::make_nonblocking(client);
      sock::set_no_delay(client);  // answers go out at once, as a device server sends them
      continue;
    }
    if (!reading) continue;
    std::array<std::uint8_t, 4096> buf{};
    const int n = sock::receive(client, buf);
    if (n < 0 && !(p[0].revents & (POLLHUP | POLLERR))) continue;  // nothing after all
    if (n <= 0 && line_ >= 0) {  // a server of a line waits for the next client
      sock::close(client);
      client = sock::kNone;
      decoder = tn::Decoder{};
      continue;
    }
    if (n <= 0) break;
    decoder.feed(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)), *this);
    if (!out_.empty()) sock::send_all(client, out_);
    out_.clear();
  }
  client_gone_ = true;
  if (client != sock::kNone) sock::close(client);
}

// Ends a client's connection as it is accepted, if the welcome says so: a reset once
// the client's first bytes are in, unread (a close with unread bytes resets the
// connection on every system, also where a socket's linger is not the system's); or
// the end of what the server sends (it still reads what the client sent, so that the
// client sees the end and no reset).
bool FakeRfc2217Server::turn_away(sock::Fd client) {
  if (welcome == Welcome::close) sock::shutdown_sending(client);
  if (welcome != Welcome::reset) return false;
  sock::PollFd p{client, POLLIN, 0};
  sock::poll_fds(&p, 1, 1000);
  sock::reset(client);
  return true;
}

// What the terminal has sent, to the client, with its IAC bytes doubled.
void FakeRfc2217Server::relay_line([[maybe_unused]] sock::Fd client) {
#ifndef _WIN32
  if (line_ < 0) return;
  std::array<std::uint8_t, 256> buf{};
  const ssize_t n = ::read(line_, buf.data(), buf.size());
  if (n <= 0) return;
  std::vector<std::uint8_t> out;
  tn::append_data(out, std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
  sock::send_all(client, out);
#endif
}

void FakeRfc2217Server::send_pushed(sock::Fd client) {
  std::lock_guard lock(mutex_);
  if (!pushed_.empty()) sock::send_all(client, pushed_);
  pushed_.clear();
}

// As much of the pattern, over and over, as the socket takes now.
void FakeRfc2217Server::send_storm(sock::Fd client) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < 64 && !storm_.empty(); ++i) {
    const int n = sock::send_now(client, std::span(storm_).subspan(storm_at_));
    if (n <= 0) return;
    storm_at_ = (storm_at_ + static_cast<std::size_t>(n)) % storm_.size();
  }
}

}  // namespace krx::test
