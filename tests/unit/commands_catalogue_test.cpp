// The request builders: the exact Frame each one puts on the line.
#include <functional>
#include <vector>

#include "krx/krx.h"
#include "link/error_code.h"
#include "tests/support/sim_fixture.h"

namespace krx::test {
namespace {

using Bytes = std::vector<uint8_t>;

// One call paired with the bytes it must send. In `line` the first byte is the service, the second
// the data length and the third the XOR of those two; the opcode follows at index 3. WReadMemory,
// for example, starts 02 07 05, as 0x02 ^ 0x07 is 0x05.
struct BuilderCase {
  const char* what;
  std::function<int(PortHandle)> send;
  Bytes line;  // header and data
  bool echoed = false;  // only a builder: the phone answers with the opcode alone
};

// Each value equals its index, so a wrong offset shows in the bytes sent: kBlock + 7 must give 7,
// 8, 9.
const uint8_t kBlock[30] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                            15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};

Bytes block_write_of_30() {
  // The length 32 is one opcode byte, four address bytes and two count bytes plus 25 bytes of
  // content. Address and count go low byte first, so 0x12345678 becomes 78 56 34 12. The count in
  // the Frame is the 25 that are sent, not the 30 asked for.
  Bytes b = {0x02, 32, 0x02 ^ 32, 0x01, 0x78, 0x56, 0x34, 0x12, 25, 0};
  for (int i = 0; i < 25; ++i) b.push_back(kBlock[i]);
  return b;
}

const std::vector<BuilderCase>& builder_cases() {
  // Built once at the first call, so the returned reference stays valid for all the tests. Several
  // rows pass a value wider than its field and expect the low part: 0x1EE goes out as EE, 0x51234
  // as 34 12. A read count is cut to 16 bits before it is held to 31, so 0x10005 is sent as 5
  // while 40 is sent as 31. In the key request 3 and 5 share a byte, 0x03 | 0x20 = 0x23; a key of
  // 0x41 spills into the upper bits.
  static const std::vector<BuilderCase> cases = {
      {"WPing", [](PortHandle h) { return WPing(h); }, {0x02, 0x01, 0x03, 0x14}},
      {"WReadMemory", [](PortHandle h) { return WReadMemory(h, 0x12345678, 10); },
       {0x02, 7, 5, 0x02, 0x78, 0x56, 0x34, 0x12, 10, 0}},
      {"WReadMemory count 40 sent as 31",
       [](PortHandle h) { return WReadMemory(h, 0x00010203, 40); },
       {0x02, 7, 5, 0x02, 0x03, 0x02, 0x01, 0x00, 0x1F, 0x00}},
      {"WReadMemory count 0", [](PortHandle h) { return WReadMemory(h, 4, 0); },
       {0x02, 7, 5, 0x02, 4, 0, 0, 0, 0, 0}},
      {"WReadMemory count 0x10005 compared in 16 bits",
       [](PortHandle h) { return WReadMemory(h, 0, 0x10005); },
       {0x02, 7, 5, 0x02, 0, 0, 0, 0, 5, 0}},
      {"WAWriteMemoryByte", [](PortHandle h) { return WAWriteMemoryByte(h, 0xA0B0C0D0, 0x1EE); },
       {0x02, 6, 4, 0x30, 0xD0, 0xC0, 0xB0, 0xA0, 0xEE}},
      {"WAWriteMemoryWord", [](PortHandle h) { return WAWriteMemoryWord(h, 0x100, 0x51234); },
       {0x02, 7, 5, 0x31, 0x00, 0x01, 0, 0, 0x34, 0x12}},
      {"WAWriteMemoryBlock 3 bytes",
       [](PortHandle h) { return WAWriteMemoryBlock(h, 0x20, 3, kBlock + 7); },
       {0x02, 10, 8, 0x01, 0x20, 0, 0, 0, 3, 0, 7, 8, 9}},
      {"WAWriteMemoryBlock 30 bytes sent as 25",
       [](PortHandle h) { return WAWriteMemoryBlock(h, 0x12345678, 30, kBlock); },
       block_write_of_30()},
      {"WAWriteMemoryBlock 0 bytes",
       [](PortHandle h) { return WAWriteMemoryBlock(h, 0x20, 0, nullptr); },
       {0x02, 7, 5, 0x01, 0x20, 0, 0, 0, 0, 0}},
      {"WGetDispBuffAdr", [](PortHandle h) { return WGetDispBuffAdr(h); }, {5, 1, 4, 0x07}},
      {"WDispUpdate", [](PortHandle h) { return WDispUpdate(h, 0, 10, 101, 5); },
       {5, 9, 12, 0x08, 0x00, 0x00, 0x0A, 0x00, 0x65, 0x00, 0x05, 0x00}},
      {"WGetL1Trace", [](PortHandle h) { return WGetL1Trace(h); }, {5, 1, 4, 0x09}, true},
      {"WDisplayState", [](PortHandle h) { return WDisplayState(h, 0x103); },
       {5, 2, 7, 0x09, 0x03}, true},
      {"WRedirectDisp", [](PortHandle h) { return WRedirectDisp(h); }, {5, 1, 4, 0x0D}},
      {"WRestoreDisp", [](PortHandle h) { return WRestoreDisp(h); }, {5, 1, 4, 0x0E}},
      {"WSetContrast 0x1A5", [](PortHandle h) { return WSetContrast(h, 0x1A5); },
       {5, 2, 7, 0x10, 0xA5}},
      {"WToneOn", [](PortHandle h) { return WToneOn(h, 0x0102, 0x30405, 0x66); },
       {5, 6, 3, 0x11, 0x02, 0x01, 0x05, 0x04, 0x66}, true},
      {"WToneOff", [](PortHandle h) { return WToneOff(h); }, {5, 1, 4, 0x12}, true},
      {"WDispType", [](PortHandle h) { return WDispType(h); }, {5, 1, 4, 0x14}},
      {"WSendKillMobile", [](PortHandle h) { return WSendKillMobile(h); }, {5, 1, 4, 0x15}},
      {"WReadSensors", [](PortHandle h) { return WReadSensors(h); }, {5, 1, 4, 0x16}, true},
      {"WSetEnvTemp", [](PortHandle h) { return WSetEnvTemp(h, -2); },
       {5, 3, 6, 0x17, 0xFE, 0xFF}, true},
      {"WGetDispColorAdr", [](PortHandle h) { return WGetDispColorAdr(h); }, {5, 1, 4, 0x1C}, true},
      {"WGetPseudoRegAddress", [](PortHandle h) { return WGetPseudoRegAddress(h); },
       {5, 1, 4, 0x20}, true},
      {"WGetHardwareIdent", [](PortHandle h) { return WGetHardwareIdent(h); }, {5, 1, 4, 0x21}},
      {"WGetHardwareInf", [](PortHandle h) { return WGetHardwareInf(h, 300); },
       {5, 2, 7, 0x24, 0x2C}},
      {"WGetHardwareDat", [](PortHandle h) { return WGetHardwareDat(h, 7); },
       {5, 2, 7, 0x25, 0x07}},
      {"WGetMobileMode", [](PortHandle h) { return WGetMobileMode(h); }, {5, 1, 4, 0x3F}},
      {"WSwitchOffDisp", [](PortHandle h) { return WSwitchOffDisp(h); }, {5, 1, 4, 0x40}},
      {"WToneOV", [](PortHandle h) { return WToneOV(h, 0xABCD, 0x1EF); },
       {5, 4, 1, 0x41, 0xCD, 0xAB, 0xEF}, true},
      {"WSendTestVibra", [](PortHandle h) { return WSendTestVibra(h, 1); }, {5, 2, 7, 0x4B, 1},
       true},
      {"WClickVorlanKey 5/3/9", [](PortHandle h) { return WClickVorlanKey(h, 5, 3, 9); },
       {5, 3, 6, 0x52, 0x23, 0x09}, true},
      {"WClickVorlanKey key above 31 overlays the mode",
       [](PortHandle h) { return WClickVorlanKey(h, 0, 0x41, 0); }, {5, 3, 6, 0x52, 0x41, 0}},
      {"WSendCpuSpeedCommand", [](PortHandle h) { return WSendCpuSpeedCommand(h, 2); },
       {5, 2, 7, 0x62, 2}, true},
      {"WEnablePciSapi", [](PortHandle h) { return WEnablePciSapi(h); }, {5, 1, 4, 0x63}, true},
      {"WDisablePciSapi", [](PortHandle h) { return WDisablePciSapi(h); }, {5, 1, 4, 0x64}, true},
      {"WGenerateDispPattern", [](PortHandle h) { return WGenerateDispPattern(h, 0x55); },
       {5, 2, 7, 0x78, 0x55}},
      {"WSwitchMobileOff", [](PortHandle h) { return WSwitchMobileOff(h); },
       {0x0E, 0x01, 0x0F, 0x04}},
      {"WGetPciInf", [](PortHandle h) { return WGetPciInf(h, 3); }, {0x0E, 2, 0x0C, 0x10, 3}, true},
  };
  return cases;
}

using CatalogueTest = SimTest;

// Checks the return value, the raw bytes and the last error of each builder on a port opened for
// it alone.
TEST_F(CatalogueTest, EveryBuilderPutsItsFrameOnTheLine) {
  for (const BuilderCase& c : builder_cases()) {
    // With a fresh bench in each round phone_received() holds this builder's bytes and no earlier
    // ones, so it can be compared with the whole line.
    phonesim::reset_bench();
    const PortHandle h = WComOpen(0, 57600);
    ASSERT_NE(h, KRX_INVALID_HANDLE);
    // A value other than 0 shows up any write to the last error, even one that merely clears it.
    link::dwError = 0x00AB00CD;
    EXPECT_EQ(c.send(h), 1) << c.what;
    EXPECT_EQ(phone_received(), c.line) << c.what;
    EXPECT_EQ(WComGetLastError(), 0x00AB00CDu) << c.what << ": success leaves the last error";
    // Closed within the round, because the next one opens COM1 again.
    ASSERT_EQ(WComClose(h), 1);
  }
}

// The requests no library function receives: a caller sees their echo with WComReceive.
TEST_F(CatalogueTest, TheBuilderOnlyRequestsAreEchoed) {
  const PortHandle h = WComOpen(0, 57600);
  // All cases share one open port here, so each echo has to be received before the next request
  // goes out; one left unread would be the first thing the next WComReceive meets.
  for (const BuilderCase& c : builder_cases()) {
    if (!c.echoed) continue;
    ASSERT_EQ(c.send(h), 1) << c.what;
    uint8_t service = 0, length = 0;
    uint8_t data[KRX_MAX_RX_DATA] = {};
    // The expected service and opcode are taken from the request itself, at index 0 and 3 of the
    // line.
    ASSERT_EQ(WComReceive(h, c.line[0], c.line[3], &service, &length, data), 1) << c.what;
    EXPECT_EQ(service, c.line[0]) << c.what;
    // The echo is the opcode without the arguments: WToneOn sends six data bytes, 11 02 01 05 04
    // 66, and gets back 11 alone.
    EXPECT_EQ(length, 1) << c.what;
    EXPECT_EQ(data[0], c.line[3]) << c.what;
    // The phone's record keeps the request's data in full, without the three header bytes; back()
    // is the request just sent.
    EXPECT_EQ(phone().received_frames().back().data, Bytes(c.line.begin() + 3, c.line.end()))
        << c.what << ": in the phone's record";
  }
}

// No builder looks the handle up: a closed one fails in the write.
TEST_F(CatalogueTest, EveryBuilderFailsOnAClosedHandle) {
  const PortHandle h = WComOpen(0, 57600);
  // From here h holds the value of a port that is no longer open, and each builder is called with
  // it.
  ASSERT_EQ(WComClose(h), 1);
  for (const BuilderCase& c : builder_cases()) {
    // Cleared in each round, so the code checked below must come from this call and not from the
    // one before.
    link::dwError = 0;
    EXPECT_EQ(c.send(h), 0) << c.what;
    EXPECT_EQ(WComGetLastError(), 0x00020006u) << c.what;
  }
  // Checked once after the loop, as the record would hold a byte from any of the calls.
  EXPECT_TRUE(phone_received().empty());
}

}  // namespace
}  // namespace krx::test
