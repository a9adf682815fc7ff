// A loopback RFC 2217 server of the tests' own, for servers that misbehave.
//
// While `answering` holds it agrees to the COM-PORT-OPTION and echoes each request as
// its answer (a query, value 0, as 9600 8N1); once muted it reads everything and
// answers nothing. `modem_lines` false leaves DTR and RTS requests unanswered, as a
// server in front of a line without modem lines does; `purges` false leaves PURGE-DATA
// unanswered, as a server that does not purge does. `reading` false stops it reading
// at all, so that its window closes. push() sends bytes once, storm() a pattern again
// and again, as fast as the client takes it, until storm({}). It records the option
// verbs, the data bytes it decoded and the purges it was asked for.
//
// With a Line it serves the terminal at that path (krx-phonesim --pty's), as a device
// server serves its serial port: data goes both ways, the requests are answered as
// above and the line itself stays as it is; one client after the other (posix only).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/telnet.h"
#include "tests/support/test_socket.h"

namespace krx::test {

// A loopback TCP port with nothing listening: bound, then closed again.
int unused_loopback_port();

class FakeRfc2217Server final : public serial::telnet::Handler {
 public:
  // `receive_buffer` > 0: the socket's receive buffer in bytes, so that a server
  // that stops reading closes its window after that much.
  explicit FakeRfc2217Server(int receive_buffer = 0);
  struct Line {
    std::string path;
  };
  explicit FakeRfc2217Server(Line line);
  ~FakeRfc2217Server();
  FakeRfc2217Server(const FakeRfc2217Server&) = delete;
  FakeRfc2217Server& operator=(const FakeRfc2217Server&) = delete;

  int port() const { return port_; }
  // What the server does with a client as it accepts it: serves it; closes the
  // connection, or resets it, as a device server whose port is taken does; refuses the
  // COM-PORT-OPTION; agrees to it and then answers nothing.
  enum class Welcome { serve, close, reset, refuse_option, agree_only };
  std::atomic<Welcome> welcome{Welcome::serve};
  std::atomic<bool> answering{true};
  std::atomic<bool> modem_lines{true};
  std::atomic<bool> purges{true};
  std::atomic<bool> reading{true};
  void push(std::vector<std::uint8_t> bytes);
  void storm(std::vector<std::uint8_t> pattern);
  std::vector<std::array<std::uint8_t, 2>> verbs_seen();
  std::vector<std::uint8_t> data_seen();
  std::size_t purges_seen() const { return purges_seen_; }
  // True once the client's connection has ended (closed or reset) and all it sent
  // before has been read.
  bool client_gone() const { return client_gone_; }

  void on_data(std::uint8_t b) override;
  void on_option(std::uint8_t verb, std::uint8_t option) override;
  void on_subnegotiation(std::span<const std::uint8_t> sub) override;

 private:
  void listen(int receive_buffer);
  void run();
  bool turn_away(sock::Fd client);
  void relay_line(sock::Fd client);
  void send_pushed(sock::Fd client);
  void send_storm(sock::Fd client);
  std::mutex mutex_;
  std::vector<std::uint8_t> pushed_;
  std::vector<std::uint8_t> storm_;
  std::size_t storm_at_ = 0;
  std::vector<std::array<std::uint8_t, 2>> verbs_;
  std::vector<std::uint8_t> data_;
  sock::Fd listener_ = sock::kNone;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::atomic<bool> client_gone_{false};
  std::atomic<std::size_t> purges_seen_{0};
  int line_ = -1;  // the terminal served, or -1
  std::vector<std::uint8_t> out_;
  std::thread thread_;
};

}  // namespace krx::test
