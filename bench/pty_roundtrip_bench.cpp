// Round trips over a pseudo terminal with an echo on the master side: the bare
// descriptors, against the same bytes through the device table and the posix tty
// backend, and the library's ping (WComWrite + WComReceive) against a bare
// write/poll/read loop of the same Frame. scripts/bench.sh prints the rates and
// their ratios.
//
// The echo is the fastest peer there is: it answers as soon as the operating system
// hands it the bytes, so what the library adds to an exchange is not hidden behind
// a phone's answer delay or wire time. The echoed ping is itself a Frame of service
// 0x02 and opcode 0x14, the answer WComReceive waits for.
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "krx/krx.h"
#include "platform/serial/backends.h"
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
  if (open_device(kPosixTtyBackend, pty.path().c_str(), &h) != Status::ok)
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

// ---- The ping against the echo ----------------------------------------------------

constexpr std::array<std::uint8_t, 4> kPingFrame{0x02, 0x01, 0x03, 0x14};
constexpr int kEchoPort = 1;  // COM2, named by KRX_COM2

bool bare_ping(int fd) {
  if (::write(fd, kPingFrame.data(), kPingFrame.size()) != static_cast<ssize_t>(kPingFrame.size()))
    return false;
  std::array<std::uint8_t, kPingFrame.size()> in{};
  for (std::size_t got = 0; got < in.size();) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(kTimeoutMs)) <= 0) return false;
    const ssize_t n = ::read(fd, in.data() + got, in.size() - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return in == kPingFrame;
}

bool library_ping(PortHandle h) {
  std::array<std::uint8_t, 32> data{};
  std::uint8_t s = 0, len = 0;
  return WComWrite(h, kPingFrame[0], kPingFrame[1], &kPingFrame[3]) &&
         WComReceive(h, kPingFrame[0], kPingFrame[3], &s, &len, data.data()) && len == 1;
}

// The library's port on the echo's terminal, closed at the end.
class EchoPort {
 public:
  explicit EchoPort(const EchoPty& pty) {
    ::setenv("KRX_COM2", pty.path().c_str(), 1);
    h_ = WComOpen(kEchoPort, 57600);
  }
  EchoPort(const EchoPort&) = delete;
  EchoPort& operator=(const EchoPort&) = delete;
  ~EchoPort() {
    if (ok()) WComClose(h_);
  }
  bool ok() const { return h_ != KRX_INVALID_HANDLE; }
  PortHandle handle() const { return h_; }

 private:
  PortHandle h_ = KRX_INVALID_HANDLE;
};

// Nanoseconds one call of `ping` took, or -1 when it failed.
template <typename F>
double timed(F ping) {
  const auto start = std::chrono::steady_clock::now();
  if (!ping()) return -1;
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// A pipe whose read end the library's waits watch for a stop, as the Python package
// hands it the one that signal.set_wakeup_fd writes to; nothing is ever written.
class WatchedPipe {
 public:
  WatchedPipe() {
    if (::pipe(fds_.data()) == 0) ok_ = WComSetInterruptFd(fds_[0]) == 1;
  }
  WatchedPipe(const WatchedPipe&) = delete;
  WatchedPipe& operator=(const WatchedPipe&) = delete;
  ~WatchedPipe() {
    WComSetInterruptFd(-1);
    for (const int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  bool ok() const { return ok_; }

 private:
  std::array<int, 2> fds_{-1, -1};
  bool ok_ = false;
};

// A bare ping and a library ping in turn on the same terminal, each timed, so that
// the load of a shared machine falls on both alike. The ratio is of the median
// times, which a preempted exchange does not move. With Watched, the library's
// waits also watch a pipe for a stop.
template <bool Watched>
void BM_EchoPing(benchmark::State& state) {
  EchoPty pty;
  if (!pty.ok()) return state.SkipWithError("openpty failed");
  EchoPort port(pty);
  if (!port.ok()) return state.SkipWithError("WComOpen failed");
  std::optional<WatchedPipe> watched;
  if (Watched && !watched.emplace().ok()) return state.SkipWithError("pipe not watched");
  std::vector<double> bare, library;
  for (auto _ : state) {
    const double b = timed([&] { return bare_ping(pty.slave()); });
    const double l = timed([&] { return library_ping(port.handle()); });
    if (b < 0 || l < 0) return state.SkipWithError("ping failed");
    bare.push_back(b);
    library.push_back(l);
  }
  const double bare_ns = median(bare), library_ns = median(library);
  state.counters["bare_per_s"] = 1e9 / bare_ns;
  state.counters["library_per_s"] = 1e9 / library_ns;
  state.counters["library_to_bare"] = bare_ns / library_ns;
}

// The library's pings alone, and the bare loop alone: what strace counts per exchange.
template <bool Watched>
void BM_LibraryEchoPing(benchmark::State& state) {
  EchoPty pty;
  if (!pty.ok()) return state.SkipWithError("openpty failed");
  EchoPort port(pty);
  if (!port.ok()) return state.SkipWithError("WComOpen failed");
  std::optional<WatchedPipe> watched;
  if (Watched && !watched.emplace().ok()) return state.SkipWithError("pipe not watched");
  for (auto _ : state)
    if (!library_ping(port.handle())) return state.SkipWithError("ping failed");
  state.SetItemsProcessed(state.iterations());
}

void BM_BareEchoPing(benchmark::State& state) {
  EchoPty pty;
  if (!pty.ok()) return state.SkipWithError("openpty failed");
  for (auto _ : state)
    if (!bare_ping(pty.slave())) return state.SkipWithError("ping failed");
  state.SetItemsProcessed(state.iterations());
}

// 4 bytes: the smallest Frame; 35: the largest (3 header bytes and 32 data bytes).
BENCHMARK(BM_BareRoundTrip)->Arg(4)->Arg(35)->UseRealTime();
BENCHMARK(BM_DeviceRoundTrip)->Arg(4)->Arg(35)->UseRealTime();
BENCHMARK(BM_EchoPing<false>)->Name("BM_EchoPing")->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EchoPing<true>)->Name("BM_EchoPingWatched")->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LibraryEchoPing<false>)->Name("BM_LibraryEchoPing")->UseRealTime();
BENCHMARK(BM_LibraryEchoPing<true>)->Name("BM_LibraryEchoPingWatched")->UseRealTime();
BENCHMARK(BM_BareEchoPing)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
