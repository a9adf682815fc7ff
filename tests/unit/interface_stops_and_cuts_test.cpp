// Every call that changes the phone's data, stopped at every moment of its exchange
// and cut off (the phone's line pulled) at every request, in virtual time: the data
// is as it was or as the call makes it, never a mix, and the call's report says
// which. A part write cut off after its generate-empty says that it left the block
// incomplete (last EE error 13) and hands back the block before and after.
#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "eestore/ee_channel.h"
#include "krx/krx.h"
#include "link/error_code.h"
#include "phonesim/phone_state.h"
#include "platform/stop/stop_request.h"
#include "tests/support/sim_fixture.h"

namespace krx::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes counting(std::size_t n, uint8_t from) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

constexpr uint32_t kMemory = 0x4000;
constexpr std::size_t kMemoryBytes = 200;
const Bytes kPokeBytes = counting(kMemoryBytes, 0x80);
std::array<uint8_t, kMemoryBytes> g_peeked;
const uint8_t kLetterA[] = {0x41};

// An operation of the table: the phone before it, the call, and the phone's data it
// changes (or, for a read, would change nothing of), as one comparable value.
struct Operation {
  const char* what;
  std::function<void(phonesim::Phone&)> before;
  std::function<int(PortHandle)> call;
  std::function<Bytes(phonesim::Phone&)> data;
  int success;            // the call's result when it did all
  bool ee;                // an EE store function: the last EE error tells why
  bool block_rewrite;     // a part write: incomplete rewrites hand their block back
  std::uint16_t block;    // ... of this block
  clock::Nanos restores = 0;  // how long a stopped call takes to put the original back
};

Bytes block_of(phonesim::EeStoreModel& s, std::uint16_t id) {
  const phonesim::EeBlock* b = s.find(id);
  if (b == nullptr) return {};
  Bytes out(1 + b->data.size());
  out[0] = b->version;
  std::copy(b->data.begin(), b->data.end(), out.begin() + 1);
  return out;
}
Bytes memory_of(phonesim::Phone& p) { return p.state().memory.image.read(kMemory, kMemoryBytes); }
Bytes dsp_of(phonesim::Phone& p) {
  const auto& d = p.state().dsp;
  Bytes out(2 + d.image.size());
  out[0] = static_cast<uint8_t>(d.running);
  out[1] = static_cast<uint8_t>(d.allocated.size());
  std::copy(d.image.begin(), d.image.end(), out.begin() + 2);
  return out;
}

const Operation kOperations[] = {
    {"ee write lite (WWriteEelite)",
     [](phonesim::Phone& p) { p.state().ee.eelite().blocks[100] = {3, counting(200, 0)}; },
     [](PortHandle h) { return static_cast<int>(WWriteEelite(h, 100, 150, 1, kLetterA)); },
     [](phonesim::Phone& p) { return block_of(p.state().ee.eelite(), 100); }, 1, true, true,
     100},
    {"iq write (WWriteIQOffsetAmplToEELite)",
     [](phonesim::Phone& p) { p.state().ee.eelite().blocks[65] = {3, Bytes(48, 0xCC)}; },
     [](PortHandle h) {
       return WWriteIQOffsetAmplToEELite(h, 0x1211, 0x2221, 0x3231, 0x4241, 0xF0, 0x0F);
     },
     [](phonesim::Phone& p) { return block_of(p.state().ee.eelite(), 65); }, 1, true, true, 65},
    {"ee write full block (WWriteEefullBlock)",
     [](phonesim::Phone& p) { p.state().ee.eefull().blocks[7] = {1, counting(100, 0)}; },
     [](PortHandle h) {
       const Bytes b = counting(100, 0x40);
       return WWriteEefullBlock(h, 7, 100, 2, b.data());
     },
     [](phonesim::Phone& p) { return block_of(p.state().ee.eefull(), 7); }, 1, true, false, 7},
    {"poke (WPokeMemory)",
     [](phonesim::Phone& p) { p.state().memory.image.write(kMemory, counting(kMemoryBytes, 0)); },
     [](PortHandle h) {
       return WPokeMemory(h, kMemory, kMemory + kMemoryBytes, kPokeBytes.data());
     },
     memory_of, 1, false, false, 0},
    {"peek (WPeekMemory)",
     [](phonesim::Phone& p) { p.state().memory.image.write(kMemory, counting(kMemoryBytes, 0)); },
     [](PortHandle h) { return WPeekMemory(h, kMemory, kMemory + kMemoryBytes, g_peeked.data()); },
     memory_of, 1, false, false, 0},
};

const Operation kDspLoad{"DSP load (WBootDSP)", [](phonesim::Phone&) {},
                         [](PortHandle h) { return WBootDSP(h, DSP_VP0_Len, DSP_VP0_Prog); },
                         dsp_of, 1, false, false, 0,
                         // the memory freed again: 100 ms, then the free request's exchange
                         clock::millis(110)};

class StopsAndCutsTest : public SimPortTest {
 protected:
  // A new phone as `op` wants it, COM1 open on it, every last error back at 0.
  void fresh(const Operation& op) { reopen_on_new_phone(op.before); }

  // The call once without a stop: the data before and after, how long it took, and
  // the moments of its exchange (each request complete at the phone, each answer just
  // before its last byte, and the middle between two of them, for the fixed waits).
  struct DryRun {
    Bytes old_data, new_data;
    clock::Nanos duration = 0;
    std::vector<clock::Nanos> moments;
    std::vector<std::int64_t> request_ends;  // PC bytes sent once each request was out
  };
  DryRun dry_run(const Operation& op) {
    DryRun r;
    fresh(op);
    r.old_data = op.data(phone());
    const clock::Nanos begun = clock::now();
    EXPECT_EQ(op.call(h_), op.success) << op.what << ": " << std::hex << WComGetLastError();
    r.duration = elapsed();
    r.new_data = op.data(phone());
    std::vector<clock::Nanos> t;
    std::int64_t sent = 0;
    for (const auto& f : phone().received_frames()) {
      t.push_back(f.at - begun);
      sent += 3 + static_cast<std::int64_t>(f.data.size());
      r.request_ends.push_back(sent);
    }
    for (const auto& f : phone().sent_frames()) t.push_back(f.at - begun - 1);
    std::sort(t.begin(), t.end());
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i] > 0 && t[i] < r.duration) r.moments.push_back(t[i]);
      if (i + 1 < t.size() && t[i + 1] - t[i] > 2) r.moments.push_back((t[i] + t[i + 1]) / 2);
    }
    return r;
  }

  // The call stopped at `t` after its start: the data old and the call failed with
  // the stop's codes, ended at that moment; or the data new and the call's success.
  void expect_stopped_cleanly(const Operation& op, const DryRun& r, clock::Nanos t) {
    fresh(op);
    clock::stop_at(clock::now() + t);
    const int result = op.call(h_);
    const Bytes now = op.data(phone());
    const std::string at = std::string(op.what) + " stopped at " + std::to_string(t) + " ns";
    ASSERT_TRUE(now == r.old_data || now == r.new_data) << at << ": a mix";
    if (result == op.success) {
      EXPECT_EQ(now, r.new_data) << at;
      EXPECT_EQ(elapsed(), r.duration) << at << ": done, as without a stop";
    } else {
      EXPECT_EQ(result, 0) << at;
      EXPECT_EQ(now, r.old_data) << at << ": failed, so nothing may have changed";
      EXPECT_EQ(WComGetLastError(), KRX_ERROR_INTERRUPTED) << at;
      if (op.ee) {
        EXPECT_EQ(GiveLastEeError(), 14) << at;
      }
      if (op.restores == 0) {
        EXPECT_EQ(elapsed(), t) << at << ": ended at the stop";
      } else {
        EXPECT_GE(elapsed(), t) << at;
        EXPECT_LE(elapsed(), t + op.restores) << at << ": ended once the original was back";
      }
    }
    EXPECT_EQ(WComInterruptRequested(), 1) << at;
  }

  // Left incomplete: the block before and with the change are handed back.
  void expect_incomplete_block_handed_back(const Operation& op, const DryRun& r,
                                           const std::string& at) {
    int store = -1;
    uint16_t id = 0, size = 0;
    uint8_t version = 0;
    std::array<uint8_t, 256> image{};
    for (const int changed : {0, 1}) {
      ASSERT_EQ(WGiveIncompleteBlock(&store, &id, &version, &size, image.data(), image.size(),
                                     changed),
                1)
          << at;
      EXPECT_EQ(store, 0) << at;
      EXPECT_EQ(id, op.block) << at;
      Bytes got(1 + size);
      got[0] = version;
      std::copy(image.begin(), image.begin() + size, got.begin() + 1);
      EXPECT_EQ(got, changed ? r.new_data : r.old_data) << at;
    }
  }

  // A poke cut off: what the phone acknowledged is written, the piece after it may
  // be too (its answer lost), and nothing beyond.
  static void expect_acknowledged_pieces_written(const DryRun& r, const Bytes& now,
                                                 const std::string& at) {
    const uint32_t done = WGetMemoryTransferred();
    ASSERT_LE(done, kMemoryBytes) << at;
    Bytes expected = r.old_data;
    std::copy(r.new_data.begin(), r.new_data.begin() + done, expected.begin());
    Bytes or_next = expected;
    const std::size_t next = std::min<std::size_t>(done + 25, kMemoryBytes);
    std::copy(r.new_data.begin() + done, r.new_data.begin() + next, or_next.begin() + done);
    EXPECT_TRUE(now == expected || now == or_next) << at << ", " << done << " reported";
  }
};

TEST_F(StopsAndCutsTest, AStopAtAnyMomentLeavesTheDataOldOrNewAndSaysWhich) {
  for (const Operation& op : kOperations) {
    const DryRun r = dry_run(op);
    ASSERT_GT(r.moments.size(), 10u) << op.what;
    if (std::string(op.what).starts_with("peek")) EXPECT_EQ(r.old_data, r.new_data);
    else EXPECT_NE(r.old_data, r.new_data) << op.what;
    for (const clock::Nanos t : r.moments) expect_stopped_cleanly(op, r, t);
  }
}

// A stop before the image's last piece frees the memory again (the DSP as it was);
// once the boot command has gone out the load is finished.
TEST_F(StopsAndCutsTest, AStoppedDspLoadFreesItsMemoryOrFinishes) {
  const DryRun r = dry_run(kDspLoad);
  for (const clock::Nanos t : r.moments) expect_stopped_cleanly(kDspLoad, r, t);
}

// The part writes: a stop while the block is read writes nothing; from the
// generate-empty on, the rewrite is finished.
TEST_F(StopsAndCutsTest, APartWriteStoppedAfterItsGenerateEmptyIsFinished) {
  const Operation& op = kOperations[0];
  const DryRun r = dry_run(op);
  fresh(op);
  op.call(h_);
  clock::Nanos generate_empty = -1;
  const clock::Nanos begun = phone().received_frames().front().at;
  for (const auto& f : phone().received_frames())
    if (f.service == 0x14 && f.data[0] == 0x01) generate_empty = f.at - begun;
  ASSERT_GT(generate_empty, 0);
  for (const clock::Nanos t : r.moments) {
    fresh(op);
    clock::stop_at(clock::now() + t);
    const int result = op.call(h_);
    if (t >= generate_empty) {
      EXPECT_EQ(result, 1) << "stopped at " << t;
    }
  }
}

// The line pulled at every step: within each request's header (the phone never sees
// it), right after it (the next one is lost), and at every moment of the exchange
// (an answer on the wire is lost). A whole-block write is not in the table: its caller
// holds the bytes, and a failed one may have left the block either way (krx.h).
TEST_F(StopsAndCutsTest, ACutLineLeavesTheDataOldOrNewOrTheReportSaysWhatIsLeft) {
  for (const Operation& op : kOperations) {
    if (std::string(op.what).starts_with("ee write full block")) continue;
    const DryRun r = dry_run(op);
    struct Cut {
      std::int64_t after_bytes;
      clock::Nanos at;
    };
    std::vector<Cut> cuts;
    std::int64_t before = 0;
    for (const std::int64_t end : r.request_ends) {
      cuts.push_back({before + 1, -1});
      cuts.push_back({end, -1});
      before = end;
    }
    for (const clock::Nanos t : r.moments) cuts.push_back({-1, t});
    for (const Cut& cut : cuts) {
      fresh(op);
      phone().state().line.unplug_after = cut.after_bytes;
      phone().state().line.unplug_at = cut.at < 0 ? -1 : clock::now() + cut.at;
      const int result = op.call(h_);
      const Bytes now = op.data(phone());
      const std::string at = std::string(op.what) + " cut after " +
                             std::to_string(cut.after_bytes) + " bytes / at " +
                             std::to_string(cut.at) + " ns";
      if (result == op.success) {
        EXPECT_EQ(now, r.new_data) << at;
        continue;
      }
      EXPECT_EQ(result, 0) << at;
      if (op.ee && GiveLastEeError() == 13) {
        ASSERT_TRUE(op.block_rewrite) << at;
        expect_incomplete_block_handed_back(op, r, at);
        continue;
      }
      if (std::string(op.what).starts_with("poke")) {
        expect_acknowledged_pieces_written(r, now, at);
        continue;
      }
      EXPECT_EQ(now, r.old_data) << at << ": failed and not incomplete, so nothing changed";
    }
  }
}

}  // namespace
}  // namespace krx::test
