// Every pointer parameter of the C interface, given as a null pointer while the others
// are valid: the call fails with its failure result at once, sends nothing, reads
// nothing of the input, waits for nothing and changes neither the port's timeout nor
// the last error (a few calls that always named a failed write or open keep naming it).
// Where krx.h gives NULL a meaning (a name removed, no owner window), the row says
// what. A check against krx.h keeps the table complete.
#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "eestore/ee_channel.h"
#include "krx/krx.h"
#include "link/error_code.h"
#include "tests/support/sim_fixture.h"

namespace krx::test {
namespace {

// Neither zero nor one of the error codes that rows of the table expect, so a call that clears the
// last error is noticed as well as one that sets it.
constexpr std::uint32_t kUntouched = 0x00AB00CD;  // the last error before each call
// Non-zero for the same reason. NullCase has no field for a different EE error, so a row cannot
// ask for any other value after its call.
constexpr std::int32_t kUntouchedEe = 6;          // the last EE error before each call

// Valid storage for every pointer but the one at position `null_at`.
class Args {
 public:
  // Positions count all parameters of the C function from 0, the port handle included. For a
  // function that takes the handle first, the first pointer after it therefore has position 1.
  explicit Args(int null_at) : null_at_(null_at) {}
  // Gives the pointer for parameter `at`: null if that is the position under test, otherwise the
  // start of the storage. The number passed here must be the parameter's real position, because a
  // number that matches no entry of the row's list would leave that parameter valid in each pass.
  template <typename T>
  T* p(int at) {
    // The non-null pointers of one call all have the same address. That is enough here because a
    // refused call is expected to stop before it uses them, but a row whose call goes on to write
    // several outputs would see them overlap.
    return at == null_at_ ? nullptr : reinterpret_cast<T*>(storage_.data());
  }

 private:
  int null_at_;
  // The alignment makes the casts to 16-bit and 32-bit pointers valid, and the size leaves ample
  // room for the 64-byte texts that some rows announce. The braces zero the bytes, so no call can
  // pick up indeterminate memory.
  alignas(8) std::array<std::uint8_t, 4096> storage_{};
};

// One row of the table. It is an aggregate whose last two fields have defaults, so a row that
// stops after the lambda expects result 0 and an unchanged last error. The WComPrintLastError row
// adds only a result, 7; the WComWrite row has to spell out the result 0 in order to reach the
// error field with 0x00020006.
struct NullCase {
  const char* function;
  std::vector<int> pointers;  // positions of the pointer parameters, from 0
  // The common return type long long takes the differing integer results of the interface.
  // Functions without a result are wrapped in a lambda that returns 0, which then matches the
  // default. The handle is a parameter and not a capture because the table outlives a single test
  // and its port.
  std::function<long long(PortHandle, Args&)> call;
  long long result = 0;
  // Given only for calls that report the null pointer as a failed write or open.
  std::uint32_t error = kUntouched;  // the last error afterwards
};

int box_result(void*, const char*, const char*) { return 7; }

const std::vector<NullCase>& cases() {
  using A = Args;
  static const std::vector<NullCase> table = {
      // ---- Port table, error texts, raw bytes, trace, Frames
      {"WGetComConfiguration", {1}, [](PortHandle h, A& a) { return WGetComConfiguration(h, a.p<uint32_t>(1)); }},
      {"WComGetTimeOut", {1}, [](PortHandle h, A& a) { return WComGetTimeOut(h, a.p<uint32_t>(1)); }},
      // NULL is the documented "no name": the configured name is removed.
      {"WComSetDeviceName", {1}, [](PortHandle, A& a) { WComSetDeviceName(5, a.p<const char>(1)); return 0; }},
      {"WComGetDeviceName", {1}, [](PortHandle, A& a) { return WComGetDeviceName(0, a.p<char>(1), 64); }},
      // NULL is the documented "that text is not wanted"; after an open that succeeded
      // there is no reason to give either way.
      {"WComGetOpenFailure", {0, 2}, [](PortHandle, A& a) { return WComGetOpenFailure(a.p<char>(0), 64, a.p<char>(2), 64); }},
      // NULL is the documented "that text is not wanted": the result still tells.
      {"WComGetLineFailure", {1}, [](PortHandle h, A& a) { return WComGetLineFailure(h, a.p<char>(1), 64); }},
      // NULL is the documented "only the count" with no room; with room it is refused.
      {"WComListDevices", {0}, [](PortHandle, A& a) { return WComListDevices(a.p<KrxSerialDevice>(0), 2, 1); }, -1},
      // No file name, no device: 0 either way; a NULL reason is the documented "no text".
      {"WComLoadDeviceNames", {0, 1}, [](PortHandle, A& a) { return WComLoadDeviceNames(a.p<const char>(0), a.p<char>(1), 64); }},
      {"WComTryDevice", {0, 5}, [](PortHandle, A& a) { return WComTryDevice(a.p<const char>(0), 57600, 8, 0, 1, a.p<char>(5), 64); }},
      {"WComTryDeviceWithin", {0, 6}, [](PortHandle, A& a) { return WComTryDeviceWithin(a.p<const char>(0), 57600, 8, 0, 1, 100, a.p<char>(6), 64); }},
      {"WComGetErrorString", {1}, [](PortHandle, A& a) { WComGetErrorString(0x00030031, a.p<char>(1)); return 0; }},
      {"WComGetErrorFunction", {1}, [](PortHandle, A& a) { WComGetErrorFunction(0x00030031, a.p<char>(1)); return 0; }},
      // The owner window may be null: the box is shown all the same.
      {"WComPrintLastError", {0}, [](PortHandle, A& a) { return WComPrintLastError(a.p<void>(0)); }, 7},
      {"WComGet", {1}, [](PortHandle h, A& a) { return WComGet(h, a.p<uint8_t>(1)); }},
      {"WComGetWithTimeOut", {1}, [](PortHandle h, A& a) { return WComGetWithTimeOut(h, a.p<uint8_t>(1), 45); }},
      {"WComSendString", {2}, [](PortHandle h, A& a) { return WComSendString(h, 5, a.p<const uint8_t>(2)); }, 0, 0x00020006},
      {"WComGetString", {2}, [](PortHandle h, A& a) { return WComGetString(h, 10, a.p<char>(2)); }},
      {"WComStartDebugging", {1}, [](PortHandle h, A& a) { return WComStartDebugging(h, a.p<const char>(1)); }, 0, 0x00010001},
      {"WComWrite", {3}, [](PortHandle h, A& a) { return WComWrite(h, 0x02, 1, a.p<const uint8_t>(3)); }, 0, 0x00020006},
      {"WComRead", {1, 2, 3}, [](PortHandle h, A& a) { return WComRead(h, a.p<uint8_t>(1), a.p<uint8_t>(2), a.p<uint8_t>(3)); }},
      {"WComReceive", {3, 4, 5}, [](PortHandle h, A& a) { return WComReceive(h, 0, 0, a.p<uint8_t>(3), a.p<uint8_t>(4), a.p<uint8_t>(5)); }},
      {"WGetWord", {0}, [](PortHandle, A& a) { return WGetWord(a.p<const uint8_t>(0)); }},
      {"WGetLong", {0}, [](PortHandle, A& a) { return WGetLong(a.p<const uint8_t>(0)); }},
      // ---- Requests, memory, identification
      {"WAWriteMemoryBlock", {3}, [](PortHandle h, A& a) { return WAWriteMemoryBlock(h, 0x20, 4, a.p<const uint8_t>(3)); }},
      {"WPeekByte", {2}, [](PortHandle h, A& a) { return WPeekByte(h, 0x20, a.p<uint8_t>(2)); }},
      {"WPeekWord", {2}, [](PortHandle h, A& a) { return WPeekWord(h, 0x20, a.p<uint16_t>(2)); }},
      {"WPeekMemory", {3}, [](PortHandle h, A& a) { return WPeekMemory(h, 0x20, 0x60, a.p<uint8_t>(3)); }},
      {"WPokeMemory", {3}, [](PortHandle h, A& a) { return WPokeMemory(h, 0x20, 0x60, a.p<const uint8_t>(3)); }},
      {"WGetHardwareIdentification", {1}, [](PortHandle h, A& a) { return WGetHardwareIdentification(h, a.p<uint32_t>(1)); }},
      {"WGetHardwareInfo", {2}, [](PortHandle h, A& a) { return WGetHardwareInfo(h, 5, a.p<uint8_t>(2)); }},
      {"WGetHardwareData", {2, 3}, [](PortHandle h, A& a) { return WGetHardwareData(h, 5, a.p<uint8_t>(2), a.p<uint8_t>(3)); }},
      // ---- Service mode, bootstrap loader, DSP
      {"WSendBootBlock", {2}, [](PortHandle h, A& a) { return WSendBootBlock(h, 104, a.p<const uint8_t>(2)); }},
      {"WTestServiceMode", {1}, [](PortHandle h, A& a) { return WTestServiceMode(h, a.p<uint32_t>(1)); }},
      {"WTestKRXSecurityMode", {1}, [](PortHandle h, A& a) { return WTestKRXSecurityMode(h, a.p<uint32_t>(1)); }},
      {"WSendCommandDSP", {2}, [](PortHandle h, A& a) { return WSendCommandDSP(h, 2, a.p<const uint16_t>(2)); }},
      {"WBootDSP", {2}, [](PortHandle h, A& a) { return WBootDSP(h, 100, a.p<const uint8_t>(2)); }},
      {"WGbsAllocMem", {2}, [](PortHandle h, A& a) { return WGbsAllocMem(h, 100, a.p<uint32_t>(2)); }},
      {"WCommandDSP", {2}, [](PortHandle h, A& a) { return WCommandDSP(h, 2, a.p<const uint16_t>(2)); }},
      {"WReadDSPFirmwareVersion", {1}, [](PortHandle h, A& a) { return WReadDSPFirmwareVersion(h, a.p<uint16_t>(1)); }},
      // ---- EEPROM stores
      {"MWriteEeliteBlock", {4}, [](PortHandle h, A& a) { return MWriteEeliteBlock(h, 65, 10, 1, a.p<const uint8_t>(4)); }},
      {"MWriteEefullBlock", {4}, [](PortHandle h, A& a) { return MWriteEefullBlock(h, 65, 10, 1, a.p<const uint8_t>(4)); }},
      {"MReadEeliteBlock", {2, 3, 4}, [](PortHandle h, A& a) { return MReadEeliteBlock(h, 65, a.p<uint16_t>(2), a.p<uint8_t>(3), a.p<uint8_t>(4)); }},
      {"MReadEefullBlock", {2, 3, 4}, [](PortHandle h, A& a) { return MReadEefullBlock(h, 65, a.p<uint16_t>(2), a.p<uint8_t>(3), a.p<uint8_t>(4)); }},
      {"MReadEeliteBlockBounded", {2, 3, 4}, [](PortHandle h, A& a) { return MReadEeliteBlockBounded(h, 65, a.p<uint16_t>(2), a.p<uint8_t>(3), a.p<uint8_t>(4), 100); }},
      {"MReadEefullBlockBounded", {2, 3, 4}, [](PortHandle h, A& a) { return MReadEefullBlockBounded(h, 65, a.p<uint16_t>(2), a.p<uint8_t>(3), a.p<uint8_t>(4), 100); }},
      {"MGiveEeliteMaxBlockId", {1}, [](PortHandle h, A& a) { return MGiveEeliteMaxBlockId(h, a.p<uint16_t>(1)); }},
      {"MGiveEefullMaxBlockId", {1}, [](PortHandle h, A& a) { return MGiveEefullMaxBlockId(h, a.p<uint16_t>(1)); }},
      {"MGiveEeliteBlockVersionAndSize", {2, 3}, [](PortHandle h, A& a) { return MGiveEeliteBlockVersionAndSize(h, 65, a.p<uint16_t>(2), a.p<uint8_t>(3)); }},
      {"MGiveEefullBlockVersionAndSize", {2, 3}, [](PortHandle h, A& a) { return MGiveEefullBlockVersionAndSize(h, 65, a.p<uint16_t>(2), a.p<uint8_t>(3)); }},
      {"MReadEelite", {4}, [](PortHandle h, A& a) { return MReadEelite(h, 65, 0, 8, a.p<uint8_t>(4)); }},
      {"MReadEefull", {4}, [](PortHandle h, A& a) { return MReadEefull(h, 65, 0, 8, a.p<uint8_t>(4)); }},
      {"MWriteEelite", {4}, [](PortHandle h, A& a) { return MWriteEelite(h, 65, 0, 8, a.p<const uint8_t>(4)); }},
      {"MWriteEefullOld", {4}, [](PortHandle h, A& a) { return MWriteEefullOld(h, 65, 0, 8, a.p<const uint8_t>(4)); }},
      {"MWriteEefull", {4}, [](PortHandle h, A& a) { return MWriteEefull(h, 5007, 0, 2, a.p<const uint8_t>(4)); }},
      {"MGiveSpaceInfoEelite", {1, 2, 3}, [](PortHandle h, A& a) { return MGiveSpaceInfoEelite(h, a.p<uint32_t>(1), a.p<uint32_t>(2), a.p<uint32_t>(3)); }},
      {"MGiveSpaceInfoEefull", {1, 2, 3}, [](PortHandle h, A& a) { return MGiveSpaceInfoEefull(h, a.p<uint32_t>(1), a.p<uint32_t>(2), a.p<uint32_t>(3)); }},
      {"MGiveSpaceInfo4Eelite", {1, 2}, [](PortHandle h, A& a) { return MGiveSpaceInfo4Eelite(h, a.p<uint32_t>(1), a.p<uint32_t>(2)); }},
      {"MGiveIncompleteBlock", {0, 1, 2, 3, 4}, [](PortHandle, A& a) { return MGiveIncompleteBlock(a.p<int>(0), a.p<uint16_t>(1), a.p<uint8_t>(2), a.p<uint16_t>(3), a.p<uint8_t>(4), 256, 0); }},
      {"WWriteEeliteBlock", {4}, [](PortHandle h, A& a) { return WWriteEeliteBlock(h, 65, 10, 1, a.p<const uint8_t>(4)); }},
      {"WWriteEefullBlock", {4}, [](PortHandle h, A& a) { return WWriteEefullBlock(h, 65, 10, 1, a.p<const uint8_t>(4)); }},
      {"WReadEeliteBlock", {2, 3, 4}, [](PortHandle h, A& a) { return WReadEeliteBlock(h, 65, a.p<uint16_t>(2), a.p<uint8_t>(3), a.p<uint8_t>(4)); }},
      {"WReadEefullBlock", {2, 3, 4}, [](PortHandle h, A& a) { return WReadEefullBlock(h, 65, a.p<uint16_t>(2), a.p<uint8_t>(3), a.p<uint8_t>(4)); }},
      {"WReadEeliteBlockBounded", {2, 3, 4}, [](PortHandle h, A& a) { return WReadEeliteBlockBounded(h, 65, a.p<uint16_t>(2), a.p<uint8_t>(3), a.p<uint8_t>(4), 100); }},
      {"WReadEefullBlockBounded", {2, 3, 4}, [](PortHandle h, A& a) { return WReadEefullBlockBounded(h, 65, a.p<uint16_t>(2), a.p<uint8_t>(3), a.p<uint8_t>(4), 100); }},
      {"WGiveEeliteMaxBlockId", {1}, [](PortHandle h, A& a) { return WGiveEeliteMaxBlockId(h, a.p<uint16_t>(1)); }},
      {"WGiveEefullMaxBlockId", {1}, [](PortHandle h, A& a) { return WGiveEefullMaxBlockId(h, a.p<uint16_t>(1)); }},
      {"WGiveEeliteBlockVersionAndSize", {2, 3}, [](PortHandle h, A& a) { return WGiveEeliteBlockVersionAndSize(h, 65, a.p<uint16_t>(2), a.p<uint8_t>(3)); }},
      {"WGiveEefullBlockVersionAndSize", {2, 3}, [](PortHandle h, A& a) { return WGiveEefullBlockVersionAndSize(h, 65, a.p<uint16_t>(2), a.p<uint8_t>(3)); }},
      {"WReadEelite", {4}, [](PortHandle h, A& a) { return WReadEelite(h, 65, 0, 8, a.p<uint8_t>(4)); }},
      {"WReadEefull", {4}, [](PortHandle h, A& a) { return WReadEefull(h, 65, 0, 8, a.p<uint8_t>(4)); }},
      {"WWriteEelite", {4}, [](PortHandle h, A& a) { return WWriteEelite(h, 65, 0, 8, a.p<const uint8_t>(4)); }},
      {"WWriteEefull", {4}, [](PortHandle h, A& a) { return WWriteEefull(h, 5007, 0, 2, a.p<const uint8_t>(4)); }},
      {"WGiveSpaceInfo4Eelite", {1, 2}, [](PortHandle h, A& a) { return WGiveSpaceInfo4Eelite(h, a.p<uint32_t>(1), a.p<uint32_t>(2)); }},
      {"WGiveSpaceInfoEelite", {1, 2, 3}, [](PortHandle h, A& a) { return WGiveSpaceInfoEelite(h, a.p<uint32_t>(1), a.p<uint32_t>(2), a.p<uint32_t>(3)); }},
      {"WGiveSpaceInfoEefull", {1, 2, 3}, [](PortHandle h, A& a) { return WGiveSpaceInfoEefull(h, a.p<uint32_t>(1), a.p<uint32_t>(2), a.p<uint32_t>(3)); }},
      {"WGiveIncompleteBlock", {0, 1, 2, 3, 4}, [](PortHandle, A& a) { return WGiveIncompleteBlock(a.p<int>(0), a.p<uint16_t>(1), a.p<uint8_t>(2), a.p<uint16_t>(3), a.p<uint8_t>(4), 256, 0); }},
      // ---- Display and IQ records
      {"WGetDisplayBufferAddress", {1}, [](PortHandle h, A& a) { return WGetDisplayBufferAddress(h, a.p<uint32_t>(1)); }},
      {"WGetZ44DisplayType", {1}, [](PortHandle h, A& a) { return WGetZ44DisplayType(h, a.p<uint8_t>(1)); }},
      {"WGetDisplay", {1, 2, 3, 4}, [](PortHandle h, A& a) { return WGetDisplay(h, a.p<uint8_t>(1), a.p<uint8_t>(2), a.p<uint8_t>(3), a.p<uint8_t>(4)); }},
      {"WWriteDisplay", {3}, [](PortHandle h, A& a) { return WWriteDisplay(h, 0, 2, a.p<const uint8_t>(3)); }},
      {"WWriteDisplayGeneric", {4}, [](PortHandle h, A& a) { return WWriteDisplayGeneric(h, 0, 2, 96, a.p<const uint8_t>(4)); }},
      {"WWriteT61NDisplay", {3}, [](PortHandle h, A& a) { return WWriteT61NDisplay(h, 0, 2, a.p<const uint8_t>(3)); }},
      {"WReadIQOffsetAmplFromEELite", {1, 2, 3, 4, 5, 6}, [](PortHandle h, A& a) {
         return WReadIQOffsetAmplFromEELite(h, a.p<uint16_t>(1), a.p<uint16_t>(2), a.p<uint16_t>(3),
                                            a.p<uint16_t>(4), a.p<uint8_t>(5), a.p<uint8_t>(6)); }},
      {"WReadV82IQOffsetAmplFromEELite", {1, 2, 3, 4, 5, 6}, [](PortHandle h, A& a) {
         return WReadV82IQOffsetAmplFromEELite(h, a.p<uint16_t>(1), a.p<uint16_t>(2), a.p<uint16_t>(3),
                                               a.p<uint16_t>(4), a.p<uint8_t>(5), a.p<uint8_t>(6)); }},
      {"WReadQ27IQOffsetAmplFromEELite", {1, 2, 3, 4, 5, 6, 7, 8}, [](PortHandle h, A& a) {
         return WReadQ27IQOffsetAmplFromEELite(h, a.p<uint16_t>(1), a.p<uint16_t>(2), a.p<uint16_t>(3),
                                               a.p<uint16_t>(4), a.p<uint16_t>(5), a.p<uint16_t>(6),
                                               a.p<uint8_t>(7), a.p<uint8_t>(8)); }},
      {"WReadT61NIQOffsetAmplFromEELite", {1, 2, 3, 4}, [](PortHandle h, A& a) {
         return WReadT61NIQOffsetAmplFromEELite(h, a.p<uint16_t>(1), a.p<uint16_t>(2), a.p<uint8_t>(3),
                                                a.p<uint8_t>(4)); }},
  };
  return table;
}

// A whole Frame: service 0x02, length 2, the check byte 0x02 ^ 0x02 = 0x00, then the two data
// bytes 0x14 and 0xAA that the read at the end of each pass expects.
const std::vector<std::uint8_t> kPingAnswer{0x02, 0x02, 0x00, 0x14, 0xAA};

class NullPointerTest : public SimPortTest {};

TEST_F(NullPointerTest, EveryPointerParameterRefusesNull) {
  WComSetMessageBox(box_result);
  for (const NullCase& c : cases()) {
    for (const int at : c.pointers) {
      SCOPED_TRACE(std::string(c.function) + ", pointer " + std::to_string(at));
      phone_sends(kPingAnswer);  // in the input before the call: it must still be there after
      link::dwError = kUntouched;
      eestore::iLastEeError = kUntouchedEe;
      const std::size_t sent_before = phone().received_bytes().size();
      restart_stopwatch();
      Args args(at);
      EXPECT_EQ(c.call(h_, args), c.result);
      EXPECT_EQ(elapsed(), 0);
      EXPECT_EQ(phone().received_bytes().size(), sent_before);
      EXPECT_EQ(WComGetLastError(), c.error);
      EXPECT_EQ(GiveLastEeError(), kUntouchedEe);
      std::uint32_t timeout = 0;
      EXPECT_EQ(WComGetTimeOut(h_, &timeout), 1);
      EXPECT_EQ(timeout, 250u);
      std::uint8_t service = 0, length = 0, data[32] = {};
      EXPECT_EQ(WComRead(h_, &service, &length, data), 1);
      EXPECT_EQ(std::vector<std::uint8_t>(data, data + length), (std::vector<std::uint8_t>{0x14, 0xAA}));
    }
  }
  WComSetMessageBox(nullptr);
}

#ifdef KRX_HEADER_PATH
// Every pointer parameter that krx.h declares has its row, at its position.
TEST(NullPointerTable, CoversEveryPointerParameterOfKrxH) {
  std::ifstream in(KRX_HEADER_PATH);
  ASSERT_TRUE(in) << KRX_HEADER_PATH;
  std::stringstream text;
  text << in.rdbuf();
  const std::string header = std::regex_replace(text.str(), std::regex(R"(/\*[\s\S]*?\*/)"), " ");
  std::set<std::pair<std::string, int>> declared, covered;
  const std::regex decl(R"(KRX_API\s+[^;(]*?\b(\w+)\s*\(([^)]*)\)\s*;)");
  for (std::sregex_iterator it(header.begin(), header.end(), decl), end; it != end; ++it) {
    std::stringstream params((*it)[2].str());
    std::string p;
    for (int at = 0; std::getline(params, p, ','); ++at)
      if (p.find('*') != std::string::npos) declared.insert({(*it)[1].str(), at});
  }
  for (const NullCase& c : cases())
    for (const int at : c.pointers) covered.insert({c.function, at});
  EXPECT_GT(declared.size(), 100u);
  for (const auto& d : declared) EXPECT_TRUE(covered.contains(d)) << d.first << " pointer " << d.second;
  for (const auto& c : covered) EXPECT_TRUE(declared.contains(c)) << c.first << " pointer " << c.second;
}
#endif

}  // namespace
}  // namespace krx::test
