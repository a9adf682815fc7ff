// A table of answer faults in virtual time: answers late by 0.5 to 12 port timeouts,
// one of them or every one, answers sent twice, answers held back behind the next one,
// and mixes of them; each seed runs a few calls of every request kind (ping, mode,
// identification, information and data, peek, poke, each EE request, DSP) against a
// phone of random contents, and checks after each call:
//
// - no call returns success with data the phone does not hold;
// - a write that succeeded left exactly its bytes; one that failed left the old bytes
//   or, where only the answer went missing, the new ones, never a mix or others'.
//
//   KRX_ANSWER_SEEDS=N   seeds to run (default kDefaultSeeds); seed s runs row s % rows
//   KRX_ANSWER_SEED=S    replay the one seed S (printed by a failing case)
//   KRX_ANSWER_TRACE=P   write the port's trace of each seed to the file P (with one seed)
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "eestore/ee_channel.h"
#include "krx/krx.h"
#include "phonesim/phone_state.h"
#include "phonesim/seeded_draw.h"
#include "tests/support/seeds.h"
#include "tests/support/sim_fixture.h"

namespace krx::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using clock::Nanos;
using phonesim::EeBlock;
using phonesim::EeStoreModel;

constexpr std::uint64_t kDefaultSeeds = 1400;
constexpr int kCallsPerSeed = 8;
constexpr Nanos kPortTimeout = clock::millis(250);

// One row: how the phone's answers go wrong.
struct Row {
  const char* name;
  double late_from;     // port timeouts; answers late by up to `late_to` ...
  double late_to;
  bool every_answer;    // ... every one, or a single one
  std::uint32_t duplicate;  // per mille of Frames sent twice, right behind
  std::uint32_t reorder;    // per mille of answers held back, behind the next one if it is
  double hold = 0;          // sooner; held by up to this many port timeouts
};

// The lateness of a row "x" lies just under x port timeouts, so that an answer lands
// within x timeouts of its request; kOnTheLine is what the answer delay and the wire
// time of a request and its answer add at most (36 + 35 characters at 57600 Bd and
// 1 ms). An EE answer later than 12 timeouts comes after the retry rule gave up (two
// attempts of six reads): the call fails with EE error 4 not knowing whether the phone
// did it, and what a close leaves after an unanswered write-data is the part write's
// to report.
constexpr Row late(const char* name, double x, bool every) { return {name, 0.9 * x, x, every, 0, 0}; }
constexpr Nanos kOnTheLine = clock::millis(15);

const std::array kRows{
    late("single 0.5x", 0.5, false), late("single 1x", 1, false),
    late("single 2x", 2, false),     late("single 3x", 3, false),
    late("single 6x", 6, false),     late("single 8x", 8, false),
    late("single 12x", 12, false),   late("steady 0.5x", 0.5, true),
    late("steady 1x", 1, true),      late("steady 2x", 2, true),
    late("steady 3x", 3, true),      late("steady 6x", 6, true),
    late("steady 8x", 8, true),      late("steady 12x", 12, true),
    Row{"steady 0.5x to 12x", 0.5, 12, true, 0, 0},
    Row{"duplicates", 0, 0, false, 300, 0},
    Row{"duplicates, steady 3x", 2.7, 3, true, 300, 0},
    Row{"duplicates, single 8x", 7.2, 8, false, 300, 0},
    Row{"reorderings, held to 12x", 0, 0, false, 0, 250, 12},
    Row{"reorderings, held to 6x, steady 2x", 1.8, 2, true, 0, 250, 6},
    Row{"reorderings, held to 8x, duplicates", 0, 0, false, 200, 200, 8},
};

Seeds seeds() { return seeds_from_environment("KRX_ANSWER_SEED", "KRX_ANSWER_SEEDS", kDefaultSeeds); }

// The draws of one seed: the phone's contents and the calls, apart from the phone's
// own generator of its faults.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) { g_.seed(seed ^ 0xA115E125ull); }
  std::uint32_t below(std::uint64_t n) { return static_cast<std::uint32_t>(g_.next() % n); }
  bool one_in(std::uint64_t n) { return below(n) == 0; }
  std::uint8_t byte() { return static_cast<std::uint8_t>(below(256)); }
  Bytes bytes(std::size_t n) {
    Bytes b(n);
    for (auto& v : b) v = byte();
    return b;
  }
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& a) { return a[below(N)]; }

 private:
  phonesim::SeededDraw g_;
};

constexpr std::array<std::uint16_t, 4> kEeliteIds{10, 11, 12, 65};
constexpr std::array<std::uint16_t, 3> kEefullIds{20, 21, 5007};
constexpr std::array<std::uint32_t, 3> kAreas{0x1000, 0x2000, 0x80000};
constexpr std::size_t kAreaSize = 100;
constexpr std::array<std::uint8_t, 3> kSelectors{1, 2, 3};
// Sizes and lengths from a few, so that answers of one kind often have one length:
// the answers a late one can be taken for.
constexpr std::array<std::uint32_t, 5> kLengths{1, 4, 4, 31, 40};
constexpr std::array<std::size_t, 4> kBlockSizes{8, 20, 48, 60};

class LateAnswerTableTest : public SimTest {
 protected:
  void TearDown() override {
    if (h_ != 0) WComClose(h_);
    SimTest::TearDown();
  }

  phonesim::PhoneState& st() { return phone().state(); }
  EeStoreModel& store(bool full) { return full ? st().ee.eefull() : st().ee.eelite(); }

  // A fresh phone of random contents whose answers go wrong as `row` says.
  void prepare(std::uint64_t seed, const Row& row, Draw& d) {
    if (h_ != 0) WComClose(h_);
    phonesim::reset_bench();
    eestore::iLastEeError = 0;
    for (std::uint32_t a : kAreas) st().memory.image.write(a, d.bytes(kAreaSize));
    for (std::uint16_t id : kEeliteIds) st().ee.eelite().blocks[id] = {d.byte(), d.bytes(d.pick(kBlockSizes))};
    for (std::uint16_t id : kEefullIds) st().ee.eefull().blocks[id] = {d.byte(), d.bytes(d.pick(kBlockSizes))};
    st().ident.identification = static_cast<std::uint16_t>(d.below(0x10000));
    for (std::uint8_t s : kSelectors) {
      st().ident.info[s] = static_cast<std::uint8_t>(1 + d.below(255));
      st().ident.data[s] = d.bytes(1 + d.below(29));
    }
    st().dsp.firmware_version = static_cast<std::uint16_t>(d.below(0x10000));
    phonesim::AnswerFaults& f = st().answer_faults;
    f.seed(seed);
    f.late_min = std::min(static_cast<Nanos>(row.late_from * static_cast<double>(kPortTimeout)),
                          static_cast<Nanos>(row.late_to * static_cast<double>(kPortTimeout)) - kOnTheLine);
    f.late_max = static_cast<Nanos>(row.late_to * static_cast<double>(kPortTimeout)) - kOnTheLine;
    f.late_count = row.late_to == 0 ? 0 : row.every_answer ? -1 : 1;
    f.late_from = row.every_answer ? 0 : d.below(12);
    f.duplicate = row.duplicate;
    f.reorder = row.reorder;
    f.reorder_hold = std::max<Nanos>(0, static_cast<Nanos>(row.hold * static_cast<double>(kPortTimeout)) - kOnTheLine);
    h_ = WComOpen(0, 57600);
    ASSERT_NE(h_, KRX_INVALID_HANDLE);
    if (std::getenv("KRX_ANSWER_TRACE")) WComStartDebugging(h_, std::getenv("KRX_ANSWER_TRACE"));
  }

  // One call of a kind drawn from the seed, and its checks. Half the time it is of
  // the kind before it (with other arguments): the answers of one kind are the ones a
  // late answer can be taken for.
  void call(Draw& d) {
    using Call = void (LateAnswerTableTest::*)(Draw&);
    static constexpr std::array<std::pair<const char*, Call>, 20> kCalls{{
        {"ping", &LateAnswerTableTest::ping},
        {"mode", &LateAnswerTableTest::mode},
        {"identification", &LateAnswerTableTest::identification},
        {"information byte", &LateAnswerTableTest::information},
        {"hardware data", &LateAnswerTableTest::hardware_data},
        {"peek", &LateAnswerTableTest::peek},
        {"poke", &LateAnswerTableTest::poke},
        {"DSP version", &LateAnswerTableTest::dsp_version},
        {"DSP command", &LateAnswerTableTest::dsp_command},
        {"EE version and size", &LateAnswerTableTest::version_and_size},
        {"EE max block id", &LateAnswerTableTest::max_block_id},
        {"EE part read", &LateAnswerTableTest::part_read},
        {"EE block read", &LateAnswerTableTest::block_read},
        {"EE part write", &LateAnswerTableTest::part_write},
        {"EE block write", &LateAnswerTableTest::block_write},
        {"EE write in place", &LateAnswerTableTest::write_in_place},
        {"EE delete", &LateAnswerTableTest::delete_block},
        {"EE space info", &LateAnswerTableTest::space_info},
        {"EE invalidate", &LateAnswerTableTest::invalidate},
        {"EE erase, generate-empty, garbage collection", &LateAnswerTableTest::rare},
    }};
    if (kind_ >= kCalls.size() || !d.one_in(2)) kind_ = d.below(kCalls.size());
    const auto& [name, fn] = kCalls[kind_];
    SCOPED_TRACE(name);
    (this->*fn)(d);
  }

  void ping(Draw&) { succeeded(WPingMobile(h_)); }  // no data: any outcome holds

  void mode(Draw&) {
    std::uint32_t result = 99;
    if (succeeded(WTestServiceMode(h_, &result))) {
      EXPECT_EQ(result, st().power.mode_word == 7 ? 0u : 1u);
    }
  }

  void identification(Draw&) {
    std::uint32_t id = 0;
    if (succeeded(WGetHardwareIdentification(h_, &id))) {
      EXPECT_EQ(id, st().ident.identification);
    }
  }

  void information(Draw& d) {
    const std::uint8_t s = d.pick(kSelectors);
    std::uint8_t info = 0;
    if (succeeded(WGetHardwareInfo(h_, s, &info))) {
      EXPECT_EQ(info, st().ident.info[s]);
    }
  }

  void hardware_data(Draw& d) {
    const std::uint8_t s = d.pick(kSelectors);
    std::uint8_t count = 0;
    std::array<std::uint8_t, 29> data{};
    if (succeeded(WGetHardwareData(h_, s, &count, data.data()))) {
      EXPECT_EQ(Bytes(data.begin(), data.begin() + count), st().ident.data[s]);
    }
  }

  std::pair<std::uint32_t, std::uint32_t> range(Draw& d) {
    const std::uint32_t length = d.pick(kLengths);
    const std::uint32_t start = d.pick(kAreas) + d.below(kAreaSize - length);
    return {start, start + length};
  }

  void peek(Draw& d) {
    const auto [start, end] = range(d);
    Bytes out(end - start, 0);
    if (succeeded(WPeekMemory(h_, start, end, out.data()))) {
      EXPECT_EQ(out, st().memory.image.read(start, end - start));
    }
  }

  void poke(Draw& d) {
    const auto [start, end] = range(d);
    const Bytes in = d.bytes(end - start);
    if (succeeded(WPokeMemory(h_, start, end, in.data()))) {
      EXPECT_EQ(st().memory.image.read(start, end - start), in);
    }
  }

  void dsp_version(Draw&) {
    std::uint16_t v = 0;
    if (succeeded(WReadDSPFirmwareVersion(h_, &v))) {
      EXPECT_EQ(v, st().dsp.firmware_version);
    }
  }

  void dsp_command(Draw& d) {
    std::vector<std::uint16_t> words(1 + d.below(14));
    for (auto& w : words) w = static_cast<std::uint16_t>(d.below(0x10000));
    if (succeeded(WCommandDSP(h_, static_cast<std::uint16_t>(words.size()), words.data()))) {
      ASSERT_FALSE(st().dsp.commands.empty());
      EXPECT_EQ(st().dsp.commands.back(), words);
    }
  }

  std::pair<bool, std::uint16_t> block(Draw& d) {
    const bool full = d.one_in(2);
    return {full, full ? d.pick(kEefullIds) : d.pick(kEeliteIds)};
  }

  void version_and_size(Draw& d) {
    const auto [full, id] = block(d);
    std::uint16_t size = 0;
    std::uint8_t version = 0;
    const int ok = full ? WGiveEefullBlockVersionAndSize(h_, id, &size, &version)
                        : WGiveEeliteBlockVersionAndSize(h_, id, &size, &version);
    if (!succeeded(ok)) return;
    const EeBlock* b = store(full).find(id);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(size, b->data.size());
    EXPECT_EQ(version, b->version);
  }

  void max_block_id(Draw& d) {
    const bool full = d.one_in(2);
    std::uint16_t id = 0;
    const int ok = full ? WGiveEefullMaxBlockId(h_, &id) : WGiveEeliteMaxBlockId(h_, &id);
    const auto& blocks = store(full).blocks;
    if (succeeded(ok)) {
      EXPECT_EQ(id, blocks.empty() ? 0 : blocks.rbegin()->first);
    }
  }

  // An offset and length inside the block as the phone holds it, when it has some.
  std::pair<int, int> part(Draw& d, bool full, std::uint16_t id) {
    const EeBlock* b = store(full).find(id);
    const int size = b == nullptr || b->data.empty() ? 10 : static_cast<int>(b->data.size());
    if (d.one_in(2)) return {0, size};  // the whole block: its chunks have one length
    const int offset = static_cast<int>(d.below(static_cast<std::uint64_t>(size)));
    return {offset, 1 + static_cast<int>(d.below(static_cast<std::uint64_t>(size - offset)))};
  }

  void part_read(Draw& d) {
    const auto [full, id] = block(d);
    const auto [offset, length] = part(d, full, id);
    Bytes out(static_cast<std::size_t>(length), 0);
    const int got = full ? WReadEefull(h_, id, offset, length, out.data())
                         : WReadEelite(h_, id, offset, length, out.data());
    if (!succeeded(got)) return;
    EXPECT_EQ(got, length);
    const EeBlock* b = store(full).find(id);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(out, Bytes(b->data.begin() + offset, b->data.begin() + offset + length));
  }

  void block_read(Draw& d) {
    const auto [full, id] = block(d);
    Bytes out(0x10000, 0);
    std::uint16_t size = 0;
    std::uint8_t version = 0;
    const int ok = full ? WReadEefullBlock(h_, id, &size, &version, out.data())
                        : WReadEeliteBlock(h_, id, &size, &version, out.data());
    if (!succeeded(ok)) return;
    const EeBlock* b = store(full).find(id);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(version, b->version);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + size), b->data);
  }

  // The block after a write: what the call reports, or, after a failure, as it was or
  // as the write would have left it.
  void expect_block(bool full, std::uint16_t id, bool done, const std::optional<EeBlock>& before,
                    const EeBlock& after) {
    const EeBlock* now = store(full).find(id);
    if (done) {
      ASSERT_NE(now, nullptr);
      EXPECT_EQ(*now, after);
      return;
    }
    const bool as_before = before ? now != nullptr && *now == *before : now == nullptr;
    const bool as_written = now != nullptr && *now == after;
    EXPECT_TRUE(as_before || as_written) << "a failed write left another block; EE error "
                                         << GiveLastEeError();
  }

  std::optional<EeBlock> held(bool full, std::uint16_t id) {
    const EeBlock* b = store(full).find(id);
    return b == nullptr ? std::nullopt : std::optional<EeBlock>(*b);
  }

  void part_write(Draw& d) {
    const auto [full, id] = block(d);
    const auto [offset, length] = part(d, full, id);
    const Bytes patch = d.bytes(static_cast<std::size_t>(length));
    const std::optional<EeBlock> before = held(full, id);
    // Nothing to patch: the call fails either way, and leaves the block as it is.
    if (!before || offset + length > static_cast<int>(before->data.size())) return;
    EeBlock after = *before;
    std::ranges::copy(patch, after.data.begin() + offset);
    const int put = full ? MWriteEefullOld(h_, id, offset, length, patch.data())
                         : WWriteEelite(h_, id, offset, length, patch.data());
    if (succeeded(put)) {
      EXPECT_EQ(put, length);
    }
    expect_block(full, id, ok_, before, after);
  }

  void block_write(Draw& d) {
    const auto [full, id] = block(d);
    const EeBlock after{d.byte(), d.bytes(d.one_in(8) ? 0 : d.pick(kBlockSizes))};
    const std::optional<EeBlock> before = held(full, id);
    const int ok = full ? WWriteEefullBlock(h_, id, static_cast<int>(after.data.size()),
                                            after.version, after.data.data())
                        : WWriteEeliteBlock(h_, id, static_cast<int>(after.data.size()),
                                            after.version, after.data.data());
    expect_block(full, id, succeeded(ok), before, after);
  }

  void write_in_place(Draw& d) {
    const std::uint16_t id = d.pick(kEefullIds);
    const auto [offset, length] = part(d, true, id);
    const Bytes patch = d.bytes(static_cast<std::size_t>(std::min(length, 27)));
    const std::optional<EeBlock> before = held(true, id);
    if (!before || offset + static_cast<int>(patch.size()) > static_cast<int>(before->data.size()))
      return;
    EeBlock after = *before;
    std::ranges::copy(patch, after.data.begin() + offset);
    const int put = WWriteEefull(h_, id, offset, static_cast<int>(patch.size()), patch.data());
    expect_block(true, id, succeeded(put), before, after);
  }

  void delete_block(Draw& d) {
    const auto [full, id] = block(d);
    const int ok = full ? WDeleteEefullDataBlock(h_, id) : WDeleteEeliteDataBlock(h_, id);
    if (succeeded(ok)) {
      EXPECT_EQ(store(full).find(id), nullptr);
    }
  }

  void space_info(Draw& d) {
    const bool full = d.one_in(2);
    std::uint32_t a = 0, b = 0, c = 0;
    const int ok = full ? WGiveSpaceInfoEefull(h_, &a, &b, &c) : WGiveSpaceInfoEelite(h_, &a, &b, &c);
    if (!succeeded(ok)) return;
    const EeStoreModel& s = store(full);
    EXPECT_EQ(std::vector<std::uint32_t>({a, b, c}),
              std::vector<std::uint32_t>({s.capacity, s.used(), s.capacity - s.used()}));
  }

  void invalidate(Draw& d) { succeeded(WInvalidateUserDataInstance(h_, d.byte())); }  // no data

  // Calls that change a whole store or leave a block open, drawn seldom.
  void rare(Draw& d) {
    switch (d.below(3)) {
      case 0:
        if (succeeded(WEraseCompleteEelite(h_))) {
          EXPECT_TRUE(st().ee.eelite().blocks.empty());
        }
        return;
      case 1:
        if (succeeded(WGenerateEmptyEefullBlock(h_, 30, 4, 1))) {
          EXPECT_EQ(st().ee.eefull().open_id, 30);
        }
        return;
      default: succeeded(WForceGarbageCollectionEefull(h_)); return;
    }
  }

  // Notes the call's result: true for success.
  bool succeeded(int result) {
    ok_ = result != 0;
    return ok_;
  }

  PortHandle h_ = 0;
  bool ok_ = false;
  std::size_t kind_ = SIZE_MAX;  // of the call before
};

TEST_F(LateAnswerTableTest, NoCallSucceedsWithDataThePhoneDoesNotHoldAndNoBlockChangesUnsaid) {
  const Seeds s = seeds();
  std::array<int, kRows.size()> calls{}, successes{};
  for (std::uint64_t seed = s.first; seed < s.first + s.count; ++seed) {
    const Row& row = kRows[seed % kRows.size()];
    SCOPED_TRACE(std::string(row.name) + ", " + replay_text("KRX_ANSWER_SEED", seed));
    Draw d(seed);
    prepare(seed, row, d);
    kind_ = SIZE_MAX;
    for (int i = 0; i < kCallsPerSeed; ++i) {
      ok_ = false;
      call(d);
      ++calls[seed % kRows.size()];
      successes[seed % kRows.size()] += ok_ ? 1 : 0;
      if (::testing::Test::HasFailure()) break;
    }
    if (::testing::Test::HasFailure()) break;
  }
  for (std::size_t r = 0; r < kRows.size(); ++r)
    std::printf("%-38s %4d calls, %4d succeeded\n", kRows[r].name, calls[r], successes[r]);
}

}  // namespace
}  // namespace krx::test
