// The waits that the real-time suites bound only as a loaded machine allows
// (tests/support/real_time_bounds.h), measured here to the fraction of a millisecond;
// each reports its median, 99th percentile and largest figure in ms:
// - a read with timeout 0 on a silent pseudo terminal: its time;
// - WComGetWithTimeOut 20 ms on a silent line over RFC 2217: the overshoot;
// - WComReceive on a silent pseudo terminal with the port's timeout at 100 ms (a krx
//   ping --timeout 100 without an answer): the overshoot;
// - a line that went away (a pseudo terminal whose master closed, an RFC 2217
//   server that ended): the time of the read that finds it gone, and of a write after;
// - an RFC 2217 server that never answers the modem lines: WComOpen's time over
//   its two 250 ms modem-line waits and the 100 ms after open, WSetIgnition with
//   WResetIgnition, WComParity's time over its own 10 ms wait.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/silent_pty.h"
#include "krx/krx.h"
#include "platform/clock/clock.h"
#include "platform/serial/backends.h"
#include "platform/serial/device_table.h"
#include "tests/support/fake_rfc2217_server.h"

namespace {

using namespace krx;

using bench::SilentPty;

double ms_between(std::int64_t t0, std::int64_t t1) {
  return static_cast<double>(t1 - t0) * 1000.0 / static_cast<double>(clock::perf_frequency());
}

// Figures in ms, reported as <name>_median_ms, <name>_p99_ms and <name>_max_ms.
class Figures {
 public:
  void add(double ms) { v_.push_back(ms); }
  void report(benchmark::State& state, const std::string& name) {
    if (v_.empty()) return;
    std::sort(v_.begin(), v_.end());
    const auto at = [&](double p) {
      return v_[std::min(v_.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v_.size() - 1) + 0.5))];
    };
    state.counters[name + "_median_ms"] = at(0.5);
    state.counters[name + "_p99_ms"] = at(0.99);
    state.counters[name + "_max_ms"] = v_.back();
  }

 private:
  std::vector<double> v_;
};

PortHandle open_com1(const std::string& device) {
  ::setenv("KRX_COM1", device.c_str(), 1);
  return WComOpen(0, 57600);
}

std::string rfc2217_name(const test::FakeRfc2217Server& s) {
  return "rfc2217://127.0.0.1:" + std::to_string(s.port());
}

// ---------------------------------------------------------------------------

void BM_ReadTimeoutZero(benchmark::State& state) {
  SilentPty pty;
  serial::Handle h = serial::kNoHandle;
  if (pty.path.empty() || serial::open_device(serial::kPosixTtyBackend, pty.path.c_str(), &h) != serial::Status::ok)
    return state.SkipWithError("no pseudo terminal");
  serial::set_timeouts(h, {0, 0});
  Figures took;
  for (auto _ : state) {
    std::array<std::uint8_t, 1> b{};
    std::size_t got = 0;
    const std::int64_t t0 = clock::perf_counter();
    const serial::Status st = serial::read(h, b, &got);
    took.add(ms_between(t0, clock::perf_counter()));
    if (st != serial::Status::ok || got != 0) return state.SkipWithError("a byte on a silent line");
  }
  serial::close_device(h);
  took.report(state, "read");
}

void BM_Rfc2217TimeoutOvershoot(benchmark::State& state) {
  test::FakeRfc2217Server server;
  const PortHandle h = open_com1(rfc2217_name(server));
  if (h == KRX_INVALID_HANDLE) return state.SkipWithError("WComOpen failed");
  Figures over;
  for (auto _ : state) {
    std::uint8_t b = 0;
    const std::int64_t t0 = clock::perf_counter();
    const int got = WComGetWithTimeOut(h, &b, 20);
    over.add(ms_between(t0, clock::perf_counter()) - 20);
    if (got != 0) return state.SkipWithError("a byte on a silent line");
  }
  WComClose(h);
  over.report(state, "overshoot");
}

void BM_ReceiveTimeoutOvershoot(benchmark::State& state) {
  SilentPty pty;
  const PortHandle h = open_com1(pty.path);
  if (h == KRX_INVALID_HANDLE || WComSetTimeOut(h, 100) != 1) return state.SkipWithError("WComOpen failed");
  Figures over;
  for (auto _ : state) {
    std::uint8_t s = 0, len = 0;
    std::array<std::uint8_t, 32> data{};
    const std::int64_t t0 = clock::perf_counter();
    const int got = WComReceive(h, 0x02, 0x14, &s, &len, data.data());
    over.add(ms_between(t0, clock::perf_counter()) - 100);
    if (got != 0) return state.SkipWithError("an answer on a silent line");
  }
  WComClose(h);
  over.report(state, "overshoot");
}

// Lines that go away: a pseudo terminal whose master closes, an RFC 2217 server
// that ends.
struct PtyLine {
  SilentPty pty;
  std::string device() const { return pty.path; }
  void take_away() { pty.close_master(); }
};
struct Rfc2217Line {
  std::unique_ptr<test::FakeRfc2217Server> server = std::make_unique<test::FakeRfc2217Server>();
  std::string device() const { return rfc2217_name(*server); }
  void take_away() { server.reset(); }
};

// The read that finds the line gone, and a write after it; each iteration on a new
// line, the port's timeout at 2 s.
template <typename Line>
void BM_GoneLine(benchmark::State& state) {
  Figures read, write;
  for (auto _ : state) {
    Line line;
    const PortHandle h = open_com1(line.device());
    if (h == KRX_INVALID_HANDLE || WComSetTimeOut(h, 2000) != 1) return state.SkipWithError("WComOpen failed");
    line.take_away();
    std::uint8_t b = 0;
    std::int64_t t0 = clock::perf_counter();
    const int got = WComGet(h, &b);
    read.add(ms_between(t0, clock::perf_counter()));
    t0 = clock::perf_counter();
    const int put = WComPut(h, 0x55);
    write.add(ms_between(t0, clock::perf_counter()));
    WComClose(h);
    if (got != 0 || put != 0) return state.SkipWithError("the line did not go away");
  }
  read.report(state, "read");
  write.report(state, "write");
}

void BM_UnansweredModemLines(benchmark::State& state) {
  constexpr double kOpenWaits = 2 * 250 + 100;
  constexpr double kParityWait = 10;
  Figures open, ignition, parity;
  for (auto _ : state) {
    test::FakeRfc2217Server server;
    server.modem_lines = false;
    std::int64_t t0 = clock::perf_counter();
    const PortHandle h = open_com1(rfc2217_name(server));
    open.add(ms_between(t0, clock::perf_counter()) - kOpenWaits);
    if (h == KRX_INVALID_HANDLE) return state.SkipWithError("WComOpen failed");
    t0 = clock::perf_counter();
    WSetIgnition(h);
    WResetIgnition(h);
    ignition.add(ms_between(t0, clock::perf_counter()));
    t0 = clock::perf_counter();
    const int set = WComParity(h, 2);
    parity.add(ms_between(t0, clock::perf_counter()) - kParityWait);
    WComClose(h);
    if (set != 1) return state.SkipWithError("WComParity failed");
  }
  open.report(state, "open_over");
  ignition.report(state, "ignition");
  parity.report(state, "parity_over");
}

BENCHMARK(BM_ReadTimeoutZero)->Iterations(200)->UseRealTime();
BENCHMARK(BM_Rfc2217TimeoutOvershoot)->Iterations(100)->UseRealTime();
BENCHMARK(BM_ReceiveTimeoutOvershoot)->Iterations(20)->UseRealTime();
BENCHMARK_TEMPLATE(BM_GoneLine, PtyLine)->Iterations(20)->UseRealTime();
BENCHMARK_TEMPLATE(BM_GoneLine, Rfc2217Line)->Iterations(20)->UseRealTime();
BENCHMARK(BM_UnansweredModemLines)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
