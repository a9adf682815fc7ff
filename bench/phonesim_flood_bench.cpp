// krx-phonesim under a client's flood, over loopback TCP and on a pseudo terminal:
// the server's resident memory after the flood, the bytes the system took from the
// flooding client (the server itself reads no more than the line carries), and how
// long a new client then waits for the answer to its first ping.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "krx/krx.h"
#include "tests/support/client_flood.h"
#include "tests/support/phonesim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Indexes of krx::test::kFloodUnits: bytes that are no Frame, or pings whose answers
// are never read.
enum Kind : int { kData = 0, kPings = 1 };

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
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
    const int fd =
        network ? krx::test::connect_loopback(phone.port()) : krx::test::open_raw_terminal(phone.path());
    const std::size_t sent = krx::test::flood(fd, krx::test::kFloodUnits[kind].bytes, seconds * 1000).sent;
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
