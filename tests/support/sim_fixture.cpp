#include "tests/support/sim_fixture.h"

#include <cstdlib>

#include "krx/krx.h"
#include "link/error_code.h"
#include "link/port_table.h"
#include "link/trace.h"

namespace krx::test {

void SimTest::SetUp() {
  clock::use_virtual(clock::millis(1'000'000));
  phonesim::reset_bench();
  ::setenv("KRX_COM1", "sim:", 1);
  ::setenv("KRX_COM2", "sim:second", 1);
  link::dwError = 0;
  start_ = clock::now();
}

// The port table is process-wide: leave it as the next test expects to find it.
void SimTest::TearDown() {
  for (int i = 0; i < link::kPortCount; ++i) {
    if (link::thDevice[i] != nullptr) std::fclose(link::thDevice[i]);
    link::thDevice[i] = nullptr;
    if (link::ghDevice[i] != 0) WComClose(link::ghDevice[i]);
    link::ghDevice[i] = 0;
  }
  clock::use_real();
}

clock::Nanos SimTest::elapsed() const { return clock::now() - start_; }
double SimTest::elapsed_ms() const { return static_cast<double>(elapsed()) / 1e6; }
void SimTest::restart_stopwatch() { start_ = clock::now(); }

}  // namespace krx::test
