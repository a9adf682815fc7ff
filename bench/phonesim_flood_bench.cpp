// krx-phonesim under a client's flood, over loopback TCP and on a pseudo terminal:
// the server's resident memory after the flood, the bytes the system took from the
// flooding client (the server itself reads no more than the line carries), and how
// long a new client then waits for the answer to its first ping.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "krx/krx.h"
#include "tests/support/phonesim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

enum Kind : int { kData = 0, kPings = 1 };

// Bytes that are no Frame, or pings whose answers are never read.
std::vector<std::uint8_t> burst(Kind kind) {
  const std::vector<std::uint8_t> unit =
      kind == kData ? std::vector<std::uint8_t>(64, 'x') : std::vector<std::uint8_t>{2, 1, 3, 0x14};
  std::vector<std::uint8_t> b;
  while (b.size() < 64 * 1024) b.insert(b.end(), unit.begin(), unit.end());
  return b;
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Writes bursts to a non-blocking `fd` for `seconds`; the bytes taken.
std::size_t flood(int fd, Kind kind, double seconds) {
  const std::vector<std::uint8_t> b = burst(kind);
  const std::size_t unit = kind == kData ? 64 : 4;
  std::size_t sent = 0;
  for (const auto t0 = Clock::now(); ms_since(t0) < seconds * 1000;) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const std::size_t at = sent % unit;
    const ssize_t n = ::write(fd, b.data() + at, b.size() - at);
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  return sent;
}

// A new client on `name`: milliseconds until its first ping is answered, -1 if not in 30 s.
double first_answer_ms(const std::string& name) {
  ::setenv("KRX_COM1", name.c_str(), 1);
  const PortHandle h = WComOpen(0, 57600);
  if (h == KRX_INVALID_HANDLE) return -1;
  WComSetTimeOut(h, 30000);
  const std::uint8_t ping = 0x14;
  const auto t0 = Clock::now();
  std::uint8_t s = 0, len = 0;
  std::array<std::uint8_t, 32> data{};
  const bool ok = WComWrite(h, 0x02, 1, &ping) == 1 &&
                  WComReceive(h, 0x02, 0x14, &s, &len, data.data()) == 1;
  const double ms = ok ? ms_since(t0) : -1;
  WComClose(h);
  return ms;
}

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  pollfd p{fd, POLLOUT, 0};
  ::poll(&p, 1, 1000);
  return fd;
}

int open_raw(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::cfsetspeed(&t, B57600);
  ::tcsetattr(fd, TCSANOW, &t);
  return fd;
}

// range(0): Kind; range(1): seconds of flood.
void run(benchmark::State& state, bool network) {
  const auto kind = static_cast<Kind>(state.range(0));
  const double seconds = static_cast<double>(state.range(1));
  for (auto _ : state) {
    krx::test::PhonesimProcess phone =
        network ? krx::test::PhonesimProcess(krx::test::PhonesimProcess::Rfc2217{}, KRX_PHONESIM_BIN)
                : krx::test::PhonesimProcess(KRX_PHONESIM_BIN);
    if (!phone.started()) return state.SkipWithError("krx-phonesim did not start");
    const long before = krx::test::resident_kb(phone.pid());
    const int fd = network ? connect_to(phone.port()) : open_raw(phone.path());
    const std::size_t sent = flood(fd, kind, seconds);
    const long after = krx::test::resident_kb(phone.pid());
    ::close(fd);
    const std::string name =
        network ? "rfc2217://127.0.0.1:" + std::to_string(phone.port()) : phone.path();
    state.counters["rss_before_kb"] = static_cast<double>(before);
    state.counters["rss_after_kb"] = static_cast<double>(after);
    state.counters["bytes_taken"] = static_cast<double>(sent);
    state.counters["new_client_answer_ms"] = first_answer_ms(name);
  }
}

void BM_Rfc2217Flood(benchmark::State& state) { run(state, true); }
void BM_PtyFlood(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_Rfc2217Flood)->Args({kData, 10})->Args({kPings, 10})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PtyFlood)->Args({kData, 10})->Args({kPings, 10})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
