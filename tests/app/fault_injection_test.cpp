// Randomised, seeded fault injection: the whole contrast run and the EE part read
// and part write against a virtual phone whose line loses, doubles and garbles
// bytes, brings noise bursts and stalls, and whose cable may be pulled; whose EE
// service sends pending-answer storms, wrong check bytes and status bytes.
//
// For every seed: the call ends within the time its retry counts and timeouts give
// (tests/support/time_bounds.h), the port is closed and no device is left open, a
// failure is named by the red panel and an "Error" popup, and a success left the
// right bytes in the phone.
//
//   KRX_FAULT_SEEDS=N   seeds per suite (default kDefaultSeeds)
//   KRX_FAULT_SEED=S    replay the one seed S (printed by a failing case)
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/texts.h"
#include "eestore/ee_channel.h"
#include "eestore/ee_tables.h"
#include "krx/krx.h"
#include "link/error_code.h"
#include "link/port_table.h"
#include "phonesim/line_faults.h"
#include "phonesim/phone_state.h"
#include "platform/rte/rte.h"
#include "platform/rte/script_backend.h"
#include "platform/serial/device_table.h"
#include "tests/app/app_fixture.h"
#include "tests/support/seeds.h"
#include "tests/support/time_bounds.h"

namespace krx::test {
namespace {

using phonesim::LineFaultRates;
using phonesim::LineFaults;

constexpr std::uint64_t kDefaultSeeds = 150;
constexpr std::uint16_t kContrastBlock = 5007;
constexpr std::uint16_t kIqBlock = 65;
// The slowest character the PC sends: 19200 Bd, 8 data bits, even parity, 1 stop bit.
constexpr double kSlowestByteMs = 11.0 / 19200 * 1000;

Seeds seeds() { return seeds_from_environment("KRX_FAULT_SEED", "KRX_FAULT_SEEDS", kDefaultSeeds); }

std::string replay(std::uint64_t seed) { return replay_text("KRX_FAULT_SEED", seed); }

// Draws the faults of one seed. Its own generator, so that the phone's line
// generator, seeded with the same number, is not consumed by the choice.
class FaultMix {
 public:
  explicit FaultMix(std::uint64_t seed) { pick_.seed(seed ^ 0x5EEDF00Dull); }

  bool one_in(std::uint64_t n) { return pick_.next() % n == 0; }
  std::uint32_t below(std::uint64_t n) { return static_cast<std::uint32_t>(pick_.next() % n); }
  std::uint32_t rate() { return one_in(3) ? 1 + below(20) : 0; }

  LineFaultRates rates(bool with_noise) {
    LineFaultRates r{rate(), rate(), rate(), 0, 0};
    if (with_noise) {
      r.noise = rate();
      r.stall = rate();
    }
    return r;
  }

  // Line faults in both directions, EE storms and bad check bytes, a pulled cable.
  void apply(std::uint64_t seed, phonesim::PhoneState& st, bool pending_allowed) {
    LineFaults& line = st.line;
    line.seed(seed);
    line.to_pc = rates(true);
    line.to_phone = rates(false);
    if (one_in(10)) line.unplug_after = below(600);
    if (pending_allowed && one_in(3)) {
      st.ee.faults.pending_count = 1 + static_cast<int>(below(15));
      st.ee.faults.pending_gap = clock::millis(100 + below(3000));
    }
    if (one_in(5)) st.ee.faults.bad_check_answers = 1 + static_cast<int>(below(3));
  }

 private:
  LineFaults pick_;
};

std::vector<std::uint8_t> random_bytes(FaultMix& mix, std::size_t n) {
  std::vector<std::uint8_t> b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(mix.below(256));
  return b;
}

double wire_allowance_ms(const phonesim::Phone& p) {
  return static_cast<double>(p.state().line.fed) * kSlowestByteMs;
}

// The EE requests the PC sent, counted in the port's trace: the phone may never see
// them on a faulty line, but each one was followed by a receive. The trace runs from
// start() until the port closes.
class SentRequests {
 public:
  SentRequests() : path_(scratch_path("sent-requests").string()) {}
  ~SentRequests() { std::remove(path_.c_str()); }
  SentRequests(const SentRequests&) = delete;
  SentRequests& operator=(const SentRequests&) = delete;

  void start(PortHandle h) { ASSERT_EQ(WComStartDebugging(h, path_.c_str()), 1); }

  // Requests sent since start().
  std::uint64_t count() const {
    std::ifstream in(path_);
    std::uint64_t n = 0;
    for (std::string line; std::getline(in, line);)
      n += line.rfind("1: ", 0) == 0 && line.find(" S:14 ") != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  std::string path_;
};

// "index: got/want" for every byte that differs, to tell one garbled byte from a
// shifted range.
template <typename A, typename B>
std::string differences(const A& got, const B& want) {
  std::string out;
  char item[32];
  for (std::size_t i = 0; i < got.size() && i < want.size(); ++i)
    if (got[i] != want[i]) {
      std::snprintf(item, sizeof item, "%zu: %02X/%02X ", i, got[i], want[i]);
      out += item;
    }
  return out;
}

// The line can garble a Frame so that it still passes its checks: the header check
// and the EE check byte are one byte each, so a garbled Frame gets through about
// once in 256 (two flips of the same bit cancel in the XOR at once). A success that
// left wrong bytes is therefore possible on a noisy line, but rare: more than one
// in kWrongSuccessRatio successes would mean a check that is not made.
constexpr std::size_t kWrongSuccessRatio = 100;

struct WrongSuccesses {
  std::vector<std::uint64_t> seeds;
  void add(std::uint64_t seed, const std::string& diff) {
    seeds.push_back(seed);
    std::printf("  seed %llu: success with bytes the checks could not tell from the right ones: %s\n",
                static_cast<unsigned long long>(seed), diff.c_str());
  }
  void expect_rare(int successes) const {
    EXPECT_LE(seeds.size() * kWrongSuccessRatio, static_cast<std::size_t>(successes) + kWrongSuccessRatio - 1)
        << seeds.size() << " of " << successes << " successes left wrong bytes";
  }
};

bool ports_all_closed() {
  for (int i = 0; i < link::kPortCount; ++i)
    if (link::ghDevice[i] != 0) return false;
  return serial::open_device_count() == 0;
}

// ---------------------------------------------------------------------------
// The whole contrast run

enum class StoreFault { none, no_block, not_initialised, in_use, too_small };

struct RunOutcome {
  int colour = 0;
  std::vector<std::string> popups;
  double ms = 0;
};

class FaultRunTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start_main_panel();
  }

  // A phone of the one adjustable type with its contrast record, faults drawn from
  // the seed; `contrast` is what control 7 holds.
  void prepare(std::uint64_t seed, FaultMix& mix, int contrast) {
    phonesim::reset_bench();
    rte::script::reset();
    link::dwError = 0;
    phonesim::PhoneState& st = phone().state();
    st.ee.eefull().blocks[kContrastBlock] = {1, {0x11, 0x22, 0x33, 0x44}};
    if (mix.one_in(4)) phone().set_power(phonesim::Power::off);
    if (mix.one_in(12)) st.ident.identification = mix.one_in(2) ? 0x80 : 0x20;
    switch (static_cast<StoreFault>(mix.one_in(5) ? 1 + mix.below(4) : 0)) {
      case StoreFault::none: break;
      case StoreFault::no_block: st.ee.eefull().blocks.erase(kContrastBlock); break;
      case StoreFault::not_initialised: st.ee.eefull().initialised = false; break;
      case StoreFault::in_use: st.ee.eefull().open_id = kContrastBlock; break;
      case StoreFault::too_small: st.ee.eefull().blocks[kContrastBlock].data.resize(1); break;
    }
    mix.apply(seed, st, true);
    rte::set_value(app::panelHandle, app::kComPortControl, 1);
    rte::set_value(app::panelHandle, app::kContrastControl, contrast);
  }

  RunOutcome run_once() {
    const clock::Nanos start = clock::now();
    app::BootMobile(app::panelHandle, app::kStartButton, rte::kEventCommit, nullptr, 0, 0);
    RunOutcome o;
    o.ms = static_cast<double>(clock::now() - start) / 1e6;
    for (const auto& r : rte::script::of_kind(rte::script::Kind::colour))
      if (r.panel == app::kMainPanelNumber) o.colour = r.value;
    for (const auto& r : popups()) {
      EXPECT_EQ(r.title, app::text::kErrorTitle);
      o.popups.push_back(r.text);
    }
    return o;
  }
};

bool names_a_failure(const std::string& text) {
  static const std::vector<std::string> kFailures = {
      app::text::kCantOpenPort,   app::text::kNormalMode,       app::text::kNoServiceMode,
      app::text::kNoIdentification, app::text::kTypeUndefined,  app::text::kCantSetContrast,
      app::text::kCantSwitchOff,  app::text::kCantClosePort,
  };
  const std::string_view differs = app::text::kReadBackDiffers;
  for (std::string_view prefix : {std::string_view(app::text::kCantWriteEefull),
                                  std::string_view(app::text::kReadBackFailed),
                                  differs.substr(0, differs.find('%'))})
    if (text.rfind(prefix, 0) == 0) return true;
  return std::ranges::find(kFailures, text) != kFailures.end();
}

TEST_F(FaultRunTest, EveryRunEndsInTimeClosedAndTellsTheTruth) {
  const Seeds s = seeds();
  const double bound = static_cast<double>(bound::contrast_run());
  int green = 0, red = 0;
  double longest = 0;
  WrongSuccesses wrong;
  for (std::uint64_t seed = s.first; seed < s.first + s.count; ++seed) {
    SCOPED_TRACE(replay(seed));
    FaultMix mix(seed);
    const int contrast = static_cast<int>(mix.below(1001));
    prepare(seed, mix, contrast);
    const RunOutcome o = run_once();
    longest = std::max(longest, o.ms);

    EXPECT_LE(o.ms, bound + wire_allowance_ms(phone()));
    EXPECT_TRUE(ports_all_closed());
    EXPECT_EQ(rte::script::last_value(app::kMainPanelNumber, app::kBusyLamp, -1), 0);
    if (o.colour == app::kColourFailure) {
      ++red;
      // The last popup names the failure (a refused type may come before it).
      ASSERT_FALSE(o.popups.empty());
      EXPECT_TRUE(names_a_failure(o.popups.back())) << o.popups.back();
    } else {
      ++green;
      ASSERT_EQ(o.colour, app::kColourSuccess);
      const bool refused =
          std::ranges::find(o.popups, std::string(app::text::kContrastRefused)) != o.popups.end();
      EXPECT_EQ(o.popups.size(), refused ? 1u : 0u);
      if (!refused) {
        const auto c = static_cast<std::uint8_t>(contrast & 0xFF);
        const phonesim::EeBlock* b = phone().state().ee.eefull().find(kContrastBlock);
        ASSERT_NE(b, nullptr);
        ASSERT_GE(b->data.size(), 2u);
        const std::array<std::uint8_t, 2> want{c, c};
        const std::array<std::uint8_t, 2> got{b->data[0], b->data[1]};
        if (got != want) wrong.add(seed, differences(got, want));
      }
    }
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("contrast runs: %d green, %d red, longest %.0f ms of a bound of %.0f ms\n", green,
              red, longest, bound);
  wrong.expect_rare(green);
}

// ---------------------------------------------------------------------------
// The EE part read and part write

class FaultEeTest : public SimTest {
 protected:
  void TearDown() override {
    if (h_ != 0) WComClose(h_);
    SimTest::TearDown();
  }

  // A fresh phone with EELITE block 65 of `size` bytes, its faults drawn from the seed.
  void prepare(std::uint64_t seed, FaultMix& mix, bool pending_allowed) {
    if (h_ != 0) WComClose(h_);
    phonesim::reset_bench();
    eestore::iLastEeError = 0;
    block_ = random_bytes(mix, 20 + mix.below(60));
    phone().state().ee.eelite().blocks[kIqBlock] = {7, block_};
    h_ = WComOpen(0, 57600);
    ASSERT_NE(h_, KRX_INVALID_HANDLE);
    sent_.start(h_);
    mix.apply(seed, phone().state(), pending_allowed);
  }

  // An offset and length inside the block, or one byte beyond it now and then.
  std::pair<int, int> part(FaultMix& mix) {
    const int size = static_cast<int>(block_.size());
    const int offset = static_cast<int>(mix.below(static_cast<std::uint64_t>(size)));
    int length = 1 + static_cast<int>(mix.below(static_cast<std::uint64_t>(size - offset)));
    if (mix.one_in(10)) ++length;
    return {offset, length};
  }

  void expect_bounded(double ms, bool write) {
    const double per_request = static_cast<double>(bound::ee_request(link::waits::kDefaultTimeout));
    const double pending = write ? static_cast<double>(bound::ee_pending()) : 0;
    EXPECT_LE(ms, static_cast<double>(sent_.count()) * per_request + pending +
                      wire_allowance_ms(phone()));
    std::uint32_t t = 0;
    WComGetTimeOut(h_, &t);
    EXPECT_EQ(t, link::waits::kDefaultTimeout);
  }

  // Runs `one` on a fresh phone for every seed, then checks that the port was closed;
  // `one` counts its successes in succeeded_ and wrong bytes in wrong_.
  template <typename One>
  void each_seed(const char* what, bool pending_allowed, One one, Seeds s = seeds()) {
    int tried = 0;
    for (std::uint64_t seed = s.first; seed < s.first + s.count; ++seed, ++tried) {
      SCOPED_TRACE(replay(seed));
      FaultMix mix(seed);
      prepare(seed, mix, pending_allowed);
      one(seed, mix);
      WComClose(h_);
      h_ = 0;
      EXPECT_TRUE(ports_all_closed());
      if (::testing::Test::HasFailure()) break;
    }
    std::printf("%s: %d of %d succeeded\n", what, succeeded_, tried);
    wrong_.expect_rare(succeeded_);
  }

  void part_writes(Seeds s);

  PortHandle h_ = 0;
  std::vector<std::uint8_t> block_;
  SentRequests sent_;
  int succeeded_ = 0;
  WrongSuccesses wrong_;
};

TEST_F(FaultEeTest, PartReadGivesTheBlocksBytesOrFails) {
  each_seed("part reads", false, [&](std::uint64_t seed, FaultMix& mix) {
    const auto [offset, length] = part(mix);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(length), 0xA5);
    const clock::Nanos start = clock::now();
    const std::uint16_t got = WReadEelite(h_, kIqBlock, offset, length, out.data());
    expect_bounded(static_cast<double>(clock::now() - start) / 1e6, false);
    if (got == 0) return;
    ++succeeded_;
    ASSERT_LE(offset + length, static_cast<int>(block_.size()));
    ASSERT_EQ(got, length);
    const std::vector<std::uint8_t> want(block_.begin() + offset, block_.begin() + offset + length);
    if (out != want) wrong_.add(seed, differences(out, want));
  });
}

// One part write and its checks, for the seeds given.
void FaultEeTest::part_writes(Seeds s) {
  each_seed("part writes", true, [&](std::uint64_t seed, FaultMix& mix) {
    const auto [offset, length] = part(mix);
    const std::vector<std::uint8_t> patch = random_bytes(mix, static_cast<std::size_t>(length));
    const clock::Nanos start = clock::now();
    const std::uint16_t put = WWriteEelite(h_, kIqBlock, offset, length, patch.data());
    expect_bounded(static_cast<double>(clock::now() - start) / 1e6, true);
    if (put == 0) return;
    ++succeeded_;
    ASSERT_EQ(put, length);
    std::vector<std::uint8_t> expected = block_;
    std::ranges::copy(patch, expected.begin() + offset);
    const phonesim::EeBlock* b = phone().state().ee.eelite().find(kIqBlock);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->version, 7);
    EXPECT_EQ(b->data.size(), expected.size());
    if (b->data != expected) wrong_.add(seed, differences(b->data, expected));
  }, s);
}

TEST_F(FaultEeTest, PartWriteLeavesThePatchedBlockOrFails) { part_writes(seeds()); }

// Seed 16859: the rewrite's first try fails on the line, and the line garbles the second
// generate-empty into one of another size and version whose check byte holds.
// The call says the block is left incomplete.
TEST_F(FaultEeTest, ARetriedRewriteGarbledIntoAnotherLayoutIsNoSuccess) {
  part_writes({16859, 1});
  EXPECT_EQ(succeeded_, 0);
  EXPECT_EQ(eestore::iLastEeError, 13);
}

}  // namespace
}  // namespace krx::test
