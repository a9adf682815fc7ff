// Ping round trips over a pseudo terminal served by krx-phonesim: through the
// library (WComWrite + WComReceive) against a bare write/read loop of the same
// bytes on the same terminal, and the CPU time of one Frame exchange with the
// in-process virtual phone in virtual time.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "krx/krx.h"
#include "phonesim/phone.h"
#include "platform/clock/clock.h"
#include "tests/support/phonesim_process.h"

namespace {

constexpr std::array<std::uint8_t, 4> kPingFrame{0x02, 0x01, 0x03, 0x14};
constexpr std::size_t kPingAnswerSize = 5;  // 02 02 00 14 AA
constexpr int kReadTimeoutMs = 1000;

// The phone answers at once, so the loop measures the line and the software.
krx::test::PhonesimProcess& phone() {
  static krx::test::PhonesimProcess p(KRX_PHONESIM_BIN, {"--phone", "answer_delay_us=0"});
  return p;
}

bool read_exactly(int fd, std::uint8_t* buf, std::size_t n) {
  for (std::size_t got = 0; got < n;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kReadTimeoutMs) <= 0) return false;
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

void BM_BareRoundTrip(benchmark::State& state) {
  if (!phone().started()) return state.SkipWithError("krx-phonesim did not start");
  const int fd = ::open(phone().path().c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return state.SkipWithError("open failed");
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::cfsetspeed(&t, B57600);
  ::tcsetattr(fd, TCSANOW, &t);
  std::array<std::uint8_t, kPingAnswerSize> answer{};
  for (auto _ : state) {
    if (::write(fd, kPingFrame.data(), kPingFrame.size()) !=
            static_cast<ssize_t>(kPingFrame.size()) ||
        !read_exactly(fd, answer.data(), answer.size())) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}

// Pings through the library for as long as the benchmark runs.
void ping_loop(benchmark::State& state, PortHandle h) {
  std::array<std::uint8_t, 32> data{};
  for (auto _ : state) {
    std::uint8_t s = 0, len = 0;
    if (!WComWrite(h, 0x02, 1, &kPingFrame[3]) ||
        !WComReceive(h, 0x02, 0x14, &s, &len, data.data())) {
      state.SkipWithError("ping failed");
      break;
    }
  }
}

void BM_LibraryPing(benchmark::State& state) {
  if (!phone().started()) return state.SkipWithError("krx-phonesim did not start");
  ::setenv("KRX_COM1", phone().path().c_str(), 1);
  const PortHandle h = WComOpen(0, 57600);
  if (h == KRX_INVALID_HANDLE) return state.SkipWithError("WComOpen failed");
  ping_loop(state, h);
  WComClose(h);
  state.SetItemsProcessed(state.iterations());
}

// CPU time of one ping exchange with the in-process phone; virtual time, so no wait.
void BM_SimFrameExchangeCpu(benchmark::State& state) {
  krx::clock::use_virtual();
  krx::phonesim::reset_bench();
  ::setenv("KRX_COM9", "sim:bench", 1);
  const PortHandle h = WComOpen(8, 57600);
  if (h == KRX_INVALID_HANDLE) return state.SkipWithError("WComOpen failed");
  ping_loop(state, h);
  WComClose(h);
  krx::clock::use_real();
}

BENCHMARK(BM_BareRoundTrip)->UseRealTime();
BENCHMARK(BM_LibraryPing)->UseRealTime();
BENCHMARK(BM_SimFrameExchangeCpu);

}  // namespace

BENCHMARK_MAIN();
