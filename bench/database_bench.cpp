// The database of runs under load: the records per second that one station and ten
// stations side by side write, each a process of its own writing one transaction per
// record through the program's own writer (app/run_database.h), into one SQLite file
// and into one PostgreSQL server (a durable server of the bench's own: fsync on,
// started by initdb/postgres in a scratch folder and stopped by its pid). Each record
// has the fields, two reasons and an identity selector as a station's have.
//   BM_Records/<0 SQLite, 1 PostgreSQL>/<stations>: records_per_s (all stations)
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/run_database.h"
#include "app/run_record.h"
#include "tests/support/postgres_server.h"

namespace {

namespace fs = std::filesystem;
using krx::app::RunRecord;

constexpr int kRecordsPerStation = 200;

fs::path scratch() {
  static const fs::path dir = fs::temp_directory_path() / ("krx-database-bench-" + std::to_string(::getpid()));
  return dir;
}

// The bench's PostgreSQL server, started at its first use, stopped at the end.
std::unique_ptr<krx::test::PostgresServer> the_server;
krx::test::PostgresServer* server() {
  if (!the_server)
    the_server = std::make_unique<krx::test::PostgresServer>(scratch() / "pg", KRX_POSTGRES_BIN_DIR, true);
  return the_server->running() ? the_server.get() : nullptr;
}

RunRecord record_of(int station, int n) {
  RunRecord r;
  r.started = krx::app::now_ms();
  r.ended = r.started + 1150;
  r.port = 1 + n % 4;
  r.device = "/dev/ttyUSB" + std::to_string(n % 4);
  r.ident = 0x1E;
  r.contrast = 0x2C;
  r.success = true;
  r.outcome = krx::app::Outcome::pass;
  r.popups = {"Can't write contrast to EEFULL: Transmission-Error Mob -> PC", "Can't switch Mobile off"};
  r.run_id = krx::app::new_run_id();
  r.station = "line-1-st" + std::to_string(station);
  r.operator_name = "J. Doe";
  r.usb_serial = "A9XK3C1B";
  r.program = "contrast-adjust 1.1.0";
  r.library = "1.1.0";
  r.identity = {{7, std::vector<std::uint8_t>{0, 0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)}}};
  r.contrast_written = 0x2C;
  r.contrast_read = 0x2C;
  return r;
}

// One station's process: connects, brings the schema up and writes its records;
// exits 0 when every one was written.
[[noreturn]] void write_as_station(const std::string& target, int station) {
  std::string why;
  const krx::app::DatabaseBackend* backend = krx::app::backend_of(target);
  std::unique_ptr<krx::app::DatabaseConnection> db = backend ? backend->connect(target, &why) : nullptr;
  if (!db || !krx::app::migrate(*db, &why)) ::_exit(2);
  for (int n = 0; n < kRecordsPerStation; ++n)
    if (!krx::app::write_run(*db, record_of(station, n), &why)) ::_exit(3);
  db.reset();
  ::_exit(0);
}

void BM_Records(benchmark::State& state) {
  const bool postgresql = state.range(0) == 1;
  const int stations = static_cast<int>(state.range(1));
  std::string target = (scratch() / "runs.sqlite").string();
  if (postgresql) {
    krx::test::PostgresServer* s = server();
    if (!s) return state.SkipWithError("no PostgreSQL server of the bench's own");
    target = s->url();
    ::setenv("PGPASSFILE", s->password_file().c_str(), 1);
  } else {
    fs::create_directories(scratch());
  }
  double written = 0, seconds = 0;
  for (auto _ : state) {
    const auto begun = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (int st = 0; st < stations; ++st) {
      const pid_t pid = ::fork();
      if (pid == 0) write_as_station(target, st);
      pids.push_back(pid);
    }
    bool all = true;
    for (pid_t pid : pids) {
      int status = 0;
      all = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && all;
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    state.SetIterationTime(took);
    if (!all) return state.SkipWithError("a station's process did not write all its records");
    written += stations * kRecordsPerStation;
    seconds += took;
  }
  state.counters["records_per_s"] = written / seconds;
  state.counters["stations"] = stations;
}
BENCHMARK(BM_Records)->ArgsProduct({{0, 1}, {1, 10}})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  the_server.reset();  // stops it by its pid
  std::error_code ec;
  fs::remove_all(scratch(), ec);
  return 0;
}
