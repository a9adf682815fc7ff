// Round trips over a pseudo terminal with an echo on the master side: the bare
// descriptors, against the same bytes through the device table and the posix tty
// backend. scripts/bench.sh prints the rates and their ratio.
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/device_table.h"

namespace {

constexpr int kEchoPollMs = 10;  // how soon the echo notices that it should stop
constexpr std::uint32_t kTimeoutMs = 1000;

// A pseudo terminal whose master sends back every byte it gets.
class EchoPty {
 public:
  EchoPty() {
    std::array<char, 128> name{};
    ok_ = ::openpty(&master_, &slave_, name.data(), nullptr, nullptr) == 0;
    if (!ok_) return;
    path_ = name.data();
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    echo_ = std::thread([this] { run_echo(); });
  }
  EchoPty(const EchoPty&) = delete;
  EchoPty& operator=(const EchoPty&) = delete;
  ~EchoPty() {
    stop_ = true;
    if (echo_.joinable()) echo_.join();
    if (ok_) {
      ::close(master_);
      ::close(slave_);
    }
  }

  bool ok() const { return ok_; }
  int slave() const { return slave_; }
  const std::string& path() const { return path_; }

 private:
  void run_echo() {
    std::array<std::uint8_t, 256> buf{};
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, kEchoPollMs) <= 0 || !(p.revents & POLLIN)) continue;
      const ssize_t n = ::read(master_, buf.data(), buf.size());
      for (ssize_t off = 0; n > 0 && off < n;) {
        const ssize_t w = ::write(master_, buf.data() + off, n - off);
        if (w <= 0) break;
        off += w;
      }
    }
  }

  int master_ = -1;
  int slave_ = -1;
  bool ok_ = false;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread echo_;
};

std::vector<std::uint8_t> message(std::int64_t size) {
  std::vector<std::uint8_t> m(static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return m;
}

bool bare_round_trip(int fd, const std::vector<std::uint8_t>& out, std::vector<std::uint8_t>& in) {
  if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return false;
  for (std::size_t got = 0; got < in.size();) {
    const ssize_t n = ::read(fd, in.data() + got, in.size() - got);  // blocking, VMIN 1
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

void BM_BareRoundTrip(benchmark::State& state) {
  EchoPty pty;
  if (!pty.ok()) return state.SkipWithError("openpty failed");
  const auto out = message(state.range(0));
  std::vector<std::uint8_t> in(out.size());
  for (auto _ : state)
    if (!bare_round_trip(pty.slave(), out, in)) return state.SkipWithError("round trip failed");
  state.SetItemsProcessed(state.iterations());
}

void BM_DeviceRoundTrip(benchmark::State& state) {
  using namespace krx::serial;
  EchoPty pty;
  if (!pty.ok()) return state.SkipWithError("openpty failed");
  Handle h = kNoHandle;
  if (open_device(pty.path().c_str(), &h) != Status::ok)
    return state.SkipWithError("open_device failed");
  set_timeouts(h, {kTimeoutMs, kTimeoutMs});
  const auto out = message(state.range(0));
  std::vector<std::uint8_t> in(out.size());
  for (auto _ : state) {
    std::size_t put = 0;
    std::size_t got = 0;
    if (write(h, out, &put) != Status::ok || read(h, in, &got) != Status::ok ||
        got != in.size()) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  close_device(h);
  state.SetItemsProcessed(state.iterations());
}

// 4 bytes: the smallest Frame; 35: the largest (3 header bytes and 32 data bytes).
BENCHMARK(BM_BareRoundTrip)->Arg(4)->Arg(35)->UseRealTime();
BENCHMARK(BM_DeviceRoundTrip)->Arg(4)->Arg(35)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
