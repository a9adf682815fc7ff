// Service-mode entries, switch-on, mode tests and switches against the virtual phone.
#include <functional>
#include <optional>

#include "phonesim/port_faults.h"
#include "tests/support/boot_fixture.h"

namespace krx::test {
namespace {

using phonesim::BlockAnswer;
using phonesim::Power;
using phonesim::StartBytes;
using phonesim::TriggerAnswer;
using Call = std::function<int(PortHandle)>;
using Prepare = std::function<void(BootTest&)>;

// The loader is spoken to at 19200 with even parity, whatever speed the firmware uses afterwards.
const LineSettings kEven19200 = kLoaderLine;

// The fast entry keeps the speed: the port runs at 19200, and so does the firmware.
void at_19200(BootTest& t) {
  // A failed ASSERT leaves only this helper; the calling test runs on with the failure recorded.
  // Port and phone must both change speed, or neither would understand the other.
  ASSERT_EQ(WComConfigure(t.h_, 19200), 1);
  t.phone().set_listen(line(19200));
  t.link_reset();
}
// For calls that need firmware already running, such as WRestartQMR, which sends it a request
// instead of starting the phone through the loader.
void running_in_service_mode(BootTest& t) { t.phone().set_power(Power::firmware); }

// The entries with boot_only set or clear, without a wait.
int init_boot_only(PortHandle h) { return WInitServiceMode(h, 1, 0); }
// With the flag clear, the entry goes on after the boot to load the DSP. The wrappers fix the
// extra arguments so that every entry fits Call, which takes only the port.
int init_whole(PortHandle h) { return WInitServiceMode(h, 0, 0); }
int fast_boot_only(PortHandle h) { return WInitServiceModeFast(h, 1, 0); }
int fast_whole(PortHandle h) { return WInitServiceModeFast(h, 0, 0); }
int tdma_boot_only(PortHandle h) { return WInitTdmaServiceMode(h, 1, 0); }
int tdma_whole(PortHandle h) { return WInitTdmaServiceMode(h, 0, 0); }
int restart_qmr_boot_only(PortHandle h) { return WRestartQMR(h, 1, 0); }
int restart_qmr_whole(PortHandle h) { return WRestartQMR(h, 0, 0); }

// Nothing is added to the set-up: the phone is switched off at the start and after fresh(), so
// tests that need firmware must turn it on themselves.
class EntryTest : public BootTest {};

// Checks what the phone received, how it ended up and how the port was left. The first start byte
// selects the mode word, 7 for service mode and 2 for normal mode; the second is 0x81 for the TDMA
// variants and 0x80 for the others; the third is 0 for WMobOn alone.
TEST_F(EntryTest, EachEntryAndSwitchOnStartsThePhoneWithItsStartBytes) {
  struct Case {
    const char* what;
    Call call;
    Prepare setup;
    std::optional<StartBytes> start;  // none: the firmware is restarted by request
    std::uint16_t mode_word;
    // Only settings under which something was written appear here. The fast entry has a second
    // one, 19200 without parity, because it pings even with boot_only set; WInitServiceMode sends
    // nothing after the boot in that case.
    std::vector<LineSettings> lines;  // the PC's settings, as its writes reached the phone
    LineSettings after;
  } cases[] = {
      {"WInitServiceMode", init_boot_only, nullptr, StartBytes{7, 0x80, 1}, 7, {kEven19200},
       line(57600)},
      {"WInitServiceModeFast", fast_boot_only, at_19200, StartBytes{7, 0x80, 1}, 7,
       {kEven19200, line(19200)}, line(19200)},
      {"WInitTdmaServiceMode", tdma_boot_only, nullptr, StartBytes{7, 0x81, 1}, 7, {kEven19200},
       line(57600)},
      {"WRestartQMR", restart_qmr_boot_only, running_in_service_mode, std::nullopt, 7,
       {line(57600)}, line(57600)},
      {"WMobileOn", WMobileOn, nullptr, StartBytes{2, 0x80, 1}, 2, {kEven19200}, line(57600)},
      {"WMobileOnTDMA", WMobileOnTDMA, nullptr, StartBytes{2, 0x81, 1}, 2, {kEven19200},
       line(57600)},
      {"WMobOn", WMobOn, nullptr, StartBytes{2, 0x80, 0}, 2, {kEven19200}, line(57600)},
  };
  for (const Case& c : cases) {
    fresh();
    // An empty function tests false, so entries that start from the switched-off phone need no
    // set-up.
    if (c.setup) c.setup(*this);
    EXPECT_EQ(c.call(h_), 1) << c.what;
    if (c.start) {
      ASSERT_EQ(boot().starts.size(), 1u) << c.what;
      EXPECT_EQ(boot().starts[0], *c.start) << c.what;
    } else {
      // WRestartQMR must not touch the loader: the phone gets request 0x68 once and no start
      // bytes.
      EXPECT_TRUE(boot().starts.empty()) << c.what;
      EXPECT_EQ(dsp().qmr_requests, Bytes{0x68}) << c.what;
    }
    EXPECT_EQ(phone().power(), Power::firmware) << c.what;
    EXPECT_EQ(phone().mode_word(), c.mode_word) << c.what;
    EXPECT_EQ(boot().pc_lines, c.lines) << c.what;
    // The settings the port is left with can differ from the last ones it wrote under: WMobileOn
    // writes only at 19200 with even parity and still ends at 57600.
    EXPECT_EQ(device_line(), c.after) << c.what;
    EXPECT_FALSE(phone().dtr()) << c.what;
  }
}

// The contrast run's call: boot only, no wait.
TEST_F(EntryTest, BootOnlyOnASilentPhoneDrainsTheStartUpBytesWithoutPingOrDsp) {
  // Five bytes are fewer than the 16 this entry drains at most, so none may be left over.
  boot().start_up_bytes = Bytes(5, 0xFF);
  EXPECT_EQ(WInitServiceMode(h_, 1, 0), 1);
  EXPECT_EQ(phone().power(), Power::firmware);
  EXPECT_EQ(phone().mode_word(), 7);
  uint8_t b = 0;
  EXPECT_EQ(WComGetWithTimeOut(h_, &b, 0), 0) << "start-up bytes left in the input";
  EXPECT_TRUE(requests(0x02, 0x14).empty()) << "pinged";
  EXPECT_TRUE(dsp().alloc_sizes.empty()) << "loaded the DSP";
  EXPECT_TRUE(phone().received_frames().empty());
  // The drain ends with a read that finds no byte.
  EXPECT_EQ(WComGetLastError(), 0x000C0011u);
}

// The drain is bounded, so a phone that keeps sending cannot hold the entry forever. Of 40 waiting
// bytes, WInitServiceMode takes 16 and leaves 24, while the TDMA entry takes 33 and leaves 7.
TEST_F(EntryTest, TheDrainStopsAtItsLimit) {
  struct Case {
    const char* what;
    Call call;
    std::size_t limit;
  } cases[] = {
      {"WInitServiceMode", init_boot_only, 16},
      {"WInitTdmaServiceMode", tdma_boot_only, 33},
  };
  for (const Case& c : cases) {
    fresh();
    boot().start_up_bytes = Bytes(40, 0xFF);
    ASSERT_EQ(c.call(h_), 1) << c.what;
    std::size_t left = 0;
    // Reads without waiting until no byte is found, counting what the entry left in the input.
    for (uint8_t b = 0; WComGetWithTimeOut(h_, &b, 0);) ++left;
    EXPECT_EQ(left, 40 - c.limit) << c.what;  // TDMA: one read, then up to 32
  }
}

TEST_F(EntryTest, WithoutTheFlagTheEntryPingsAndLoadsTheDsp) {
  EXPECT_EQ(WInitServiceMode(h_, 0, 30), 1);
  // The loader exchange comes first under even parity; the ping and the DSP load then run at
  // 57600.
  EXPECT_EQ(boot().pc_lines, (std::vector<LineSettings>{kEven19200, line(57600)}));
  EXPECT_EQ(requests(0x02, 0x14).size(), 1u);
  EXPECT_EQ(dsp().alloc_sizes, (std::vector<std::uint16_t>{2524}));
  EXPECT_TRUE(dsp().running);
  EXPECT_EQ(dsp().image, Bytes(DSP_VP0_Prog, DSP_VP0_Prog + DSP_VP0_Len));
}

// The retry repeats the whole load, allocation included, which is why two allocations are seen
// although only the boot command went unanswered.
TEST_F(EntryTest, AFailedFirstDspLoadIsTriedOnceMore) {
  dsp().boot_commands_unanswered = 1;
  EXPECT_EQ(WInitServiceMode(h_, 0, 0), 1);
  EXPECT_EQ(dsp().alloc_sizes.size(), 2u);
  EXPECT_TRUE(dsp().running);
}

void no_trigger_answer(BootTest& t) { t.boot().trigger_answer = TriggerAnswer::none; }
void no_block_answer(BootTest& t) { t.boot().block_answer = BlockAnswer::none; }
// Two ignored boot commands defeat both load attempts of WInitServiceMode and the fast entry; with
// one, the second attempt would succeed.
void no_dsp(BootTest& t) { t.dsp().boot_commands_unanswered = 2; }
void no_ping_answer(BootTest& t) {
  // The fast entry works at the port's present speed, so this comes first. The silence affects the
  // running firmware and not the loader: the entry then fails with the ping's code 0x16 and not
  // with the loader's 0x12.
  at_19200(t);
  t.phone().set_silent(true);
}
// Joins two set-up steps into one plain function that fits Prepare. A runs before B, so a change
// of speed is done before the fault is set.
template <void (*A)(BootTest&), void (*B)(BootTest&)>
void both(BootTest& t) {
  A(t);
  B(t);
}

// The fast entry sets even parity, boots, and cannot set no parity again: the line
// stays as the refused setting left it.
TEST_F(EntryTest, FastEntryWhoseLineCannotBeSetBack) {
  at_19200(*this);
  // One more line setting is accepted, the change to even parity, and the one that should undo it
  // is refused. The fault has to be set after at_19200, whose own WComConfigure would otherwise
  // use up the allowed call.
  phonesim::port_faults().set_line_calls.after = 1;
  EXPECT_EQ(WInitServiceModeFast(h_, 1, 0), 0);
  EXPECT_EQ(WComGetLastError(), 0x000E0004u);
  EXPECT_EQ(device_line().parity, serial::Parity::even);
  // The port keeps even parity, but DTR is still lowered: one failed clean-up step does not skip
  // the other.
  EXPECT_FALSE(phone().dtr());
}

// The high half of the code tells the group of calls: 0x000E for the service-mode entries and
// WRestartQMR, 0x0042 for the TDMA entry, 0x002A for switching on. The low half tells the step:
// 0x12 no loader, 0x13 block not taken, 0x14 DSP not booted, 0x16 no ping answer. WRestartQMR and
// the TDMA entry load the DSP once, so a single ignored boot command makes them fail.
TEST_F(EntryTest, EveryFailureLeavesItsErrorCode) {
  struct Case {
    const char* what;
    Call call;
    Prepare setup;
    std::uint32_t error;
  } cases[] = {
      {"init: no loader", init_boot_only, no_trigger_answer, 0x000E0012},
      {"init: block not taken", init_boot_only, no_block_answer, 0x000E0013},
      {"init: DSP twice not booted", init_whole, no_dsp, 0x000E0014},
      {"fast: no loader", fast_boot_only, both<at_19200, no_trigger_answer>, 0x000E0012},
      {"fast: block not taken", fast_boot_only, both<at_19200, no_block_answer>, 0x000E0013},
      {"fast: no ping, flag 1", fast_boot_only, no_ping_answer, 0x000E0016},
      {"fast: no ping, flag 0", fast_whole, no_ping_answer, 0x000E0016},
      {"fast: DSP twice not booted", fast_whole, both<at_19200, no_dsp>, 0x000E0014},
      {"restart QMR: DSP not booted", restart_qmr_whole,
       [](BootTest& t) {
         running_in_service_mode(t);
         t.dsp().boot_commands_unanswered = 1;
       },
       0x000E0014},
      {"TDMA: no loader", tdma_boot_only, no_trigger_answer, 0x00420012},
      {"TDMA: block not taken", tdma_boot_only, no_block_answer, 0x00420013},
      {"TDMA: its single DSP load fails", tdma_whole,
       [](BootTest& t) { t.dsp().boot_commands_unanswered = 1; }, 0x00420014},
      {"WMobileOn: no loader", WMobileOn, no_trigger_answer, 0x002A0012},
      {"WMobileOnTDMA: no loader", WMobileOnTDMA, no_trigger_answer, 0x002A0012},
      {"WMobOn: no loader", WMobOn, no_trigger_answer, 0x002A0012},
      {"WMobileOn: block not taken", WMobileOn, no_block_answer, 0x002A0013},
      {"WMobileOnTDMA: block not taken", WMobileOnTDMA, no_block_answer, 0x002A0013},
      {"WMobOn: block not taken", WMobOn, no_block_answer, 0x002A0013},
  };
  for (const Case& c : cases) {
    fresh();
    c.setup(*this);
    // Taken after the set-up, which may have moved the port to 19200; the failed call has to
    // return to this setting and not to a fixed 57600.
    const LineSettings entry_line = device_line();
    EXPECT_EQ(c.call(h_), 0) << c.what;
    EXPECT_EQ(WComGetLastError(), c.error) << c.what;
    EXPECT_EQ(device_line(), entry_line) << c.what << ": line not set back";
    EXPECT_FALSE(phone().dtr()) << c.what;
  }
}

// A line without modem lines (a pseudo terminal): the ignition line cannot be raised,
// so no entry can start the phone; each fails with its code, and the line is back at
// its entry settings, so the running phone still answers a ping.
TEST_F(EntryTest, WithoutModemLinesEveryEntryFailsAndLeavesAWorkingLine) {
  const struct {
    const char* what;
    Call call;
    std::uint32_t error;
  } cases[] = {
      {"WInitServiceMode", init_boot_only, 0x000E0012},
      {"WInitServiceModeFast", fast_boot_only, 0x000E0012},
      {"WInitTdmaServiceMode", tdma_boot_only, 0x00420012},
      {"WRestartQMR, unanswered", restart_qmr_boot_only, 0x00030008},
      {"WMobileOn", WMobileOn, 0x002A0012},
      {"WMobileOnTDMA", WMobileOnTDMA, 0x002A0012},
      {"WMobOn", WMobOn, 0x002A0012},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    running_in_service_mode(*this);
    // WRestartQMR does not need the ignition line and would succeed here, so its request is left
    // unanswered once to make it fail too, with a code of its own.
    phone().state().unanswered.ignore(0x05, 0x68, 1);
    phonesim::port_faults().no_modem_lines = true;
    EXPECT_EQ(c.call(h_), 0);
    EXPECT_EQ(WComGetLastError(), c.error);
    EXPECT_EQ(device_line(), line(57600));
    // No trigger reached the phone, so the running firmware was not disturbed and can answer the
    // ping below.
    EXPECT_EQ(boot().triggers_heard, 0);
    EXPECT_EQ(WPingMobile(h_), 1);
  }
}

// WRestoreCom on such a line sets no parity and the speed although lowering the
// ignition line failed, and reports the failed step.
TEST_F(EntryTest, RestoreSetsTheLineBackWhenTheIgnitionLineCannotBeLowered) {
  // Speed and parity both differ from what WRestoreCom has to leave, so the check fails if either
  // step is skipped.
  ASSERT_EQ(WComConfigure(h_, 19200), 1);
  ASSERT_EQ(WComParity(h_, 2), 1);
  phonesim::port_faults().no_modem_lines = true;
  EXPECT_EQ(WRestoreCom(h_, 57600), 0);
  EXPECT_EQ(device_line(), line(57600));
  phonesim::port_faults().no_modem_lines = false;
  // The same call with working modem lines returns 1. The other speed, 38400, shows that the
  // argument decides the result and not a built-in value.
  ASSERT_EQ(WComParity(h_, 2), 1);
  EXPECT_EQ(WRestoreCom(h_, 38400), 1);
  EXPECT_EQ(device_line(), line(38400));
}

// The result says whether a valid answer came, not which mode it reported: both modes return 1,
// and the mode is in the stored value, 0 for service mode and 1 for normal mode. A valid answer
// has exactly 3 data bytes; 2 or 4 give 0 and leave the output at 99.
TEST_F(EntryTest, ModeTestsReadTheModeWord) {
  struct Case {
    const char* what;
    std::uint16_t mode_word;
    int extra;
    int result;
    std::uint32_t stored;
  } cases[] = {
      {"service mode", 7, 0, 1, 0},
      {"normal mode", 2, 0, 1, 1},
      {"answer of 2 data bytes", 7, -1, 0, 99},
      {"answer of 4 data bytes", 7, 1, 0, 99},
  };
  for (const Case& c : cases) {
    fresh();
    phone().set_power(Power::firmware);
    phone().set_mode_word(c.mode_word);
    dsp().mode_answer_extra = c.extra;
    // Cleared first, so that the later check shows that a malformed answer stores no error code of
    // its own.
    link::dwError = 0;
    uint32_t stored = 99;
    EXPECT_EQ(WTestServiceMode(h_, &stored), c.result) << c.what;
    EXPECT_EQ(stored, c.stored) << c.what;
    EXPECT_EQ(WComGetLastError(), 0u) << c.what;
  }
  fresh();
  uint32_t stored = 99;
  EXPECT_EQ(WTestServiceMode(h_, &stored), 0) << "a switched-off phone";
}

// A refused memory read is a valid outcome here: the call still returns 1 and stores 1. The call
// fails only when the phone does not answer the ping, and then the output stays as it was.
TEST_F(EntryTest, SecurityModeIsTheRefusedMemoryRead) {
  for (bool secure : {false, true}) {
    fresh();
    phone().set_power(Power::firmware);
    phone().state().memory.refuse_reads = secure;
    uint32_t stored = 99;
    EXPECT_EQ(WTestKRXSecurityMode(h_, &stored), 1);
    EXPECT_EQ(stored, secure ? 1u : 0u);
    // One read settles the question; a refusal is not tried again.
    EXPECT_EQ(requests(0x02, 0x02).size(), 1u);
  }
  fresh();
  uint32_t stored = 99;
  EXPECT_EQ(WTestKRXSecurityMode(h_, &stored), 0) << "no ping answer";
  EXPECT_EQ(stored, 99u);
}

// WPingMobile makes up to three attempts and WPingMobileFast makes one. An answer with 0xAB in
// place of 0xAA uses up an attempt just as silence does.
TEST_F(EntryTest, PingTakesOnlyAnAnswerOfOpcodeAndAA) {
  phone().set_power(Power::firmware);
  // Two wrong answers are queued, so the third attempt gets the phone's normal one and the ping
  // succeeds after 3 requests.
  for (int i = 0; i < 2; ++i) phone().script({{{0x02, 0x02, 0x00, 0x14, 0xAB}}});
  EXPECT_EQ(WPingMobile(h_), 1);
  EXPECT_EQ(requests(0x02, 0x14).size(), 3u);
  // Now all three attempts get a wrong answer, which brings the total to 6 requests and ends the
  // ping.
  for (int i = 0; i < 3; ++i) phone().script({{{0x02, 0x02, 0x00, 0x14, 0xAB}}});
  EXPECT_EQ(WPingMobile(h_), 0);
  EXPECT_EQ(requests(0x02, 0x14).size(), 6u);
  phone().script({{{0x02, 0x02, 0x00, 0x14, 0xAB}}});
  EXPECT_EQ(WPingMobileFast(h_), 0);
  EXPECT_EQ(WPingMobileFast(h_), 1);
}

// A ping answered 300 ms late: the second attempt goes out at once and takes that
// answer (the answer to the same request). The second attempt's own answer comes
// right behind it, the same bytes: a copy to the library, which answers nothing. The
// ping after it, with the phone now silent, finds no answer, and neither does a
// request of another kind.
TEST_F(EntryTest, ALatePingAnswerServesOnlyThePingItWasSentFor) {
  phone().set_power(Power::firmware);
  phone().state().unanswered.answer_late(0x02, 0x14, 1, clock::millis(300));
  EXPECT_EQ(WPingMobile(h_), 1);
  const auto pings = requests(0x02, 0x14);
  ASSERT_EQ(pings.size(), 2u);
  EXPECT_EQ(pings[1].at - pings[0].at, clock::millis(250));
  phone().set_silent(true);
  EXPECT_EQ(WPingMobileFast(h_), 0);
  EXPECT_EQ(phone().sent_frames().size(), 2u);
  uint32_t mode = 0;
  EXPECT_EQ(WTestServiceMode(h_, &mode), 0);
}

// Each switch sends a single opcode byte and succeeds only if the phone answers it; the same call
// to a silent phone returns 0.
TEST_F(EntryTest, SwitchesAreAcknowledgedByTheirEcho) {
  struct Case {
    const char* what;
    Call call;
    std::uint8_t opcode;
  } cases[] = {
      {"QMR to normal", WSwitchFromQMRToNormalMode, 0x3D},
      {"QMR to GSM", WSwitchFromQMRToGsmMode, 0x65},
      {"QMR to TDMA", WSwitchFromQMRToTdmaMode, 0x66},
      {"switch QMR", WSwitchQMR, 0x67},
  };
  for (const Case& c : cases) {
    fresh();
    phone().set_power(Power::firmware);
    EXPECT_EQ(c.call(h_), 1) << c.what;
    EXPECT_EQ(requests(0x05, c.opcode).at(0).data, Bytes{c.opcode}) << c.what;
    phone().set_silent(true);
    EXPECT_EQ(c.call(h_), 0) << c.what;
  }
}

// WKillMobile returns 1 although no answer comes, so its result does not confirm that the phone is
// off. WMobileOff waits for the answer and therefore fails on a phone that is already off.
TEST_F(EntryTest, SwitchOffNeedsItsAnswerAndKillDoesNot) {
  phone().set_power(Power::firmware);
  EXPECT_EQ(WKillMobile(h_), 1);
  EXPECT_EQ(phone().power(), Power::off);
  EXPECT_EQ(answers(0x05, 0x15), 0u);
  EXPECT_EQ(WMobileOff(h_), 0) << "a killed phone does not answer";
  phone().set_power(Power::firmware);
  EXPECT_EQ(WMobileOff(h_), 1);
  EXPECT_EQ(phone().power(), Power::off);
}

}  // namespace
}  // namespace krx::test
