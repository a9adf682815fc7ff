// The network serial port in real time: the contrast run as contrast-adjust --batch
// makes it, and ping exchanges through the library (what strace counts per exchange),
// against krx-phonesim --rfc2217 and against the tests' own server in front of
// krx-phonesim --pty, once answering purges and once not.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "krx/krx.h"
#include "tests/support/fake_rfc2217_server.h"
#include "tests/support/phonesim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace test = krx::test;

// range(0): the server in front of the phone.
enum Server : int { kPhonesim = 0, kPurging = 1, kNotPurging = 2 };

constexpr const char* kPhone = "power=service,eefull_block=5007:2,next_phone_ms=50";

// A phone in service mode behind the server of `kind`, served until the end.
class ServedPhone {
 public:
  explicit ServedPhone(Server kind) {
    if (kind == kPhonesim) {
      phone_ = std::make_unique<test::PhonesimProcess>(test::PhonesimProcess::Rfc2217{},
                                                       KRX_PHONESIM_BIN,
                                                       std::vector<std::string>{"--phone", kPhone});
      port_ = phone_->started() ? phone_->port() : 0;
      return;
    }
    phone_ = std::make_unique<test::PhonesimProcess>(KRX_PHONESIM_BIN,
                                                     std::vector<std::string>{"--phone", kPhone});
    if (!phone_->started()) return;
    server_ = std::make_unique<test::FakeRfc2217Server>(test::FakeRfc2217Server::Line{phone_->path()});
    server_->purges = kind == kPurging;
    port_ = server_->port();
  }
  std::string name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  bool ok() const { return port_ != 0; }

 private:
  std::unique_ptr<test::PhonesimProcess> phone_;
  std::unique_ptr<test::FakeRfc2217Server> server_;
  int port_ = 0;
};

// One contrast run of contrast-adjust --batch, in seconds of wall time.
void BM_Rfc2217ContrastRun(benchmark::State& state) {
  ServedPhone phone(static_cast<Server>(state.range(0)));
  if (!phone.ok()) return state.SkipWithError("no server");
  ::setenv("KRX_COM1", phone.name().c_str(), 1);
  const std::string ini = (std::filesystem::temp_directory_path() /
                           ("krx_rfc2217_bench_" + std::to_string(::getpid()) + ".ini"))
                              .string();
  for (auto _ : state) {
    std::filesystem::remove(ini);
    const auto t0 = Clock::now();
    test::PhonesimProcess run(test::PhonesimProcess::Command{
        {KRX_CONTRAST_ADJUST_BIN, "--batch", "--port", "1", "--contrast", "300", "--ini", ini}});
    const bool green = run.wait_exit(60000) == 0;  // a slow run says its result after 5 s
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!green) return state.SkipWithError("the run failed");
    state.SetIterationTime(s);
  }
  std::filesystem::remove(ini);
}

// Ping exchanges through WComWrite and WComReceive.
void BM_Rfc2217Ping(benchmark::State& state) {
  ServedPhone phone(static_cast<Server>(state.range(0)));
  if (!phone.ok()) return state.SkipWithError("no server");
  ::setenv("KRX_COM1", phone.name().c_str(), 1);
  const PortHandle h = WComOpen(0, 57600);
  if (h == KRX_INVALID_HANDLE) return state.SkipWithError("WComOpen failed");
  const std::uint8_t ping = 0x14;
  std::array<std::uint8_t, 32> data{};
  for (auto _ : state) {
    std::uint8_t s = 0, len = 0;
    if (WComWrite(h, 0x02, 1, &ping) != 1 || WComReceive(h, 0x02, 0x14, &s, &len, data.data()) != 1)
      return state.SkipWithError("ping failed");
  }
  state.SetItemsProcessed(state.iterations());
  WComClose(h);
}

BENCHMARK(BM_Rfc2217ContrastRun)
    ->Arg(kPhonesim)->Arg(kPurging)->Arg(kNotPurging)
    ->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Rfc2217Ping)->Arg(kPhonesim)->Arg(kPurging)->Arg(kNotPurging)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
