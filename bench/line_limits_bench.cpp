// How close the library comes to what the line allows:
// - timeout precision on a silent pseudo terminal (WComGetWithTimeOut 20 and 45 ms,
//   WComGet with the port's 250 ms): median and 99th percentile overshoot;
// - allocations per Frame exchange (WComWrite + WComReceive) over a pseudo terminal
//   served by krx-phonesim, counted by this program's operator new;
// - the contrast run and a VP0 DSP load against the in-process phone at 57600 Bd in
//   virtual time: the modelled duration against the line's limit (the fixed waits
//   plus the wire time of every byte), and the CPU time per run;
// - a fixed number of sim: Frame exchanges, for instruction counts under callgrind
//   (scripts/bench.sh runs two counts and takes the difference).
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "app/app.h"
#include "bench/silent_pty.h"
#include "krx/krx.h"
#include "phonesim/phone.h"
#include "phonesim/phone_state.h"
#include "platform/clock/clock.h"
#include "platform/rte/backend.h"
#include "platform/rte/rte.h"
#include "platform/rte/script_backend.h"
#include "tests/support/phonesim_process.h"

// Every allocation of the process, counted while `counting` is set.
namespace {
std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocations{0};
}  // namespace

// The replacements pair malloc with free on purpose; GCC sees malloc inlined into
// operator new and free into operator delete and takes them for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace krx;

// ---------------------------------------------------------------------------
// Timeout precision

using bench::SilentPty;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Arg: the timeout in ms; 0 stands for WComGet with the port's own 250 ms.
void BM_TimeoutOvershoot(benchmark::State& state) {
  SilentPty pty;
  if (pty.path.empty()) return state.SkipWithError("openpty failed");
  ::setenv("KRX_COM2", pty.path.c_str(), 1);
  const PortHandle h = WComOpen(1, 57600);
  if (h == KRX_INVALID_HANDLE) return state.SkipWithError("WComOpen failed");
  const auto ms = static_cast<std::uint32_t>(state.range(0));
  const double expected = ms == 0 ? 250.0 : ms;
  std::vector<double> over;
  for (auto _ : state) {
    std::uint8_t b = 0;
    const std::int64_t t0 = clock::perf_counter();
    const int got = ms == 0 ? WComGet(h, &b) : WComGetWithTimeOut(h, &b, ms);
    const std::int64_t t1 = clock::perf_counter();
    if (got != 0) return state.SkipWithError("a byte came on a silent line");
    over.push_back(static_cast<double>(t1 - t0) * 1000.0 / static_cast<double>(clock::perf_frequency()) -
                   expected);
  }
  WComClose(h);
  state.counters["median_overshoot_ms"] = percentile(over, 0.5);
  state.counters["p99_overshoot_ms"] = percentile(over, 0.99);
}

// ---------------------------------------------------------------------------
// Allocations per exchange over a pseudo terminal

constexpr std::uint8_t kPing = 0x14;

test::PhonesimProcess& pty_phone() {
  static test::PhonesimProcess p(KRX_PHONESIM_BIN, {"--phone", "answer_delay_us=0"});
  return p;
}

bool ping(PortHandle h) {
  std::array<std::uint8_t, 32> data{};
  std::uint8_t s = 0, len = 0;
  return WComWrite(h, 0x02, 1, &kPing) && WComReceive(h, 0x02, kPing, &s, &len, data.data());
}

void BM_AllocationsPerExchange(benchmark::State& state) {
  if (!pty_phone().started()) return state.SkipWithError("krx-phonesim did not start");
  ::setenv("KRX_COM3", pty_phone().path().c_str(), 1);
  const PortHandle h = WComOpen(2, 57600);
  if (h == KRX_INVALID_HANDLE) return state.SkipWithError("WComOpen failed");
  if (!ping(h)) return state.SkipWithError("ping failed");  // the first one warms up
  allocations = 0;
  counting = true;
  for (auto _ : state)
    if (!ping(h)) {
      state.SkipWithError("ping failed");
      break;
    }
  counting = false;
  WComClose(h);
  state.counters["allocations_per_exchange"] =
      static_cast<double>(allocations.load()) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

// ---------------------------------------------------------------------------
// Modelled time against the line's limit, in virtual time

constexpr serial::LineSettings kRunLine{57600, 8, serial::Parity::none, serial::StopBits::one};

double cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Wire time of every byte both ways, all at the run's line settings.
double wire_ms(const phonesim::Phone& p) {
  const auto bytes = static_cast<double>(p.received_bytes().size() + p.sent_bytes().size());
  return bytes * static_cast<double>(phonesim::byte_time(kRunLine)) / 1e6;
}

struct LimitRun {
  double modelled_ms = 0, limit_ms = 0, cpu_ms = 0;
};

void report(benchmark::State& state, const LimitRun& sum) {
  const auto n = static_cast<double>(state.iterations());
  state.counters["modelled_ms"] = sum.modelled_ms / n;
  state.counters["limit_ms"] = sum.limit_ms / n;
  state.counters["ratio_to_limit"] = sum.modelled_ms / sum.limit_ms;
  state.counters["cpu_ms_per_run"] = sum.cpu_ms / n;
}

// A phone in service mode that answers at once: what remains is line and waits.
phonesim::Phone& instant_phone() {
  phonesim::reset_bench();
  phonesim::Phone& p = phonesim::bench("default");
  p.set_answer_delay(0);
  p.state().ee.eefull().blocks[5007] = {1, {0, 0}};
  return p;
}

// Fixed waits of the contrast run on a phone already in service mode: the settling
// after open and the 1.0 s before the pings.
constexpr double kContrastRunWaits = 100 + 1000;
// Fixed waits of a VP0 load: the pause before the memory is freed.
constexpr double kDspLoadWaits = 100;

void BM_ContrastRunToLimit(benchmark::State& state) {
  clock::use_virtual(clock::millis(1'000'000));
  ::setenv("KRX_COM1", "sim:", 1);
  if (rte::start(&rte::kScriptBackend, 0, nullptr, app::callback_table()) != rte::kRteOk)
    return state.SkipWithError("run-time did not start");
  app::panelHandle = rte::load_panel(app::panel_file_path().c_str(), app::kMainPanelNumber);
  if (app::panelHandle <= 0) return state.SkipWithError("no panel file");
  rte::set_value(app::panelHandle, app::kComPortControl, 1);
  LimitRun sum;
  for (auto _ : state) {
    phonesim::Phone& p = instant_phone();
    rte::script::reset();
    const double c0 = cpu_ms();
    const clock::Nanos t0 = clock::now();
    if (app::Boot_Mobile(nullptr) != 1) return state.SkipWithError("the run failed");
    sum.modelled_ms += static_cast<double>(clock::now() - t0) / 1e6;
    sum.cpu_ms += cpu_ms() - c0;
    sum.limit_ms += kContrastRunWaits + wire_ms(p);
  }
  rte::stop();
  clock::use_real();
  report(state, sum);
}

void BM_DspLoadToLimit(benchmark::State& state) {
  clock::use_virtual(clock::millis(1'000'000));
  ::setenv("KRX_COM1", "sim:", 1);
  LimitRun sum;
  for (auto _ : state) {
    phonesim::Phone& p = instant_phone();
    const PortHandle h = WComOpen(0, 57600);
    if (h == KRX_INVALID_HANDLE) return state.SkipWithError("WComOpen failed");
    const std::size_t before = p.received_bytes().size() + p.sent_bytes().size();
    const double c0 = cpu_ms();
    const clock::Nanos t0 = clock::now();
    if (WBootDSP(h, DSP_VP0_Len, DSP_VP0_Prog) != 1) return state.SkipWithError("the load failed");
    sum.modelled_ms += static_cast<double>(clock::now() - t0) / 1e6;
    sum.cpu_ms += cpu_ms() - c0;
    sum.limit_ms += kDspLoadWaits + wire_ms(p) -
                    static_cast<double>(before) * static_cast<double>(phonesim::byte_time(kRunLine)) / 1e6;
    WComClose(h);
  }
  clock::use_real();
  report(state, sum);
}

// ---------------------------------------------------------------------------
// The wait one lost answer costs. The missing answer itself is waited for as the
// timeout says (one port timeout for a memory read; six for an EE request, which is
// then sent again); beyond that, the next request that its late answer could be
// taken for waits until that answer can no longer come, 16 port timeouts from the
// lost attempt's send. Two calls in virtual time against the in-process phone, once
// with one answer lost and once without: the extra wait is the difference less the
// wait for the missing answer.
//
// Arg 0: two memory reads, the first one's answer lost. 1: two EE part reads of a
// 48-byte block (version and size twice, three read-data each), the first read-data
// answer lost (its repeat is answered; the next read-data waits out its window).
void BM_LostAnswerWait(benchmark::State& state) {
  clock::use_virtual(clock::millis(1'000'000));
  ::setenv("KRX_COM1", "sim:", 1);
  const bool ee = state.range(0) == 1;
  const double missing_answer_ms = ee ? 6 * 250 : 250;
  double lost_ms = 0, clean_ms = 0;
  for (auto _ : state) {
    for (const bool lose : {false, true}) {
      phonesim::Phone& p = instant_phone();
      p.state().ee.eelite().blocks[65] = {1, std::vector<std::uint8_t>(48, 0x5A)};
      if (lose) p.state().unanswered.ignore(ee ? 0x14 : 0x02, ee ? 0x04 : 0x02, 1);
      const PortHandle h = WComOpen(0, 57600);
      if (h == KRX_INVALID_HANDLE) return state.SkipWithError("WComOpen failed");
      std::array<std::uint8_t, 48> buf{};
      const clock::Nanos t0 = clock::now();
      for (const std::uint32_t address : {0x100u, 0x200u}) {
        const int got = ee ? WReadEelite(h, 65, 0, 48, buf.data()) : WPeekByte(h, address, buf.data());
        const bool lost_here = lose && !ee && address == 0x100u;
        if ((got != 0) == lost_here) return state.SkipWithError("a read did not end as it should");
      }
      (lose ? lost_ms : clean_ms) += static_cast<double>(clock::now() - t0) / 1e6;
      WComClose(h);
    }
  }
  clock::use_real();
  const auto n = static_cast<double>(state.iterations());
  state.counters["clean_ms"] = clean_ms / n;
  state.counters["missing_answer_ms"] = missing_answer_ms;
  state.counters["extra_wait_ms"] = (lost_ms - clean_ms) / n - missing_answer_ms;
}

// ---------------------------------------------------------------------------
// A fixed number of sim: ping exchanges, for callgrind

void BM_SimExchanges(benchmark::State& state) {
  clock::use_virtual(clock::millis(1'000'000));
  phonesim::reset_bench();
  ::setenv("KRX_COM9", "sim:bench", 1);
  const PortHandle h = WComOpen(8, 57600);
  if (h == KRX_INVALID_HANDLE) return state.SkipWithError("WComOpen failed");
  for (auto _ : state)
    for (std::int64_t i = 0; i < state.range(0); ++i)
      if (!ping(h)) return state.SkipWithError("ping failed");
  WComClose(h);
  clock::use_real();
}

BENCHMARK(BM_TimeoutOvershoot)->Arg(20)->Iterations(100)->UseRealTime();
BENCHMARK(BM_TimeoutOvershoot)->Arg(45)->Iterations(60)->UseRealTime();
BENCHMARK(BM_TimeoutOvershoot)->Arg(0)->Iterations(16)->UseRealTime();
BENCHMARK(BM_AllocationsPerExchange)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_ContrastRunToLimit)->Iterations(50);
BENCHMARK(BM_DspLoadToLimit)->Iterations(20);
BENCHMARK(BM_LostAnswerWait)->Arg(0)->Arg(1)->Iterations(5);
BENCHMARK(BM_SimExchanges)->Arg(1000)->Arg(2000)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
