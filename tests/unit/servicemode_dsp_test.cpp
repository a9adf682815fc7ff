// DSP loading, the Gbs allocator and the DSP requests against the virtual phone.
#include <utility>

#include "phonesim/port_faults.h"
#include "tests/support/boot_fixture.h"

namespace krx::test {
namespace {

using clock::millis;
using Step = std::pair<std::uint8_t, std::uint8_t>;  // service, opcode

// The phone already runs its firmware in service mode when a test body starts, so these tests
// reach the DSP requests without going through a boot. The request log and the DSP state they
// check belong to the virtual phone, not to the library.
class DspTest : public BootTest {
 public:
  void SetUp() override {
    BootTest::SetUp();
    phone().set_power(phonesim::Power::firmware);  // in service mode
  }
  // Service and opcode of every request the phone received, with runs of equal
  // requests counted.
  std::vector<std::pair<Step, int>> request_runs() {
    // A request joins the last run only if its service and opcode equal those of the request just
    // before it. The order therefore stays visible: a second allocation after the memory writes
    // would show as a new run instead of raising the first count. Payloads are not compared here.
    // A frame without data makes at(0) throw, which fails the test.
    std::vector<std::pair<Step, int>> out;
    for (const auto& f : phone().received_frames()) {
      const Step s{f.service, f.data.at(0)};
      if (!out.empty() && out.back().first == s)
        ++out.back().second;
      else
        out.push_back({s, 1});
    }
    return out;
  }
  const Bytes vp0{DSP_VP0_Prog, DSP_VP0_Prog + DSP_VP0_Len};
};

// Follows one successful load through its five kinds of request: allocate, write the image, boot
// from the allocated address, free that address, then send the DSP command. The image of 2524
// bytes goes out 25 bytes at a time: 100 writes carry 2500 bytes and the 101st carries the other
// 24.
TEST_F(DspTest, AVp0LoadAllocatesWritesBootsFreesAndStarts) {
  ASSERT_EQ(DSP_VP0_Len, 2524);
  ASSERT_EQ(DSP_Funktest_Len, 1904);
  EXPECT_EQ(WBootDSP(h_, DSP_VP0_Len, DSP_VP0_Prog), 1);
  // The free comes after the boot command and before the DSP command. Moving it changes which
  // steps have already happened when a later one fails, and the failure tests below depend on
  // that.
  EXPECT_EQ(request_runs(), (std::vector<std::pair<Step, int>>{{{0x07, 0x01}, 1},
                                                               {{0x02, 0x01}, 101},
                                                               {{0x05, 0x13}, 1},
                                                               {{0x07, 0x02}, 1},
                                                               {{0x05, 0x30}, 1}}));
  const auto writes = requests(0x02, 0x01);
  // Each write carries 7 bytes besides its piece of the image, so 25 image bytes make 32 and the
  // last 24 make 31.
  for (std::size_t i = 0; i < writes.size(); ++i)
    EXPECT_EQ(writes[i].data.size(), i < 100 ? 32u : 31u) << "write " << i;  // 25, then 24
  EXPECT_EQ(answers(0x02, 0x01), 101u);
  EXPECT_EQ(dsp().alloc_sizes, (std::vector<std::uint16_t>{2524}));
  // The address the phone was told to boot from is the reference for the next checks: the same
  // block must be freed, and the image must lie there in phone memory.
  const std::uint32_t address = dsp().boot_addresses.at(0);
  EXPECT_EQ(dsp().freed, (std::vector<std::uint32_t>{address}));
  EXPECT_EQ(dsp().commands, (std::vector<std::vector<std::uint16_t>>{{0x000B, 0x0001}}));
  EXPECT_EQ(dsp().image, vp0);
  EXPECT_EQ(phone().state().memory.image.read(address, vp0.size()), vp0);
  // The allocation runs under a longer timeout of its own, so this shows that the port's 250 ms
  // are back once the load is done.
  uint32_t t = 0;
  WComGetTimeOut(h_, &t);
  EXPECT_EQ(t, 250u);
}

// The load reports the step that failed through the low half of the error code, while the high
// half stays 0x000F: 0x10 for the allocation, 0x14 for the boot command, 0x33 for the DSP command.
// An address of 0 and an answer too short to hold one count as the same failure.
TEST_F(DspTest, EveryFailureOfTheLoadLeavesItsCode) {
  struct Case {
    const char* what;
    void (*setup)(phonesim::DspArea&);
    std::uint32_t error;
    bool written;  // the image went out
    // Once a block has been allocated it is given back even if the boot command gets no answer;
    // without that, each failed load would leave a block taken in the phone.
    bool freed;
  } cases[] = {
      {"address 0", [](phonesim::DspArea& d) { d.alloc_returns_zero = true; }, 0x000F0010,
       false, false},
      {"answer without the address", [](phonesim::DspArea& d) { d.alloc_answer_cut = 2; },
       0x000F0010, false, false},
      {"boot command unanswered", [](phonesim::DspArea& d) { d.boot_commands_unanswered = 1; },
       0x000F0014, true, true},
      {"DSP command unanswered", [](phonesim::DspArea& d) { d.dsp_commands_unanswered = 1; },
       0x000F0033, true, true},
  };
  for (const Case& c : cases) {
    fresh();
    c.setup(dsp());
    EXPECT_EQ(WBootDSP(h_, DSP_VP0_Len, DSP_VP0_Prog), 0) << c.what;
    EXPECT_EQ(WComGetLastError(), c.error) << c.what;
    // No image byte may go out without a valid address, so the count is either 0 or the full 101,
    // never something between.
    EXPECT_EQ(requests(0x02, 0x01).size(), c.written ? 101u : 0u) << c.what;
    EXPECT_EQ(dsp().freed.size(), c.freed ? 1u : 0u) << c.what;
  }
}

// The free request cannot be sent: the load fails after the boot, before the DSP command.
TEST_F(DspTest, AFreeRequestThatCannotBeSentFailsTheLoad) {
  // One allocation request, 101 memory writes and the boot command go out; then the line breaks.
  phonesim::port_faults().write_calls.after = 1 + 101 + 1;
  // Each request takes one write call, so the 103 allowed calls end exactly with the boot command
  // and the free is the first to be refused.
  EXPECT_EQ(WBootDSP(h_, DSP_VP0_Len, DSP_VP0_Prog), 0);
  EXPECT_EQ(WComGetLastError(), 0x000F0034u);
  EXPECT_EQ(answers(0x02, 0x01), 101u);
  EXPECT_EQ(dsp().boot_addresses.size(), 1u);
  // The phone has booted the image but saw neither the free nor the DSP command: the load stops at
  // the first step that fails.
  EXPECT_TRUE(dsp().freed.empty());
  EXPECT_TRUE(dsp().commands.empty());
}

// The library gives the allocation answer 1000 ms; the short answer stores 0, never
// bytes of an older answer.
TEST_F(DspTest, AllocMemTakesTheAddressOnlyFromAnAnswerThatCarriesIt) {
  // A value that no answer gives, so an output left untouched would be noticed.
  uint32_t address = 0xDEAD;
  // 900 ms is longer than the port's 250 ms and shorter than the allocation's 1000 ms, so the call
  // succeeds only if its own timeout is in force.
  dsp().alloc_answer_delay = millis(900);
  EXPECT_EQ(WGbsAllocMem(h_, 100, &address), 1);
  EXPECT_EQ(address, 0x00200000u);
  uint32_t t = 0;
  WComGetTimeOut(h_, &t);
  EXPECT_EQ(t, 250u);
  dsp().alloc_answer_cut = 1;  // opcode and 3 address bytes
  EXPECT_EQ(WGbsAllocMem(h_, 100, &address), 0);
  // The failed call overwrites the address of the earlier success with 0, so a caller that ignores
  // the result does not go on with the old block.
  EXPECT_EQ(address, 0u);
  WComGetTimeOut(h_, &t);
  EXPECT_EQ(t, 250u);
}

// The driver refuses the allocation's 1000 ms timeout (nothing is sent then), or
// refuses to set the port's timeout back after the answer: either way the call fails
// and the port's timeout reads as before.
TEST_F(DspTest, AllocMemLeavesThePortTimeoutAsItWas) {
  // With 0 calls allowed, setting the long timeout fails and no request goes out. With 1 allowed,
  // the request is sent and answered, and only the second call, which sets the old timeout back,
  // is refused.
  const struct {
    const char* what;
    int timeouts_set;  // calls the driver takes before it refuses
    std::size_t requests;
  } cases[] = {{"its own timeout refused", 0, 0}, {"the old timeout refused", 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    phone().set_power(phonesim::Power::firmware);
    phonesim::port_faults().set_timeouts_calls.after = c.timeouts_set;
    uint32_t address = 0;
    EXPECT_EQ(WGbsAllocMem(h_, 100, &address), 0);
    EXPECT_EQ(requests(0x07, 0x01).size(), c.requests);
    // The faults are lifted before the timeout is read, so the reading comes from a port that
    // works again.
    phonesim::reset_port_faults();
    uint32_t t = 0;
    ASSERT_EQ(WComGetTimeOut(h_, &t), 1);
    EXPECT_EQ(t, 250u);
  }
}

// The call returns 1 although the phone stays silent, so its result does not prove that the block
// was freed. The time spent is at least 100 ms plus the port's 250 ms timeout.
TEST_F(DspTest, FreeMemWaitsAndDoesNotNeedItsAnswer) {
  phone().set_silent(true);
  EXPECT_EQ(WGbsFreeMem(h_, 0x1234), 1);
  // The address follows the opcode as four bytes, low byte first: 0x1234 becomes 34 12 00 00.
  EXPECT_EQ(requests(0x07, 0x02).at(0).data, (Bytes{0x02, 0x34, 0x12, 0, 0}));
  EXPECT_GE(elapsed(), millis(100) + millis(250));
}

// Each builder must put exactly one frame on the line, with multi-byte values low byte first: the
// allocation size 0x09DC goes out as DC 09.
TEST_F(DspTest, BuildersPutTheirFramesOnTheLine) {
  // The first two words have unequal bytes, so a swapped byte order would show: 0x0102 must arrive
  // as 02 01.
  const uint16_t words[15] = {0x0102, 0x0304, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  struct Case {
    const char* what;
    int (*send)(PortHandle, const uint16_t*);
    std::uint8_t service;
    Bytes data;
  } cases[] = {
      {"boot command", [](PortHandle h, const uint16_t*) { return WBootCommandDSP(h, 0x11223344); },
       0x05, {0x13, 0x44, 0x33, 0x22, 0x11}},
      {"DSP command of 2 words", [](PortHandle h, const uint16_t* w) { return WSendCommandDSP(h, 2, w); },
       0x05, {0x30, 2, 0, 0x02, 0x01, 0x04, 0x03}},
      {"prepare to boot", [](PortHandle h, const uint16_t*) { return WDSPPrepareToBoot(h); }, 0x05,
       {0x22}},
      {"activate timing", [](PortHandle h, const uint16_t*) { return WActivateTimingCommand(h); },
       0x05, {0x45}},
      {"firmware version", [](PortHandle h, const uint16_t*) { return WReadDSPFirmwareVersionCommand(h); },
       0x05, {0x53}},
      {"alloc", [](PortHandle h, const uint16_t*) { return WGbsAlloc(h, 0x09DC); }, 0x07,
       {0x01, 0xDC, 0x09}},
      {"free", [](PortHandle h, const uint16_t*) { return WGbsFree(h, 0x00200100); }, 0x07,
       {0x02, 0x00, 0x01, 0x20, 0x00}},
      {"redirect", [](PortHandle h, const uint16_t*) { return WGbsRedirect(h, 0xAB, 0xCD); }, 0x07,
       {0x28, 0xAB, 0xCD}},
  };
  for (const Case& c : cases) {
    fresh();
    EXPECT_EQ(c.send(h_, words), 1) << c.what;
    // Stops the test here if the count is wrong, because the next lines index the first frame.
    ASSERT_EQ(phone().received_frames().size(), 1u) << c.what;
    EXPECT_EQ(phone().received_frames()[0].service, c.service) << c.what;
    EXPECT_EQ(phone().received_frames()[0].data, c.data) << c.what;
  }
}

// A DSP command holds at most 14 words: one opcode byte, two count bytes and 28 bytes of words
// make 31. With 15 words, or a factory mode of 2, the call returns 0 before anything is sent and
// leaves the last error at 0, so the result is the only sign of the refusal.
TEST_F(DspTest, CommandsAreBoundedAndArgumentsChecked) {
  const uint16_t words[15] = {};
  EXPECT_EQ(WSendCommandDSP(h_, 14, words), 1);
  ASSERT_EQ(phone().received_frames().size(), 1u);
  EXPECT_EQ(phone().received_frames()[0].data.size(), 31u);
  EXPECT_EQ(WSendCommandDSP(h_, 15, words), 0);
  EXPECT_EQ(WSetDSPFactoryMode(h_, 2), 0);
  EXPECT_EQ(phone().received_frames().size(), 1u) << "sent despite a rejected argument";
  EXPECT_EQ(WComGetLastError(), 0u);
  EXPECT_EQ(WResetDSP(h_), 1);
  EXPECT_EQ(WDebugDSP(h_), 1);
}

// WInitDSP puts the words 0x0000 and 0x0002 ahead of its eight arguments and keeps their order.
// WActivateTiming goes out as a request of its own and not as a DSP command, which is why three
// calls leave two entries.
TEST_F(DspTest, DspCommandsReachThePhoneWordByWord) {
  EXPECT_EQ(WInitDSP(h_, 1, 2, 3, 4, 5, 6, 0x0708, 0x090A), 1);
  EXPECT_EQ(WSetDSPFactoryMode(h_, 1), 1);
  EXPECT_EQ(WActivateTiming(h_), 1);
  EXPECT_EQ(dsp().commands, (std::vector<std::vector<std::uint16_t>>{
                                {0x0000, 0x0002, 1, 2, 3, 4, 5, 6, 0x0708, 0x090A},
                                {0x002C, 1}}));
}

TEST_F(DspTest, FirmwareVersionAndItsFailures) {
  dsp().firmware_version = 0x1234;
  uint16_t v = 0;
  EXPECT_EQ(WReadDSPFirmwareVersion(h_, &v), 1);
  EXPECT_EQ(v, 0x1234);
  struct Case {
    const char* what;
    void (*setup)(DspTest&);
    std::uint32_t error;
  } cases[] = {
      {"answer of 2 data bytes", [](DspTest& t) { t.dsp().version_answer_cut = 1; }, 0x003B000A},
      {"no answer", [](DspTest& t) { t.phone().set_silent(true); }, 0x003B004A},
      {"line gone", [](DspTest& t) { t.phone().set_unplugged(true); }, 0x003B0049},
  };
  for (const Case& c : cases) {
    fresh();
    c.setup(*this);
    // On failure the output keeps its old value, unlike WGbsAllocMem, which stores 0. Callers must
    // check the result before they use the version.
    v = 0x7777;
    EXPECT_EQ(WReadDSPFirmwareVersion(h_, &v), 0) << c.what;
    EXPECT_EQ(WComGetLastError(), c.error) << c.what;
    EXPECT_EQ(v, 0x7777) << c.what;
  }
}

}  // namespace
}  // namespace krx::test
