// The krx tool's commands in process, over krx.h, against the virtual phone in virtual
// time: their exact output, what reached the phone, and failures told as failures.
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_fixture.h"

namespace krx::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using phonesim::Power;

// The output with every "(N.NNN ms)" of a stage cut out, for stages whose duration
// the test does not fix.
std::string without_times(const std::string& s) {
  // The blank before the bracket goes too, so "answered (2.562 ms)" becomes "answered".
  return std::regex_replace(s, std::regex(R"( \(\d+\.\d{3} ms\))"), "");
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST_F(CliTest, PingShowsEachRoundTripToTheMicrosecond) {
  // 4 request bytes out, the phone's 1 ms reaction, 5 answer bytes back, each byte
  // 173.6 us at 57600 Bd 8N1.
  const ToolRun r = krx({"ping", "--count", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "ping 1: answer in 2.562 ms\nping 2: answer in 2.562 ms\n2 sent, 2 answered, 0% loss\n"
            "round trip min/avg/max = 2.562/2.562/2.562 ms\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(requests(0x02, 0x14).size(), 2u);
}

TEST_F(CliTest, SilentLineFailsEachPingAfterItsTimeoutAndStopsServiceCommandsFirst) {
  phone().set_silent(true);
  // The second ping repeats the first: it goes out at once, since the first's answer,
  // should it still come, would answer it as well.
  ToolRun r = krx({"--timeout", "100", "ping", "--count", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "ping 1: no answer after 100.000 ms\nping 2: no answer after 100.000 ms\n"
            "2 sent, 0 answered, 100% loss\n");
  EXPECT_EQ(r.err,
            "krx: 2 of 2 pings got no answer\n"
            "krx: last error 0x00030008 in WComRead: No KRX header received\n");

  r = krx({"peek", "0", "4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "krx: the phone does not answer: it is switched off, or not on this line ('krx "
            "boot' starts a phone that is off)\n"
            "krx: last error 0x00030008 in WComRead: No KRX header received\n");
  EXPECT_TRUE(requests(0x02, 0x02).empty()) << "no memory read after a failed mode check";
}

// After a missed ping the library first waits out the window in which its answer
// could still come; the next ping's round trip counts from its own request all the
// same, and -v tells the wait apart.
// The second ping repeats the first byte for byte: it goes out at once (the first's
// late answer would answer it as well), and its round trip counts from its request.
TEST_F(CliTest, RoundTripAfterAMissedPingCountsFromItsRequest) {
  state().unanswered.ignore(0x02, 0x14, 1);
  ToolRun r = krx({"--json", "--timeout", "100", "ping", "-c", "2"});
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["pings"][0]["answered"], false);
  EXPECT_EQ(j["pings"][1]["answered"], true);
  EXPECT_EQ(j["pings"][1]["ms"], 2.562);
  EXPECT_EQ(j["pings"][1]["wait_ms"], 0.0);
  EXPECT_EQ(j["pings"][0]["wait_ms"], 0.0);
  EXPECT_EQ(j["loss_percent"], 50);
  phonesim::reset_bench();
  state().unanswered.ignore(0x02, 0x14, 1);
  r = krx({"--timeout", "100", "ping", "-c", "2", "-v"});
  EXPECT_EQ(r.out,
            "ping 1: no answer after 100.000 ms (No KRX header received)\n"
            "ping 2: answer in 2.562 ms\n"
            "2 sent, 1 answered, 50% loss\nround trip min/avg/max = 2.562/2.562/2.562 ms\n");
  phonesim::reset_bench();
  r = krx({"ping", "-c", "3", "-q"});
  EXPECT_EQ(r.out, "3 sent, 3 answered, 0% loss\nround trip min/avg/max = 2.562/2.562/2.562 ms\n");
}

TEST_F(CliTest, PingIntervalRunsFromRequestToRequest) {
  const ToolRun r = krx({"--json", "ping", "--count", "3", "--interval", "50"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<phonesim::SimFrame> pings = requests(0x02, 0x14);
  ASSERT_EQ(pings.size(), 3u);
  EXPECT_EQ(pings[1].at - pings[0].at, clock::millis(50));
  EXPECT_EQ(pings[2].at - pings[1].at, clock::millis(50));
}

TEST_F(CliTest, ServiceCommandsRefuseAPhoneInNormalMode) {
  // The tool reports mode word 2 as normal mode. The refusal comes before the read request goes
  // out, as the empty request list below shows.
  phone().set_mode_word(2);
  const ToolRun r = krx({"ee", "read", "full", "5007"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "krx: the phone is in normal mode; this command needs service mode ('krx boot' "
            "restarts the phone into it)\n");
  EXPECT_TRUE(requests(0x14, 0x15).empty());
}

TEST_F(CliTest, ModeTellsServiceNormalAndSecurity) {
  EXPECT_EQ(krx({"mode"}).out, "mode: service mode\nsecurity: off\n");
  // Security is told from a refused memory read, and only in service mode: with reads still
  // refused, the last call reports it as not known.
  state().memory.refuse_reads = true;
  EXPECT_EQ(krx({"mode"}).out, "mode: service mode\nsecurity: on (memory reads are refused)\n");
  phone().set_mode_word(2);
  const ToolRun r = krx({"mode"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "mode: normal mode\nsecurity: not known outside service mode\n");
}

TEST_F(CliTest, PeekDumpsSixteenBytesALineWithAddressesAndAscii) {
  // The length of 20 is given because the text holds a zero byte, at which a plain literal would
  // end: 16 characters, then 00, 7F, 80 and the exclamation mark.
  state().memory.image.write(0x1000, bytes_of(std::string("KRX service tool\0\x7F\x80!", 20)));
  // Starts 4 bytes before the text, so 4 + 20 = 24. Lines begin at the address asked for, not at a
  // multiple of 16, and the bytes 00, 7F and 80 show as dots.
  const ToolRun r = krx({"peek", "0x0FFC", "24"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "00000FFC  00 00 00 00 4B 52 58 20  73 65 72 76 69 63 65 20  |....KRX service |\n"
            "0000100C  74 6F 6F 6C 00 7F 80 21                           |tool...!|\n");
  EXPECT_EQ(requests(0x02, 0x02).size(), 1u);  // 24 bytes: one read
}

TEST_F(CliTest, PeekAndPokeReachTheTopOfTheAddressSpace) {
  // The write ends at the last address, 0xFFFFFFFF, so start plus length is 2 to the power 32 and
  // becomes 0 in 32 bits. A range check that compares end addresses in that width would go wrong
  // here.
  ToolRun r = krx({"poke", "0xFFFFFFFC", "1", "2", "3", "0xFF"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote 4 bytes at 0xFFFFFFFC\n");
  EXPECT_EQ(state().memory.image.read(0xFFFFFFFC, 4), (Bytes{1, 2, 3, 0xFF}));
  EXPECT_EQ(state().memory.image.read(0, 1), Bytes{0}) << "nothing wrapped to address 0";
  r = krx({"peek", "0xFFFFFFFC", "4"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Address, two blanks and four byte columns of three characters: 8 + 2 + 12 = 22.
  EXPECT_EQ(r.out.substr(0, 22), "FFFFFFFC  01 02 03 FF ");
}

TEST_F(CliTest, EefullBlockReadsBackWhatWasWritten) {
  // Values may be hex or decimal: 45 is stored as 0x2D.
  ToolRun r = krx({"ee", "write", "full", "5007", "0", "0x2C", "45"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote 2 bytes to EEFULL block 5007 at offset 0\n");
  EXPECT_EQ(state().ee.eefull().blocks.at(5007).data, (Bytes{0x2C, 0x2D}));
  r = krx({"ee", "read", "full", "5007"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "EEFULL block 5007: 2 bytes, version 0\n"
            "00000000  2C 2D                                             |,-|\n");
}

TEST_F(CliTest, EefullWritesGoInPiecesOf27AndPartsReadFromTheirOffset) {
  ToolRun r = krx({"ee", "create", "full", "7", "40", "--block-version", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "made EEFULL block 7: 40 zero bytes, version 3\n");
  std::vector<std::string> args{"ee", "write", "full", "7", "5"};
  Bytes expected(40, 0);
  for (int i = 0; i < 30; ++i) {
    args.push_back(std::to_string(0x41 + i));
    expected[5 + i] = static_cast<std::uint8_t>(0x41 + i);
  }
  r = krx(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(requests(0x14, 0x1A).size(), 2u);  // 27 bytes, then 3
  EXPECT_EQ(state().ee.eefull().blocks.at(7).data, expected);
  r = krx({"ee", "read", "full", "7", "30", "6"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "EEFULL block 7: bytes 30 to 35 of 40\n"
            "0000001E  5A 5B 5C 5D 5E 00                                 |Z[\\]^.|\n");
}

TEST_F(CliTest, EeFailuresShowTheLastEeErrorAndRangesAreCheckedFirst) {
  ToolRun r = krx({"ee", "read", "lite", "99"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "krx: could not read EELITE block 99\nkrx: last EE error 2: Data-Block doesnt exist\n");
  // 1 + 2 = 3 is more than the 2 bytes of the block, so the tool refuses on its own and sends no
  // write.
  r = krx({"ee", "write", "full", "5007", "1", "1", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "krx: offset 1 + length 2 runs past the end of EEFULL block 5007 (2 bytes)\n");
  EXPECT_TRUE(requests(0x14, 0x1A).empty());
  // Offset 2 is the first one past the end, so even a single byte is refused.
  r = krx({"ee", "read", "full", "5007", "2", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "krx: offset 2 + length 1 runs past the end of EEFULL block 5007 (2 bytes)\n");
}

TEST_F(CliTest, EeStoreCommandsChangeTheStore) {
  state().ee.eelite().blocks[65].data.assign(4, 1);
  EXPECT_EQ(krx({"ee", "info", "full"}).out.substr(0, 35), "EEFULL: highest block id 5007\nspace");
  EXPECT_EQ(krx({"ee", "delete", "full", "5007", "--yes"}).out, "deleted EEFULL block 5007\n");
  EXPECT_EQ(state().ee.eefull().blocks.count(5007), 0u);
  EXPECT_EQ(krx({"ee", "erase", "lite", "--yes"}).out, "erased EELITE\n");
  EXPECT_TRUE(state().ee.eelite().blocks.empty());
  EXPECT_EQ(krx({"ee", "gc"}).out, "EEFULL garbage collection done\n");
  EXPECT_EQ(krx({"ee", "invalidate", "3"}).out, "invalidated user data instance 3\n");
}

// A boot command, the phone it meets and what must follow: the start bytes that phone records, the
// entry point named in the output, and whether the DSP image is loaded.
struct BootCase {
  std::vector<std::string> args;
  const char* device;  // COM1
  phonesim::StartBytes start;
  const char* entry;
  bool dsp;
};

TEST_F(CliTest, BootStartsASilentPhoneStageByStage) {
  const BootCase cases[] = {
      {{"boot"}, "sim:a,power=off", {7, 0x80, 1}, "phone started by WInitServiceMode", false},
      {{"boot", "--tdma"}, "sim:b,power=off", {7, 0x81, 1}, "phone started by WInitTdmaServiceMode", false},
      // The fast entry runs the loader at the line's own speed.
      {{"--baud", "19200", "boot", "--fast"}, "sim:c,power=off,baud=19200", {7, 0x80, 1},
       "phone started by WInitServiceModeFast", false},
      {{"boot", "--dsp", "--wait", "100"}, "sim:d,power=off", {7, 0x80, 1},
       "phone started by WInitServiceMode", true},
  };
  for (const BootCase& c : cases) {
    std::vector<std::string> args{"--device", c.device};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = krx(args);
    const std::string name = std::string(c.device).substr(4, 1);
    EXPECT_EQ(r.status, 0) << c.device << r.err;
    EXPECT_EQ(without_times(r.out), std::string("mode: no answer\nbootstrap: ") + c.entry + "\n" +
                                        "ping: answered\n" + (c.dsp ? "dsp: image vp0 loaded, DSP started\n" : "") +
                                        "mode: service mode\n")
        << c.device;
    const phonesim::PhoneState& s = phone(name).state();
    EXPECT_EQ(s.boot.starts, std::vector<phonesim::StartBytes>{c.start}) << c.device;
    EXPECT_EQ(s.power.mode_word, phonesim::kServiceModeWord);
    EXPECT_EQ(s.dsp.image, c.dsp ? Bytes(DSP_VP0_Prog, DSP_VP0_Prog + DSP_VP0_Len) : Bytes{})
        << c.device;
  }
}

TEST_F(CliTest, BootLeavesAPhoneInServiceModeRunningAndFailsWhereTheLoaderIsDeaf) {
  // The default phone already runs in service mode, so no start trigger may reach it.
  ToolRun r = krx({"boot"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(without_times(r.out), "mode: service mode\nnothing to boot: the phone is in service mode\n");
  EXPECT_EQ(state().boot.triggers_heard, 0);

  // The phone is switched off and made deaf to the trigger before the tool opens the same name, so
  // that both the mode query and the bootstrap go unanswered.
  phone("deaf3").set_power(Power::off);
  phone("deaf3").state().boot.trigger_answer = phonesim::TriggerAnswer::none;
  r = krx({"--device", "sim:deaf3", "boot"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(without_times(r.out), "mode: no answer\nbootstrap: WInitServiceMode failed\n");
  EXPECT_EQ(r.err,
            "krx: the phone did not start in service mode\n"
            "krx: last error 0x000E0012 in WInitServiceMode: Could not start communication with Mobile\n");
}

// A phone that starts but whose DSP load fails: the start is told as done, the DSP load
// as what failed, with the library's own code of it.
TEST_F(CliTest, BootWithDspTellsTheStartAndTheDspLoadApart) {
  phone("nodsp").set_power(Power::off);
  phone("nodsp").state().dsp.alloc_returns_zero = true;
  const ToolRun r = krx({"--device", "sim:nodsp", "boot", "--dsp"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(without_times(r.out),
            "mode: no answer\nbootstrap: phone started by WInitServiceMode\nping: answered\n"
            "dsp: image vp0 not loaded (2 attempts)\n");
  EXPECT_EQ(r.err,
            "krx: the DSP did not start on image vp0\n"
            "krx: last error 0x000F0010 in WBootDSP: Could not allocate memory in Mobile\n");
  EXPECT_EQ(phone("nodsp").mode_word(), phonesim::kServiceModeWord);
  EXPECT_EQ(phone("nodsp").state().dsp.alloc_sizes.size(), 2u);
}

TEST_F(CliTest, IdentShowsIdentificationInformationAndData) {
  state().ident.info[5] = 0x42;
  state().ident.data[1] = {1, 2, 3};
  ToolRun r = krx({"ident", "--info", "5", "--data", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "identification: 0x001E (30)\ninfo 0x05: 0x42\ndata 0x01: 01 02 03\n");
  // Selector 6 has no entry. The identification was printed before the failure and stays in the
  // output; only the status and stderr tell of the failure.
  r = krx({"ident", "--info", "6"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "identification: 0x001E (30)\n");
  EXPECT_EQ(r.err,
            "krx: no information byte for selector 0x06\n"
            "krx: last error 0x0040004C in WGetHardwareInfo: Unsupported HW info\n");
}

TEST_F(CliTest, DisplayContrastAppliesStoresAndReadsBack) {
  // --store writes the value to both bytes of the block; the same command without a value then
  // reads it back as a single one.
  ToolRun r = krx({"display", "contrast", "0x2C", "--store"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "contrast 0x2C applied\ncontrast 0x2C stored in EEFULL block 5007\n");
  EXPECT_EQ(state().display.contrast, 0x2C);
  EXPECT_EQ(state().ee.eefull().blocks.at(5007).data, (Bytes{0x2C, 0x2C}));
  EXPECT_EQ(krx({"display", "contrast"}).out, "stored contrast: 0x2C\n");
  EXPECT_EQ(krx({"display", "type"}).out, "display type: 0x01\n");
  EXPECT_EQ(krx({"display", "pattern", "3"}).out, "pattern 3 shown\n");
  EXPECT_EQ(krx({"display", "pattern", "9"}).status, 1);  // the phone does not echo it
}

TEST_F(CliTest, IqValuesReadBackInEachLayout) {
  state().ee.eelite().blocks[65].data.assign(48, 0);
  struct Case {
    const char* layout;
    std::vector<std::string> values;
    const char* shown;
  };
  const Case cases[] = {
      {"generic", {"1", "2", "3", "0xFFFF", "5", "255"},
       "words: 0x0001 0x0002 0x0003 0xFFFF\nbytes: 0x05 0xFF\n"},
      {"v82", {"9", "8", "7", "6", "5", "4"}, "words: 0x0009 0x0008 0x0007 0x0006\nbytes: 0x05 0x04\n"},
      {"q27", {"1", "2", "3", "4", "5", "6", "7", "8"},
       "words: 0x0001 0x0002 0x0003 0x0004 0x0005 0x0006\nbytes: 0x07 0x08\n"},
      {"t61n", {"0x1234", "2", "3", "4"}, "words: 0x1234 0x0002\nbytes: 0x03 0x04\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"iq", "write", "--layout", c.layout};
    args.insert(args.end(), c.values.begin(), c.values.end());
    ToolRun r = krx(args);
    EXPECT_EQ(r.status, 0) << c.layout << r.err;
    r = krx({"iq", "read", "--layout", c.layout});
    EXPECT_EQ(r.status, 0) << c.layout << r.err;
    EXPECT_EQ(r.out, c.shown) << c.layout;
  }
  state().ee.eelite().blocks.erase(65);
  const ToolRun r = krx({"iq", "read"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "krx: no EELITE block 65, which holds the IQ values\n"
            "krx: last EE error 2: Data-Block doesnt exist\n");
}

// Block 65 too small for a layout's records: the size says so, before anything of the
// library's part access (which refuses such a range without an EE error of its own).
TEST_F(CliTest, IqValuesOfABlockTooSmallSayItsSize) {
  state().ee.eelite().blocks[65].data.assign(20, 0);
  ToolRun r = krx({"iq", "read"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "krx: EELITE block 65 holds 20 bytes; the IQ values of layout generic need 48\n");
  r = krx({"iq", "write", "1", "2", "3", "4", "5", "6"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "krx: EELITE block 65 holds 20 bytes; the IQ values of layout generic need 48\n");
  EXPECT_EQ(state().ee.eelite().blocks.at(65).data, Bytes(20, 0));
  EXPECT_EQ(krx({"iq", "read", "--layout", "q27"}).status, 0) << "18 bytes are enough for q27";
}

TEST_F(CliTest, DspLoadVersionAndCommand) {
  ToolRun r = krx({"dsp", "load", "funktest"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The text after the comma is not fixed by the test, so the output is cut there and the bracket
  // put back; the byte count stays checked.
  EXPECT_EQ(without_times(r.out.substr(0, r.out.find(',') + 1) + ")"),
            "DSP started on image funktest (1904 bytes,)");
  EXPECT_EQ(state().dsp.image, Bytes(DSP_Funktest_Prog, DSP_Funktest_Prog + DSP_Funktest_Len));
  EXPECT_EQ(krx({"dsp", "version"}).out, "DSP firmware version: 0x0105\n");
  r = krx({"dsp", "command", "0x2C", "1"});
  EXPECT_EQ(r.out, "DSP command 0x002C acknowledged\n");
  EXPECT_EQ(state().dsp.commands.back(), (std::vector<std::uint16_t>{0x2C, 1}));
}

TEST_F(CliTest, OffAndKillSwitchThePhoneOff) {
  EXPECT_EQ(krx({"off"}).out, "switched off\n");
  EXPECT_EQ(phone().power(), Power::off);
  // Uses a second phone, as the default one is off by now. The phone does not acknowledge a kill,
  // so the tool claims only that it sent the request, and the test looks at the phone's power
  // itself.
  EXPECT_EQ(krx({"--device", "sim:k", "kill"}).out,
            "kill request sent (the phone does not acknowledge it)\n");
  EXPECT_EQ(phone("k").power(), Power::off);
}

// A write command never claims what the phone did not acknowledge: its request goes
// unanswered, and the tool fails without its success line.
TEST_F(CliTest, WritesThePhoneDoesNotAcknowledgeFail) {
  struct Case {
    std::vector<std::string> args;
    std::uint8_t service, opcode;  // the request left unanswered
    const char* success;           // the line that must not appear
  };
  // The two contrast cases leave different requests unanswered: without --store the display's,
  // with it the EEFULL write. In the second "applied" may therefore still be printed, and only
  // "stored" is forbidden.
  const Case cases[] = {
      {{"poke", "0x10", "1", "2"}, 0x02, 0x01, "wrote"},
      {{"ee", "write", "full", "5007", "0", "1"}, 0x14, 0x1A, "wrote"},
      {{"ee", "write", "lite", "65", "0", "1"}, 0x14, 0x03, "wrote"},
      {{"ee", "create", "lite", "9", "4"}, 0x14, 0x01, "made"},
      {{"display", "contrast", "7"}, 0x05, 0x10, "applied"},
      {{"display", "contrast", "7", "--store"}, 0x14, 0x1A, "stored"},
      {{"iq", "write", "1", "2", "3", "4", "5", "6"}, 0x14, 0x03, "written"},
      {{"dsp", "command", "11", "1"}, 0x05, 0x30, "acknowledged"},
      {{"dsp", "load", "vp0"}, 0x05, 0x13, "started"},
      {{"off"}, 0x0E, 0x04, "switched off"},
  };
  for (const Case& c : cases) {
    // The bench is reset per case so that a request ignored in the case before is answered again.
    // Block 65 is filled after the reset, for the EELITE write and the iq case.
    phonesim::reset_bench();
    state().ee.eelite().blocks[65].data.assign(48, 0);
    state().unanswered.ignore(c.service, c.opcode, -1);
    const ToolRun r = krx(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.out.find(c.success), std::string::npos) << r.out;
    EXPECT_NE(r.err, "") << c.args[0];
  }
}

}  // namespace
}  // namespace krx::test

namespace krx::test {
namespace {

// krx frame: a raw request of any service and its answer, byte for byte; the
// request's bytes are what the phone received.
TEST_F(CliTest, FrameSendsARawRequestAndShowsItsAnswer) {
  ToolRun r = krx({"frame", "2", "0x14"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "sent 02: 14\nanswer 02: 14 AA (2.562 ms)\n");
  r = krx({"--json", "frame", "5", "0x3F"});
  EXPECT_EQ(r.out,
            R"({"command":"frame","ok":true,"port":1,"device":"sim:","request":{"service":5,"data":"3f"},)"
            R"("answer":{"service":5,"data":"3f0700"},"ms":2.736})"
            "\n");
  const std::size_t before = requests(0x02, 0x01).size();
  r = krx({"frame", "2", "1", "--hex", "00100000aabb", "--no-answer"});
  EXPECT_EQ(r.out, "sent 02: 01 00 10 00 00 AA BB\n");
  ASSERT_EQ(requests(0x02, 0x01).size(), before + 1);
  EXPECT_EQ(requests(0x02, 0x01).back().data, (std::vector<std::uint8_t>{1, 0, 0x10, 0, 0, 0xAA, 0xBB}));

  r = krx({"--timeout", "50", "frame", "5", "0x99"});  // a request the phone does not answer
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "krx: no answer to 05: 99\nkrx: last error 0x00030008 in WComRead: No KRX header received\n");
  std::vector<std::string> too_long{"frame", "2", "1"};
  for (int i = 0; i < 33; ++i) too_long.push_back("0");
  r = krx(too_long);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "krx: BYTE: a Frame carries at most 33 data bytes, the opcode with them");
}

// The mode switches both ways: on through the loader, into service mode by boot, and
// out of it again to normal mode.
TEST_F(CliTest, PhoneSwitchesOnAndOutOfServiceModeAgain) {
  phone().set_power(phonesim::Power::off);
  ToolRun r = krx({"on"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "switched on by WMobileOn\n");
  EXPECT_EQ(phone().power(), phonesim::Power::firmware);
  EXPECT_EQ(phone().mode_word(), phonesim::kNormalModeWord);

  ASSERT_EQ(krx({"boot"}).status, 0);
  EXPECT_EQ(phone().mode_word(), phonesim::kServiceModeWord);
  r = krx({"--json", "switch", "normal"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(phone().mode_word(), phonesim::kNormalModeWord);
  EXPECT_NE(r.out.find(R"("switched":"normal","mode":"normal")"), std::string::npos) << r.out;
  r = krx({"switch", "normal"});  // service commands need service mode
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace krx::test
