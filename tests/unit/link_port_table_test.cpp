// Opening, closing and configuring ports, against the virtual phone in virtual time.
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "krx/krx.h"
#include "link/error_code.h"
#include "link/port_table.h"
#include "phonesim/port_faults.h"
#include "platform/serial/device_table.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_fixture.h"

namespace krx::test {
namespace {

using serial::LineSettings;
using serial::Parity;

class PortTableTest : public SimTest {
 protected:
  // Reads the settings back from the device itself, so a test can compare what the line really
  // uses with what the table has stored.
  LineSettings line(PortHandle h) {
    LineSettings ls;
    EXPECT_EQ(serial::get_line(link::device_of(h), &ls), serial::Status::ok);
    return ls;
  }
};

TEST_F(PortTableTest, OpenSetsUpTheLineAndWaits100ms) {
  PortHandle h = WComOpen(0, 57600);
  ASSERT_NE(h, KRX_INVALID_HANDLE);
  EXPECT_NE(h, 0);
  // A successful open ends with a settling wait, which callers have to count into their own
  // timing.
  EXPECT_EQ(elapsed(), clock::millis(100));
  EXPECT_EQ(link::ghDevice[0], h);
  EXPECT_EQ(link::FindDeviceIndex(h), 0);

  uint32_t t = 0;
  ASSERT_EQ(WComGetTimeOut(h, &t), 1);
  EXPECT_EQ(t, 250u);
  EXPECT_EQ(line(h), (LineSettings{57600, 8, Parity::none, serial::StopBits::one}));
  // Opening raises RTS and lowers DTR. DTR is the line the ignition calls switch, so a port opens
  // with the ignition off.
  EXPECT_TRUE(phone().rts());
  EXPECT_FALSE(phone().dtr());

  const link::Dcb& d = link::dcbDevice[0];
  EXPECT_EQ(d.DCBlength, sizeof(link::Dcb));
  EXPECT_EQ(d.fBinary, 1);
  // Stays 1 although the line was opened without parity; the Parity field, not this flag, tells
  // which parity is in use.
  EXPECT_EQ(d.fParity, 1);
  EXPECT_EQ(d.fTXContinueOnXoff, 1);
  EXPECT_EQ(d.XonChar, 0x6E);
  EXPECT_EQ(d.XoffChar, 0x66);
  EXPECT_EQ(d.ErrorChar, 0x72);
  EXPECT_EQ(d.EvtChar, 0x76);
  // Compared with a plain 12 rather than a sizeof, so the stored length must not change with the
  // pointer size of the build.
  EXPECT_EQ(link::secSecurityAtrib[0].nLength, 12u);
  EXPECT_EQ(link::secSecurityAtrib[0].bInheritHandle, 1);
  EXPECT_EQ(link::ctoDevice[0].ReadTotalTimeoutConstant, 250u);
  EXPECT_EQ(link::ctoDevice[0].WriteTotalTimeoutConstant, 250u);
  EXPECT_EQ(WComGetLastError(), 0u);
  EXPECT_EQ(WComClose(h), 1);
  // 0 marks a free entry, which is why an issued handle must never be 0.
  EXPECT_EQ(link::ghDevice[0], 0);
}

TEST_F(PortTableTest, IndexOutsideTheTableFails) {
  // The table has ten entries, 0 to 9, so -1 and 10 are the nearest indexes outside it. The code
  // is the same as for a device that does not open.
  for (int index : {-1, 10, 1000}) {
    EXPECT_EQ(WComOpen(index, 57600), KRX_INVALID_HANDLE) << index;
    EXPECT_EQ(WComGetLastError(), 0x00010001u) << index;
  }
}

TEST_F(PortTableTest, IndexNineOpensCom10) {
  ::setenv("KRX_COM10", "sim:ten", 1);
  // Indexes count from 0 and the port names from 1, so index 9 takes its device from KRX_COM10.
  PortHandle h = WComOpen(9, 57600);
  ASSERT_NE(h, KRX_INVALID_HANDLE);
  EXPECT_EQ(link::ghDevice[9], h);
  EXPECT_TRUE(phone("ten").rts());
  EXPECT_EQ(WComClose(h), 1);
  ::unsetenv("KRX_COM10");
}

TEST_F(PortTableTest, SecondOpenOfAnEntryInUseLeavesThePortAlone) {
  PortHandle h = WComOpen(0, 57600);
  ASSERT_NE(h, KRX_INVALID_HANDLE);
  // Moves the port away from its opening settings. If the refused open below applied its own
  // setup, the parity would fall back to none or the baud rate to 9600, and the checks would show
  // it.
  ASSERT_EQ(WComParity(h, 2), 1);
  EXPECT_EQ(WComOpen(0, 9600), KRX_INVALID_HANDLE);
  EXPECT_EQ(WComGetLastError(), 0x00010036u);
  EXPECT_EQ(link::ghDevice[0], h);
  EXPECT_EQ(line(h).baud, 57600u);
  EXPECT_EQ(line(h).parity, Parity::even);
  EXPECT_EQ(WComClose(h), 1);
}

TEST_F(PortTableTest, DeviceThatCannotBeOpenedLeavesTheEntryFree) {
  ::setenv("KRX_COM3", "/nonexistent/tty", 1);
  EXPECT_EQ(WComOpen(2, 57600), KRX_INVALID_HANDLE);
  EXPECT_EQ(WComGetLastError(), 0x00010001u);
  EXPECT_EQ(link::ghDevice[2], 0);
  // The security attributes of the entry are left cleared too, not just its handle.
  EXPECT_EQ(link::secSecurityAtrib[2].nLength, 0u);
  EXPECT_EQ(link::last_open_status(), serial::Status::not_found);
  ::unsetenv("KRX_COM3");
}

// The operating system's reason reaches a caller of krx.h, and only for the open that
// failed at its device: a later open that succeeds, or fails before its device, clears it.
TEST_F(PortTableTest, OpenFailureGivesTheDeviceReasonOfTheLastOpenOnly) {
  // Both buffers start with text, so the checks show that the call overwrites them, with an empty
  // string where there is nothing to report.
  char reason[64] = "old", group[32] = "old";
  ::setenv("KRX_COM3", "/nonexistent/tty", 1);
  ASSERT_EQ(WComOpen(2, 57600), KRX_INVALID_HANDLE);
  EXPECT_EQ(WComGetOpenFailure(reason, sizeof reason, group, sizeof group), 1);
  EXPECT_STREQ(reason, "no such device");
  EXPECT_STREQ(group, "");
  // Room for two characters and the terminator: "no such device" is cut to "no", and the call
  // still returns 1.
  char cut[3] = "";
  EXPECT_EQ(WComGetOpenFailure(cut, sizeof cut, nullptr, 0), 1);
  EXPECT_STREQ(cut, "no");
  // Either buffer may be left out by passing null, and then a size of 0 or -1 is accepted.
  EXPECT_EQ(WComGetOpenFailure(nullptr, 0, nullptr, -1), 1);

  const PortHandle h = WComOpen(0, 57600);
  ASSERT_NE(h, KRX_INVALID_HANDLE);
  EXPECT_EQ(WComGetOpenFailure(reason, sizeof reason, group, sizeof group), 0);
  EXPECT_STREQ(reason, "");
  // Brings the device reason back first; otherwise the check after the next open would find it
  // already cleared by the successful one.
  ASSERT_EQ(WComOpen(2, 57600), KRX_INVALID_HANDLE);
  EXPECT_EQ(WComOpen(0, 57600), KRX_INVALID_HANDLE);  // in use: fails before its device
  EXPECT_EQ(WComGetLastError(), 0x00010036u);
  EXPECT_EQ(WComGetOpenFailure(reason, sizeof reason, group, sizeof group), 0);
  EXPECT_STREQ(reason, "");
  EXPECT_EQ(WComClose(h), 1);
  ::unsetenv("KRX_COM3");
}

// A device name cannot make the library write a file: sim: refuses report=, and
// the open's reason says who writes reports.
TEST_F(PortTableTest, SimReportThroughTheLibraryIsRefused) {
  const std::filesystem::path report = scratch_path("report");
  const std::string device = "sim:,report=" + report.string();
  ::setenv("KRX_COM3", device.c_str(), 1);
  EXPECT_EQ(WComOpen(2, 57600), KRX_INVALID_HANDLE);
  EXPECT_EQ(WComGetLastError(), 0x00010001u);
  char reason[128] = "", group[32] = "old";
  EXPECT_EQ(WComGetOpenFailure(reason, sizeof reason, group, sizeof group), 1);
  EXPECT_STREQ(reason, "report= is written by krx-phonesim only (krx-phonesim --report PATH)");
  EXPECT_STREQ(group, "");
  EXPECT_EQ(link::ghDevice[2], 0);
  EXPECT_FALSE(std::filesystem::exists(report));
  ::unsetenv("KRX_COM3");
}

// WComDeviceWentAway: 0 while the device is there, 1 once an operation found it gone,
// for the port it concerns only, and 0 again for a handle that is closed.
TEST_F(PortTableTest, DeviceWentAwaySaysWhichPortLostItsDevice) {
  ::setenv("KRX_COM2", "sim:other", 1);
  const PortHandle h = WComOpen(0, 57600), other = WComOpen(1, 57600);
  ASSERT_NE(h, KRX_INVALID_HANDLE);
  ASSERT_NE(other, KRX_INVALID_HANDLE);
  EXPECT_EQ(WComDeviceWentAway(h), 0);
  phone().set_unplugged(true);
  EXPECT_EQ(WComDeviceWentAway(h), 0) << "nothing has tried the line yet";
  std::uint8_t byte = 0;
  EXPECT_EQ(WComGet(h, &byte), 0);
  EXPECT_EQ(WComDeviceWentAway(h), 1);
  EXPECT_EQ(WComDeviceWentAway(other), 0);
  const std::uint32_t after_get = WComGetLastError();
  EXPECT_EQ(WComDeviceWentAway(h), 1);
  EXPECT_EQ(WComGetLastError(), after_get) << "the question leaves the last error";
  EXPECT_EQ(WComClose(h), 1);
  EXPECT_EQ(WComDeviceWentAway(h), 0);
  EXPECT_EQ(WComDeviceWentAway(0), 0);
  EXPECT_EQ(WComDeviceWentAway(KRX_INVALID_HANDLE), 0);
  EXPECT_EQ(WComClose(other), 1);
  ::unsetenv("KRX_COM2");
}

// WComTryDevice opens, sets and closes a device and touches nothing else: no port,
// no last error, no byte on the line; its reason says why a trial failed.
TEST_F(PortTableTest, TryDeviceOpensSetsAndClosesOnly) {
  link::dwError = 0x00AB00CD;
  char reason[128] = "old";
  EXPECT_EQ(WComTryDevice("sim:", 19200, 8, 2, 1, reason, sizeof reason), 1);
  EXPECT_STREQ(reason, "");
  EXPECT_TRUE(phone().received_bytes().empty());
  EXPECT_EQ(serial::open_device_count(), 0u);
  struct Case {
    const char* device;
    std::uint32_t baud;
    int data_bits, parity, stop_bits;
    const char* why;
  };
  const Case cases[] = {
      {"/nonexistent/tty", 57600, 8, 0, 1, "no such device"},
      {"sim:,colour=red", 57600, 8, 0, 1, "no phone option 'colour'"},
      {"sim:", 0, 8, 0, 1, "no line has these settings"},
      {"sim:", 57600, 9, 0, 1, "no line has these settings"},
      {"sim:", 57600, 8, 5, 1, "no line has these settings"},
      {"sim:", 57600, 8, 0, 3, "no line has these settings"},
      {"", 57600, 8, 0, 1, "no device named"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WComTryDevice(c.device, c.baud, c.data_bits, c.parity, c.stop_bits, reason, sizeof reason), 0)
        << c.device;
    EXPECT_STREQ(reason, c.why) << c.device;
  }
  phonesim::port_faults().fail_set_line = true;
  EXPECT_EQ(WComTryDevice("sim:", 57600, 8, 0, 1, reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "the device refused the line settings");
  EXPECT_EQ(serial::open_device_count(), 0u) << "closed after the refused setting";
  phonesim::port_faults().fail_set_line = false;
  // A port that holds the phone stays open; the trial finds the device busy.
  const PortHandle h = WComOpen(0, 57600);
  ASSERT_NE(h, KRX_INVALID_HANDLE);
  link::dwError = 0x00AB00CD;
  EXPECT_EQ(WComTryDevice("sim:", 57600, 8, 0, 1, reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "device is busy (held by another program)");
  EXPECT_EQ(WComGetLastError(), 0x00AB00CDu);
  EXPECT_EQ(WPingMobile(h), 1);
  EXPECT_EQ(WComClose(h), 1);
  EXPECT_EQ(WComTryDevice("sim:", 57600, 8, 0, 1, nullptr, 0), 1);
}

TEST_F(PortTableTest, CloseTwiceAndCloseOfHandleZero) {
  PortHandle h = WComOpen(0, 57600);
  ASSERT_EQ(WComClose(h), 1);
  // The first close set the entry to 0, so the old handle no longer matches any entry and the
  // second close fails in the lookup.
  EXPECT_EQ(WComClose(h), 0);
  EXPECT_EQ(WComGetLastError(), 0x00300037u);
  // Handle 0 is what a free entry holds, never a handle: it finds no entry.
  EXPECT_EQ(WComClose(0), 0);
  EXPECT_EQ(WComGetLastError(), 0x00300037u);
}

TEST_F(PortTableTest, BaudAndParityChangesKeepEachOtherAndWait) {
  PortHandle h = WComOpen(0, 57600);
  restart_stopwatch();
  ASSERT_EQ(WComParity(h, 2), 1);
  // A parity change waits 10 ms and a baud change 102 ms, so code that switches both has to allow
  // for the sum.
  EXPECT_EQ(elapsed(), clock::millis(10));
  restart_stopwatch();
  ASSERT_EQ(WComConfigure(h, 19200), 1);
  EXPECT_EQ(elapsed(), clock::millis(102));
  // The even parity set before survives the baud change: each call changes its own value and
  // applies it together with the stored rest.
  EXPECT_EQ(line(h), (LineSettings{19200, 8, Parity::even, serial::StopBits::one}));
  ASSERT_EQ(WComParity(h, 0), 1);
  EXPECT_EQ(line(h).baud, 19200u);
  EXPECT_EQ(line(h).parity, Parity::none);
  // The parity codes are the numeric values of serial::Parity, so a code can be compared directly
  // with what the line reports.
  for (uint8_t code : {1, 3, 4}) {
    ASSERT_EQ(WComParity(h, code), 1);
    EXPECT_EQ(static_cast<int>(line(h).parity), code);
    EXPECT_EQ(link::dcbDevice[0].fParity, 1);
  }
  uint32_t baud = 0;
  ASSERT_EQ(WGetComConfiguration(h, &baud), 1);
  EXPECT_EQ(baud, 19200u);
  EXPECT_EQ(WComGetLastError(), 0u);
  EXPECT_EQ(WComClose(h), 1);
}

TEST_F(PortTableTest, ParityCodeNoLineHasFails) {
  PortHandle h = WComOpen(0, 57600);
  // 5 is the first code past the valid 0 to 4. It fails with message row 4, the same as when the
  // driver refuses the line settings.
  EXPECT_EQ(WComParity(h, 5), 0);
  EXPECT_EQ(WComGetLastError(), 0x000A0004u);
  EXPECT_EQ(WComClose(h), 1);
}

TEST_F(PortTableTest, TimeoutIsStoredAndReadBack) {
  PortHandle h = WComOpen(0, 57600);
  ASSERT_EQ(WComSetTimeOut(h, 1234), 1);
  uint32_t t = 0;
  ASSERT_EQ(WComGetTimeOut(h, &t), 1);
  EXPECT_EQ(t, 1234u);
  EXPECT_EQ(WComClose(h), 1);
}

// One call that needs an open port, with the code it must leave for an unknown handle. The lambdas
// capture nothing, so they convert to the plain function pointer, and the handle comes in as an
// argument to let each row run with several handles.
struct BadHandleCase {
  const char* call;
  int (*run)(PortHandle);
  uint32_t code;
};

TEST_F(PortTableTest, HandleNotInTheTable) {
  // The upper half of a code names the function and the lower half is 0x37 for an unknown handle.
  // WGetComConfiguration is the exception with 0x2C, and the two debugging calls report under row
  // 0x30, that of WComClose.
  static const BadHandleCase cases[] = {
      {"WComClose", [](PortHandle h) { return WComClose(h); }, 0x00300037},
      {"WComConfigure", [](PortHandle h) { return WComConfigure(h, 9600); }, 0x00040037},
      {"WComParity", [](PortHandle h) { return WComParity(h, 2); }, 0x000A0037},
      {"WComSetTimeOut", [](PortHandle h) { return WComSetTimeOut(h, 20); }, 0x00100037},
      {"WComGetTimeOut",
       [](PortHandle h) {
         uint32_t t;
         return WComGetTimeOut(h, &t);
       },
       0x002F0037},
      {"WGetComConfiguration",
       [](PortHandle h) {
         uint32_t b;
         return WGetComConfiguration(h, &b);
       },
       0x0025002C},
      {"WComStartDebugging", [](PortHandle h) { return WComStartDebugging(h, "x.log"); },
       0x00300037},
      {"WComSopDebugging", [](PortHandle h) { return WComSopDebugging(h); }, 0x00300037},
  };
  PortHandle open = WComOpen(0, 57600);
  // Uses a second entry, so one port stays open while the handle of the other goes stale.
  PortHandle closed = WComOpen(1, 57600);
  ASSERT_EQ(WComClose(closed), 1);
  // 0, which every free entry holds; a number never issued; a handle closed before.
  for (const PortHandle h : {0, open + 1000, closed}) {
    for (const auto& c : cases) {
      EXPECT_EQ(c.run(h), 0) << c.call << " " << h;
      EXPECT_EQ(WComGetLastError(), c.code) << c.call << " " << h;
    }
    // Nothing is set on a free entry: a receive on the handle ends at once.
    EXPECT_EQ(WComSetTimeOut(h, 0xFFFFFFFF), 0) << h;
    restart_stopwatch();
    uint8_t service = 0, length = 0, data[32] = {};
    EXPECT_EQ(WComReceive(h, 0, 0, &service, &length, data), 0) << h;
    EXPECT_EQ(elapsed(), 0) << h;
  }
  // The failed calls must not have reached the open port either, so its timeout is still the 250
  // ms set by the open.
  uint32_t t = 0;
  ASSERT_EQ(WComGetTimeOut(open, &t), 1);
  EXPECT_EQ(t, 250u);
  EXPECT_EQ(WComClose(open), 1);
}

TEST_F(PortTableTest, StaleHandleTouchesNoOtherPort) {
  PortHandle first = WComOpen(0, 57600);
  ASSERT_EQ(WComClose(first), 1);
  PortHandle second = WComOpen(0, 57600);
  // Handles are not reused, even for the same table entry. That is what protects the second port:
  // with equal numbers, the stale handle would reconfigure and close it.
  ASSERT_NE(second, first);
  EXPECT_EQ(WComConfigure(first, 9600), 0);
  EXPECT_EQ(WComClose(first), 0);
  uint32_t baud = 0;
  EXPECT_EQ(WGetComConfiguration(second, &baud), 1);
  EXPECT_EQ(baud, 57600u);
  EXPECT_EQ(WComClose(second), 1);
}

TEST_F(PortTableTest, IgnitionSwitchesDtrAndLeavesTheLastError) {
  PortHandle h = WComOpen(0, 57600);
  // Fails on purpose to leave a non-zero last error, so the final comparison notices both a
  // cleared and a replaced code.
  EXPECT_EQ(WComClose(h + 1000), 0);
  const uint32_t before = WComGetLastError();
  // The ignition calls promise a non-zero result on success, not exactly 1.
  EXPECT_NE(WSetIgnition(h), 0);
  EXPECT_TRUE(phone().dtr());
  EXPECT_NE(WResetIgnition(h), 0);
  EXPECT_FALSE(phone().dtr());
  // The argument works the opposite way to what one may expect: 0 switches DTR on and a non-zero
  // value, here 7, switches it off.
  EXPECT_NE(WControlIgnition(h, 0), 0);
  EXPECT_TRUE(phone().dtr());
  EXPECT_NE(WControlIgnition(h, 7), 0);
  EXPECT_FALSE(phone().dtr());
  // An unknown handle gives 0 but records no error code, so the return value is the sole sign of
  // failure.
  EXPECT_EQ(WSetIgnition(h + 1000), 0);
  EXPECT_EQ(WComGetLastError(), before);
  EXPECT_EQ(WComClose(h), 1);
}

#ifdef _WIN32
constexpr const char* kCom4Default = "\\\\.\\COM4";
#else
// Index 3 is COM4 by its number, while the ttyS devices count from 0, hence ttyS3.
constexpr const char* kCom4Default = "/dev/ttyS3";
#endif

TEST_F(PortTableTest, DeviceNamesResolveEnvironmentThenConfiguredThenDefault) {
  char name[64];
  ::unsetenv("KRX_COM4");
  ASSERT_EQ(WComGetDeviceName(3, name, sizeof name), 1);
  EXPECT_STREQ(name, kCom4Default);
  // Replaces the default for this index. The environment variable set later still wins over it,
  // and removing the variable brings the configured name back into force.
  WComSetDeviceName(3, "/dev/ttyUSB0");
  ASSERT_EQ(WComGetDeviceName(3, name, sizeof name), 1);
  EXPECT_STREQ(name, "/dev/ttyUSB0");
  ::setenv("KRX_COM4", "sim:four", 1);
  ASSERT_EQ(WComGetDeviceName(3, name, sizeof name), 1);
  EXPECT_STREQ(name, "sim:four");
  ::unsetenv("KRX_COM4");
  // Null drops the configured name again, so the setting does not carry over into later tests.
  WComSetDeviceName(3, nullptr);
  EXPECT_EQ(WComGetDeviceName(10, name, sizeof name), 0);
  // A buffer of 4 gets three characters and the terminator, and the result is 0. This differs from
  // WComGetOpenFailure, which reports success for a cut text.
  EXPECT_EQ(WComGetDeviceName(3, name, 4), 0);
  EXPECT_EQ(std::string(name), std::string(kCom4Default, 3));
}

}  // namespace
}  // namespace krx::test

namespace krx::test {
namespace {

using phonesim::PortFaults;

class PortFaultTest : public PortTableTest {
 protected:
  // Returns a reference to the switches of the simulated port, so a change takes effect on the
  // very next call, even for a port that is already open.
  PortFaults& faults() { return phonesim::port_faults("default"); }
};

struct OpenFaultCase {
  const char* what;
  // A pointer to member lets each row name the switch it turns on; the loop applies it with
  // faults().*c.fault.
  bool PortFaults::*fault;
  uint32_t code;
};

TEST_F(PortFaultTest, OpenFailuresCloseWhatWasOpenedAndFreeTheEntry) {
  // The upper half stays 1, the row of WComOpen, and the lower half tells the step that failed.
  // Refused line settings and a DTR that cannot be lowered share message row 4, so the code alone
  // does not separate them.
  const OpenFaultCase cases[] = {
      {"device refuses to open", &PortFaults::fail_open, 0x00010001},
      {"line settings refused", &PortFaults::fail_set_line, 0x00010004},
      {"DTR cannot be lowered", &PortFaults::fail_dtr, 0x00010004},
      {"timeouts refused", &PortFaults::fail_set_timeouts, 0x00010005},
      {"RTS cannot be raised", &PortFaults::fail_rts, 0x0001000F},
  };
  for (const auto& c : cases) {
    phonesim::reset_port_faults();
    faults().*c.fault = true;
    restart_stopwatch();
    EXPECT_EQ(WComOpen(0, 57600), KRX_INVALID_HANDLE) << c.what;
    EXPECT_EQ(WComGetLastError(), c.code) << c.what;
    EXPECT_EQ(link::ghDevice[0], 0) << c.what;
    EXPECT_EQ(elapsed(), 0) << c.what;  // no settling wait after a failure
    // The fault has to go before the second open, which would otherwise fail for the same cause
    // and say nothing about what the first one left behind.
    phonesim::reset_port_faults();
    PortHandle h = WComOpen(0, 57600);  // nothing of the failed open is left behind
    EXPECT_NE(h, KRX_INVALID_HANDLE) << c.what;
    EXPECT_EQ(WComClose(h), 1) << c.what;
  }
}

struct ChangeFaultCase {
  const char* what;
  bool PortFaults::*fault;
  uint32_t configure_code, parity_code;
};

TEST_F(PortFaultTest, BaudAndParityChangeFailures) {
  // The same fault gives the same lower half in both calls, and the upper half tells them apart: 4
  // for WComConfigure, 0x0A for WComParity.
  const ChangeFaultCase cases[] = {
      {"line settings refused", &PortFaults::fail_set_line, 0x00040004, 0x000A0004},
      {"RTS cannot be raised", &PortFaults::fail_rts, 0x0004000F, 0x000A000F},
  };
  for (const auto& c : cases) {
    phonesim::reset_port_faults();
    PortHandle h = WComOpen(0, 57600);
    ASSERT_NE(h, KRX_INVALID_HANDLE);
    faults().*c.fault = true;
    EXPECT_EQ(WComConfigure(h, 19200), 0) << c.what;
    EXPECT_EQ(WComGetLastError(), c.configure_code) << c.what;
    EXPECT_EQ(WComParity(h, 2), 0) << c.what;
    EXPECT_EQ(WComGetLastError(), c.parity_code) << c.what;
    // Clears the fault before closing, so the port is released under normal conditions and the
    // next row can open entry 0.
    phonesim::reset_port_faults();
    EXPECT_EQ(WComClose(h), 1);
  }
}

// A setting the line refused, for a code no line has or by its driver, leaves the
// stored settings as they were: the next change applies them with its own value only.
TEST_F(PortFaultTest, ARefusedSettingLeavesTheStoredSettings) {
  using Refusal = std::function<void(PortHandle, PortFaults&)>;
  const auto refused_by_driver = [](PortFaults& f) { f.fail_set_line = true; };
  // The first two rows are refused for their value with no fault set. The last two use valid
  // values and fail because the driver is told to refuse them.
  const struct {
    const char* what;
    Refusal refuse;
  } cases[] = {
      {"parity 9", [](PortHandle h, PortFaults&) { EXPECT_EQ(WComParity(h, 9), 0); }},
      {"baud 0", [](PortHandle h, PortFaults&) { EXPECT_EQ(WComConfigure(h, 0), 0); }},
      {"baud refused by the driver",
       [&](PortHandle h, PortFaults& f) {
         refused_by_driver(f);
         EXPECT_EQ(WComConfigure(h, 9600), 0);
       }},
      {"parity refused by the driver",
       [&](PortHandle h, PortFaults& f) {
         refused_by_driver(f);
         EXPECT_EQ(WComParity(h, 1), 0);
       }},
  };
  const LineSettings open{57600, 8, Parity::none, serial::StopBits::one};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    phonesim::reset_port_faults();
    PortHandle h = WComOpen(0, 57600);
    ASSERT_NE(h, KRX_INVALID_HANDLE);
    c.refuse(h, faults());
    // Ends the refusal, so the changes below reach the line and reveal what the table has kept.
    phonesim::reset_port_faults();
    EXPECT_EQ(link::dcbDevice[0].BaudRate, 57600u);
    EXPECT_EQ(link::dcbDevice[0].Parity, 0);
    // Parity 0 is what the port already has, but the call applies all stored settings again. Had
    // the refused 9600 been stored, the line would now switch to it and differ from the opening
    // settings.
    ASSERT_EQ(WComParity(h, 0), 1);
    EXPECT_EQ(line(h), open);
    ASSERT_EQ(WComConfigure(h, 19200), 1);
    ASSERT_EQ(WComParity(h, 2), 1);
    EXPECT_EQ(line(h), (LineSettings{19200, 8, Parity::even, serial::StopBits::one}));
    EXPECT_EQ(WComClose(h), 1);
  }
}

TEST_F(PortFaultTest, TimeoutAndConfigurationReadFailures) {
  PortHandle h = WComOpen(0, 57600);
  faults().fail_set_timeouts = true;
  EXPECT_EQ(WComSetTimeOut(h, 20), 0);
  EXPECT_EQ(WComGetLastError(), 0x00100005u);
  uint32_t t = 0;
  ASSERT_EQ(WComGetTimeOut(h, &t), 1);  // the stored value, as written
  // Timeouts behave differently from line settings here: the new value is kept although the device
  // refused it.
  EXPECT_EQ(t, 20u);
  uint8_t b = 0;
  // This call sets its own timeout through WComSetTimeOut, so the failure appears under row 0x10
  // and not under a row of its own. The stored 45 is then replaced by the 20 from before.
  EXPECT_EQ(WComGetWithTimeOut(h, &b, 45), 0);
  EXPECT_EQ(WComGetLastError(), 0x00100005u);
  ASSERT_EQ(WComGetTimeOut(h, &t), 1);  // its own timeout is not left behind
  EXPECT_EQ(t, 20u);
  faults().fail_get_line = true;
  uint32_t baud = 0;
  EXPECT_EQ(WGetComConfiguration(h, &baud), 0);
  // A failed read of the settings gives the same code as an unknown handle, so a caller cannot
  // tell the two apart by it.
  EXPECT_EQ(WComGetLastError(), 0x0025002Cu);
  phonesim::reset_port_faults();
  EXPECT_EQ(WComClose(h), 1);
}

TEST_F(PortFaultTest, CloseFailureKeepsTheEntry) {
  PortHandle h = WComOpen(0, 57600);
  faults().fail_close = true;
  EXPECT_EQ(WComClose(h), 0);
  // Message row 0x38 means that the device did not close, in contrast to 0x37 for an unknown
  // handle. The handle stays valid, so the caller can try the close again.
  EXPECT_EQ(WComGetLastError(), 0x00300038u);
  EXPECT_EQ(link::ghDevice[0], h);
  EXPECT_EQ(WComPut(h, 0x55), 1);  // still open and usable
  faults().fail_close = false;
  EXPECT_EQ(WComClose(h), 1);
  EXPECT_EQ(link::ghDevice[0], 0);
}

// A device without modem lines (a pseudo terminal) opens and carries data; only the
// explicit ignition calls report that DTR cannot be switched.
TEST_F(PortFaultTest, DeviceWithoutModemLines) {
  // Not the same as fail_rts or fail_dtr: those make the open fail, while lines that do not exist
  // are tolerated by the open and by both changes of settings.
  faults().no_modem_lines = true;
  PortHandle h = WComOpen(0, 57600);
  ASSERT_NE(h, KRX_INVALID_HANDLE);
  EXPECT_EQ(WComConfigure(h, 19200), 1);
  EXPECT_EQ(WComParity(h, 2), 1);
  EXPECT_EQ(WSetIgnition(h), 0);
  EXPECT_EQ(WResetIgnition(h), 0);
  EXPECT_FALSE(phone().dtr());
  // The two failed ignition calls leave no code behind.
  EXPECT_EQ(WComGetLastError(), 0u);
  EXPECT_EQ(WComClose(h), 1);
}

}  // namespace
}  // namespace krx::test
