/*
 * Puts a test in virtual time against simulated phones by setting process-wide state (clock, port
 * environment, last error, stop request) before it, and closes the ports it left open afterwards.
 * The port fixture runs the plain set-up first and opens COM1 on top of it. Elapsed times are
 * differences of the virtual clock from start_, which a set-up or a reopening moves to the
 * present. What the phone received is read back as decoded bytes or Frames.
 */
#include "tests/support/sim_fixture.h"

#include <cstdlib>

#include "eestore/ee_channel.h"
#include "krx/krx.h"
#include "link/error_code.h"
#include "link/port_table.h"
#include "link/trace.h"
#include "platform/stop/stop_request.h"

namespace krx::test {

void SimTest::SetUp() {
  clock::use_virtual(clock::millis(1'000'000));
  phonesim::reset_bench();
  ::setenv("KRX_COM1", "sim:", 1);
  ::setenv("KRX_COM2", "sim:second", 1);
  link::dwError = 0;
  stop::clear();
  stop::watch(-1);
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
  stop::clear();
  stop::watch(-1);
  // Last, so that the ports above are closed while the clock is still virtual.
  clock::use_real();
}

clock::Nanos SimTest::elapsed() const { return clock::now() - start_; }
double SimTest::elapsed_ms() const { return static_cast<double>(elapsed()) / 1e6; }
void SimTest::restart_stopwatch() { start_ = clock::now(); }

void SimPortTest::SetUp() {
  SimTest::SetUp();
  h_ = WComOpen(0, 57600);
  ASSERT_NE(h_, KRX_INVALID_HANDLE);
  restart_stopwatch();
}

clock::Nanos SimPortTest::byte_time() {
  return phonesim::byte_time({57600, 8, serial::Parity::none, serial::StopBits::one});
}

void SimPortTest::phone_sends(const std::vector<std::uint8_t>& bytes) {
  phone().inject(bytes, clock::now());
}

// The old handle is closed before its bench goes, and `prepare` runs before the open, so the port
// meets a phone already set up.
void SimPortTest::reopen_on_new_phone(const std::function<void(phonesim::Phone&)>& prepare) {
  WComClose(h_);
  phonesim::reset_bench();
  prepare(phone());
  stop::clear();
  link::dwError = 0;
  eestore::iLastEeError = 0;
  h_ = WComOpen(0, 57600);
  ASSERT_NE(h_, KRX_INVALID_HANDLE);
  restart_stopwatch();
}

std::vector<std::uint8_t> SimTest::phone_received() {
  std::vector<std::uint8_t> out;
  for (const auto& b : phone().received_bytes()) out.push_back(b.value);
  return out;
}

std::vector<phonesim::SimFrame> SimTest::requests(std::uint8_t service, std::uint8_t opcode) {
  std::vector<phonesim::SimFrame> out;
  // An empty Frame has no opcode: it is skipped before data[0] is read.
  for (const auto& f : phone().received_frames())
    if (f.service == service && !f.data.empty() && f.data[0] == opcode) out.push_back(f);
  return out;
}

}  // namespace krx::test
