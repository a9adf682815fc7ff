#include "tests/support/sim_fixture.h"

#include <cstdlib>

namespace krx::test {

void SimTest::SetUp() {
  clock::use_virtual(clock::millis(1'000'000));
  phonesim::reset_bench();
  ::setenv("KRX_COM1", "sim:", 1);
  ::setenv("KRX_COM2", "sim:second", 1);
  start_ = clock::now();
}

void SimTest::TearDown() { clock::use_real(); }

clock::Nanos SimTest::elapsed() const { return clock::now() - start_; }
double SimTest::elapsed_ms() const { return static_cast<double>(elapsed()) / 1e6; }
void SimTest::restart_stopwatch() { start_ = clock::now(); }

}  // namespace krx::test
