// The stop request against the virtual phone in virtual time: every wait of a call
// ends at the very moment of the stop, the call fails with KRX_ERROR_INTERRUPTED,
// nothing goes out while a stop is requested, and the port is usable once it is
// cleared.
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "eestore/ee_channel.h"
#include "link/error_code.h"
#include "krx/krx.h"
#include "phonesim/phone_state.h"
#include "platform/serial/device_table.h"
#include "platform/stop/stop_request.h"
#include "tests/support/sim_fixture.h"

namespace krx::test {
namespace {

using Bytes = std::vector<uint8_t>;
using phonesim::Power;

// One call that waits, with the phone it waits on.
struct WaitCase {
  const char* what;
  std::function<void(phonesim::Phone&)> phone;  // the phone's state before the call
  std::function<int(PortHandle)> call;          // the call's result: 0 on failure
};

Bytes counting(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

void silent(phonesim::Phone& p) { p.set_silent(true); }
void answering(phonesim::Phone&) {}
void switched_off(phonesim::Phone& p) { p.set_power(Power::off); }
void with_blocks(phonesim::Phone& p) {
  p.state().ee.eelite().blocks[65] = {3, counting(2000)};
  p.state().ee.eefull().blocks[7] = {1, counting(300)};
}
void slow_ee(phonesim::Phone& p) {
  with_blocks(p);
  p.state().ee.faults.pending_count = 3;
  p.state().ee.faults.pending_gap = clock::millis(4000);
}
void slow_gc(phonesim::Phone& p) { p.state().ee.faults.gc_time = clock::millis(9000); }

int with_timeout(PortHandle h, uint32_t ms, const std::function<int(PortHandle)>& call) {
  uint32_t saved = 0;
  WComGetTimeOut(h, &saved);
  WComSetTimeOut(h, ms);
  const int r = call(h);
  WComSetTimeOut(h, saved);
  return r;
}

std::array<uint8_t, 2000> g_buffer;

const WaitCase kWaitCases[] = {
    {"WPingMobile, silent phone", silent, WPingMobile},
    {"WPingMobile", answering, WPingMobile},
    {"WComReceive 5 s, silent phone", silent,
     [](PortHandle h) {
       uint8_t s = 0, n = 0;
       return with_timeout(h, 5000, [&](PortHandle p) {
         return WComReceive(p, 0x02, 0x14, &s, &n, g_buffer.data());
       });
     }},
    {"WComGetWithTimeOut 2 s", silent,
     [](PortHandle h) {
       uint8_t b = 0;
       return WComGetWithTimeOut(h, &b, 2000);
     }},
    {"WTestServiceMode", answering,
     [](PortHandle h) {
       uint32_t r = 0;
       return WTestServiceMode(h, &r);
     }},
    {"WGetHardwareIdentification", answering,
     [](PortHandle h) {
       uint32_t id = 0;
       return WGetHardwareIdentification(h, &id);
     }},
    {"WPeekMemory 1000 bytes", answering,
     [](PortHandle h) { return WPeekMemory(h, 0x1000, 0x1000 + 1000, g_buffer.data()); }},
    {"WInitServiceMode, bootstrap of a phone that is off", switched_off,
     [](PortHandle h) { return WInitServiceMode(h, 1, 0); }},
    {"WInitServiceModeFast, silent phone", silent,
     [](PortHandle h) { return WInitServiceModeFast(h, 1, 0); }},
    {"WComConfigure", answering, [](PortHandle h) { return WComConfigure(h, 19200); }},
    {"WComParity", answering, [](PortHandle h) { return WComParity(h, 2); }},
    {"WGbsAllocMem, silent phone", silent,
     [](PortHandle h) {
       uint32_t a = 0;
       return WGbsAllocMem(h, 100, &a);
     }},
    {"WReadEeliteBlock 2000 bytes", with_blocks,
     [](PortHandle h) {
       uint16_t size = 0;
       uint8_t version = 0;
       return WReadEeliteBlock(h, 65, &size, &version, g_buffer.data());
     }},
    {"WReadEefull part", with_blocks,
     [](PortHandle h) { return static_cast<int>(WReadEefull(h, 7, 100, 50, g_buffer.data())); }},
    {"WGenerateEmptyEeliteBlock, pending answers", slow_ee,
     [](PortHandle h) { return WGenerateEmptyEeliteBlock(h, 66, 10, 0); }},
    {"WForceGarbageCollectionEefull, slow collection", slow_gc,
     WForceGarbageCollectionEefull},
    {"WForceGarbageCollectionEefull, silent phone", silent, WForceGarbageCollectionEefull},
};

class StopTest : public SimPortTest {
 protected:
  // The phone of `c` anew and COM1 open on it, the stopwatch started.
  void fresh(const WaitCase& c) { reopen_on_new_phone(c.phone); }
  clock::Nanos unstopped_duration(const WaitCase& c) {
    fresh(c);
    c.call(h_);
    return elapsed();
  }
};

// In virtual time every moment of a call lies in one of its waits: a stop at any of
// them ends the call then, to the nanosecond, and nothing more is asked.
TEST_F(StopTest, EveryWaitEndsAtTheMomentOfTheStop) {
  for (const WaitCase& c : kWaitCases) {
    const clock::Nanos d = unstopped_duration(c);
    ASSERT_GT(d, clock::millis(1)) << c.what;
    const std::size_t frames_unstopped = phone().received_frames().size();
    const clock::Nanos moments[] = {clock::millis(1), d / 5, d / 3, d / 2, d - clock::millis(1)};
    for (const clock::Nanos t : moments) {
      fresh(c);
      const clock::Nanos begun = clock::now();
      clock::stop_at(begun + t);
      EXPECT_EQ(c.call(h_), 0) << c.what << " stopped at " << t;
      EXPECT_EQ(elapsed(), t) << c.what << " stopped at " << t;
      EXPECT_EQ(WComGetLastError(), KRX_ERROR_INTERRUPTED) << c.what << " at " << t;
      EXPECT_EQ(WComInterruptRequested(), 1) << c.what;
      EXPECT_LE(phone().received_frames().size(), frames_unstopped) << c.what;
      // Requested still: the next call asks nothing and fails at once.
      const std::size_t sent = phone().received_bytes().size();
      restart_stopwatch();
      EXPECT_EQ(WPingMobile(h_), 0) << c.what;
      EXPECT_EQ(elapsed(), 0) << c.what;
      EXPECT_EQ(phone().received_bytes().size(), sent) << c.what;
    }
  }
}

TEST_F(StopTest, TheStoreSaysInterruptedToo) {
  with_blocks(phone());
  clock::stop_at(clock::now() + clock::millis(30));
  uint16_t size = 0;
  uint8_t version = 0;
  EXPECT_EQ(WReadEeliteBlock(h_, 65, &size, &version, g_buffer.data()), 0);
  EXPECT_EQ(GiveLastEeError(), 14);
  EXPECT_STREQ(GiveEeErrorStringToErrorNum(14), "Interrupted by a stop request");
  EXPECT_EQ(WComGetLastError(), KRX_ERROR_INTERRUPTED);
}

TEST_F(StopTest, AStopBeforeTheCallSendsNothingAndOpensNothing) {
  WComInterrupt();
  EXPECT_EQ(WComInterruptRequested(), 1);
  const uint8_t ping[] = {0x14};
  EXPECT_EQ(WComWrite(h_, 0x02, 1, ping), 0);
  EXPECT_EQ(WComPut(h_, 0x55), 0);
  EXPECT_EQ(WComSendString(h_, 1, ping), 0);
  EXPECT_EQ(WPokeByte(h_, 0x100, 1), 0);
  EXPECT_EQ(WComGetLastError(), KRX_ERROR_INTERRUPTED);
  EXPECT_EQ(WComOpen(1, 57600), KRX_INVALID_HANDLE);
  EXPECT_EQ(WComGetLastError(), KRX_ERROR_INTERRUPTED);
  EXPECT_EQ(serial::open_device_count(), 1u);
  EXPECT_EQ(elapsed(), 0);
  EXPECT_TRUE(phone_received().empty());
  // The calls that wait for nothing work as ever.
  uint32_t t = 0;
  EXPECT_EQ(WComGetTimeOut(h_, &t), 1);
  EXPECT_EQ(WComClose(h_), 1);
  h_ = 0;
}

TEST_F(StopTest, AStopDuringTheSettlingWaitOfOpenClosesThePortAgain) {
  clock::stop_at(clock::now() + clock::millis(40));
  EXPECT_EQ(WComOpen(1, 57600), KRX_INVALID_HANDLE);
  EXPECT_EQ(elapsed(), clock::millis(40));
  EXPECT_EQ(WComGetLastError(), KRX_ERROR_INTERRUPTED);
  EXPECT_EQ(serial::open_device_count(), 1u);
  WComClearInterrupt();
  const PortHandle second = WComOpen(1, 57600);
  EXPECT_NE(second, KRX_INVALID_HANDLE);
  EXPECT_EQ(WComClose(second), 1);
}

// The answer a stop kept the call from reading comes later: once the stop is cleared
// the next request waits it out, and takes the answer to its own request.
// A request of another kind goes out at once; one whose answer could be taken for the
// answer the stop left waits for that answer.
TEST_F(StopTest, AfterClearingThePortWaitsOutTheAnswerTheStopLeft) {
  phone().state().memory.image.write(0x2000, Bytes{0x11, 0x22});
  phone().set_answer_delay(clock::millis(120));
  clock::stop_at(clock::now() + clock::millis(50));
  uint8_t b = 0;
  EXPECT_EQ(WPeekByte(h_, 0x2000, &b), 0);
  EXPECT_EQ(elapsed(), clock::millis(50));
  WComClearInterrupt();
  EXPECT_EQ(WComInterruptRequested(), 0);
  phone().set_answer_delay(clock::millis(1));
  uint32_t id = 0;
  ASSERT_EQ(WGetHardwareIdentification(h_, &id), 1) << std::hex << WComGetLastError();
  EXPECT_EQ(id, 0x1Eu);
  ASSERT_EQ(WPeekByte(h_, 0x2001, &b), 1) << std::hex << WComGetLastError();
  EXPECT_EQ(b, 0x22);
  EXPECT_GE(elapsed(), clock::millis(120));
}

TEST_F(StopTest, AStopAtTheEndOfAWaitLeavesTheCallDone) {
  phone().set_answer_delay(clock::millis(1));
  const clock::Nanos d = [&] {
    EXPECT_EQ(WPingMobile(h_), 1);
    return elapsed();
  }();
  restart_stopwatch();
  clock::stop_at(clock::now() + d);
  EXPECT_EQ(WPingMobile(h_), 1);  // the answer was in at that moment
  EXPECT_EQ(WComInterruptRequested(), 1);
}

TEST_F(StopTest, ClearingEndsTheRequestAndWaitsWaitAgain) {
  WComInterrupt();
  EXPECT_EQ(WPingMobile(h_), 0);
  WComClearInterrupt();
  EXPECT_EQ(WComInterruptRequested(), 0);
  EXPECT_EQ(WPingMobile(h_), 1);
}

#ifdef _WIN32
TEST_F(StopTest, AWatchedEventRequestsAStopAndClearingResetsIt) {
  HANDLE e = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(WComSetInterruptFd(reinterpret_cast<intptr_t>(e)), 1);
  EXPECT_EQ(WComInterruptRequested(), 0);
  ::SetEvent(e);
  EXPECT_EQ(WComInterruptRequested(), 1);
  EXPECT_EQ(WPingMobile(h_), 0);
  WComClearInterrupt();
  EXPECT_EQ(::WaitForSingleObject(e, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WPingMobile(h_), 1);
  EXPECT_EQ(WComSetInterruptFd(0), 0);  // no handle
  EXPECT_EQ(WComSetInterruptFd(-1), 1);
  ::SetEvent(e);
  EXPECT_EQ(WComInterruptRequested(), 0);
  ::CloseHandle(e);
}
#else
TEST_F(StopTest, AWatchedDescriptorRequestsAStopAndClearingEmptiesIt) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(WComSetInterruptFd(fds[0]), 1);
  EXPECT_EQ(WComInterruptRequested(), 0);
  ASSERT_EQ(::write(fds[1], "\x02\x02", 2), 2);  // two signals, as Python writes them
  EXPECT_EQ(WComInterruptRequested(), 1);
  EXPECT_EQ(WPingMobile(h_), 0);
  WComClearInterrupt();
  EXPECT_EQ(WComInterruptRequested(), 0);
  EXPECT_EQ(WPingMobile(h_), 1);
  // A descriptor that is not open is refused, and the one before stays.
  EXPECT_EQ(WComSetInterruptFd(1 << 20), 0);
  EXPECT_EQ(WComSetInterruptFd(-7), 0);
  ASSERT_EQ(::write(fds[1], "\x02", 1), 1);
  EXPECT_EQ(WComInterruptRequested(), 1);
  WComClearInterrupt();
  EXPECT_EQ(WComSetInterruptFd(-1), 1);
  ASSERT_EQ(::write(fds[1], "\x02", 1), 1);
  EXPECT_EQ(WComInterruptRequested(), 0);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(StopTest, AWatchedPipeWhoseWriterIsGoneIsNoLongerWatched) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(WComSetInterruptFd(fds[0]), 1);
  ::close(fds[1]);
  // Real time: the poll of the 20 ms wait sees the hang-up, not a stop.
  clock::use_real();
  uint8_t b = 0;
  EXPECT_EQ(WComGetWithTimeOut(h_, &b, 20), 0);
  EXPECT_NE(WComGetLastError(), KRX_ERROR_INTERRUPTED);
  EXPECT_EQ(stop::watched(), -1);
  ::close(fds[0]);
}

#endif

// A stop that a step holds off takes effect at the first wait after it.
TEST_F(StopTest, AnUncutStepRunsToItsEndAndTheStopComesAfter) {
  {
    stop::Uncut uncut;
    WComInterrupt();
    EXPECT_FALSE(stop::requested());
    EXPECT_TRUE(stop::pending());
    EXPECT_EQ(WPingMobile(h_), 1);
    EXPECT_EQ(clock::sleep_ms(30), true);
  }
  EXPECT_TRUE(stop::requested());
  restart_stopwatch();
  EXPECT_EQ(clock::sleep_ms(30), false);
  EXPECT_EQ(elapsed(), 0);
}

TEST_F(StopTest, AStopAtAVirtualMomentInsideAnUncutStepWaitsForItsEnd) {
  clock::stop_at(clock::now() + clock::millis(10));
  {
    stop::Uncut uncut;
    EXPECT_TRUE(clock::sleep_ms(30));
    EXPECT_EQ(elapsed(), clock::millis(30));
    EXPECT_TRUE(stop::pending());
  }
  EXPECT_EQ(WPingMobile(h_), 0);
  EXPECT_EQ(elapsed(), clock::millis(30));
}

}  // namespace
}  // namespace krx::test
