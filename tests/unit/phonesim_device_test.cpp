// The sim: device in virtual time: reads wait exactly as long as the line makes them.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "krx/krx.h"
#include "phonesim/phone.h"
#include "phonesim/phone_state.h"
#include "phonesim/sim_device.h"
#include "platform/serial/device_table.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_fixture.h"

namespace krx::test {
namespace {

using phonesim::Nanos;
using serial::Handle;
using serial::LineSettings;
using serial::Parity;
using serial::Status;
using serial::StopBits;
using Bytes = std::vector<std::uint8_t>;

constexpr LineSettings k8N1{57600, 8, Parity::none, StopBits::one};
const Bytes kPing{0x02, 0x01, 0x03, 0x14};
const Bytes kPingAnswer{0x02, 0x02, 0x00, 0x14, 0xAA};

// At 57600 8N1: the ping request takes 4 byte times, the answer starts 1 ms after
// it and its n-th byte is in after n byte times.
constexpr Nanos kRequestEnd = 694'444;
constexpr Nanos kAnswerStart = kRequestEnd + phonesim::kDefaultAnswerDelay;
constexpr Nanos kAnswerByteEnd[] = {0, 173'611, 347'222, 520'833, 694'444, 868'055};

class SimDeviceTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    ASSERT_EQ(serial::open_device(phonesim::kSimBackend, "sim:", &h_), Status::ok);
    ASSERT_EQ(serial::set_line(h_, k8N1), Status::ok);
    set_read_timeout(100);
  }
  void TearDown() override {
    serial::close_device(h_);
    SimTest::TearDown();
  }

  void set_read_timeout(std::uint32_t ms) {
    ASSERT_EQ(serial::set_timeouts(h_, {ms, ms}), Status::ok);
  }

  void write(const Bytes& b) {
    std::size_t put = 0;
    ASSERT_EQ(serial::write(h_, b, &put), Status::ok);
    ASSERT_EQ(put, b.size());
  }

  Bytes read(std::size_t want, Status expected = Status::ok) {
    Bytes buf(want);
    std::size_t got = 0;
    EXPECT_EQ(serial::read(h_, buf, &got), expected);
    buf.resize(got);
    return buf;
  }

  Handle h_ = serial::kNoHandle;
};

struct ReadCase {
  const char* what;
  std::uint32_t timeout_ms;
  std::size_t want;
  Bytes got;
  Nanos returns_at;
};

TEST_F(SimDeviceTest, ReadReturnsAtTheLastByteAskedForOrAtItsTimeout) {
  const ReadCase cases[] = {
      {"all bytes", 100, 5, kPingAnswer, kAnswerStart + kAnswerByteEnd[5]},
      {"first two", 100, 2, {0x02, 0x02}, kAnswerStart + kAnswerByteEnd[2]},
      {"more than come", 100, 8, kPingAnswer, clock::millis(100)},
      {"timeout before the answer", 1, 5, {}, clock::millis(1)},
      {"timeout 0", 0, 5, {}, 0},
  };
  for (const ReadCase& c : cases) {
    phonesim::reset_bench();
    ASSERT_EQ(serial::close_device(h_), Status::ok);
    ASSERT_EQ(serial::open_device(phonesim::kSimBackend, "sim:", &h_), Status::ok);
    ASSERT_EQ(serial::set_line(h_, k8N1), Status::ok);
    set_read_timeout(c.timeout_ms);
    restart_stopwatch();
    write(kPing);
    EXPECT_EQ(read(c.want), c.got) << c.what;
    EXPECT_EQ(elapsed(), c.returns_at) << c.what;
  }
}

TEST_F(SimDeviceTest, BytesThatArrivedWaitForTheNextRead) {
  write(kPing);
  clock::advance_to(start_ + clock::millis(50));
  set_read_timeout(0);
  EXPECT_EQ(read(3), (Bytes{0x02, 0x02, 0x00}));
  EXPECT_EQ(read(5), (Bytes{0x14, 0xAA}));
  EXPECT_EQ(elapsed(), clock::millis(50));
}

TEST_F(SimDeviceTest, PurgeDropsOnlyWhatHasArrived) {
  write(kPing);
  clock::advance_to(start_ + kAnswerStart + kAnswerByteEnd[2]);
  ASSERT_EQ(serial::purge(h_, serial::purge_rx | serial::purge_tx), Status::ok);
  EXPECT_EQ(read(5), (Bytes{0x00, 0x14, 0xAA}));
}

TEST_F(SimDeviceTest, ClearErrorsKeepsReceivedBytes) {
  write(kPing);
  clock::advance_to(start_ + clock::millis(50));
  ASSERT_EQ(serial::clear_errors(h_), Status::ok);
  EXPECT_EQ(read(5), kPingAnswer);
}

TEST_F(SimDeviceTest, WrongParityGetsNoAnswer) {
  ASSERT_EQ(serial::set_line(h_, {57600, 8, Parity::even, StopBits::one}), Status::ok);
  write(kPing);
  EXPECT_EQ(read(5), Bytes{});
  EXPECT_EQ(elapsed(), clock::millis(100));
  ASSERT_EQ(phone().received_bytes().size(), kPing.size());
  EXPECT_TRUE(phone().received_bytes()[0].line_error);
}

TEST_F(SimDeviceTest, AnswerReadWithOtherSettingsIsGarbled) {
  write(kPing);
  ASSERT_EQ(serial::set_line(h_, {57600, 8, Parity::even, StopBits::one}), Status::ok);
  const Bytes got = read(5);
  ASSERT_EQ(got.size(), kPingAnswer.size());
  EXPECT_NE(got, kPingAnswer);
}

TEST_F(SimDeviceTest, ModemLinesAndLineSettingsReachThePhoneAndReadBack) {
  ASSERT_EQ(serial::set_modem_line(h_, serial::ModemLine::dtr, true), Status::ok);
  EXPECT_TRUE(phone().dtr());
  EXPECT_FALSE(phone().rts());
  const LineSettings loader{19200, 8, Parity::even, StopBits::one};
  ASSERT_EQ(serial::set_line(h_, loader), Status::ok);
  LineSettings back;
  ASSERT_EQ(serial::get_line(h_, &back), Status::ok);
  EXPECT_EQ(back, loader);
  EXPECT_EQ(serial::set_line(h_, {0, 8, Parity::none, StopBits::one}), Status::failed);
}

TEST_F(SimDeviceTest, UnpluggedReadAndWriteFailAtOnce) {
  phone().set_unplugged(true);
  std::size_t put = 1;
  EXPECT_EQ(serial::write(h_, kPing, &put), Status::gone);
  EXPECT_EQ(put, 0u);
  EXPECT_EQ(read(5, Status::gone), Bytes{});
  EXPECT_EQ(elapsed(), 0);
}

// A phone takes one port at a time, as a tty opened exclusively does: the holder's
// ping is answered on its own port, and the phone is free again once it closes.
TEST_F(SimDeviceTest, SecondOpenOfAnOpenPhoneIsBusy) {
  Handle h2 = serial::kNoHandle;
  for (const char* name : {"sim:", "sim:default", "sim:default,power=off"})
    EXPECT_EQ(serial::open_device(phonesim::kSimBackend, name, &h2), Status::busy) << name;
  EXPECT_EQ(h2, serial::kNoHandle);
  ASSERT_EQ(serial::open_device(phonesim::kSimBackend, "sim:other", &h2), Status::ok);  // another phone
  ASSERT_EQ(serial::set_line(h2, k8N1), Status::ok);
  ASSERT_EQ(serial::set_timeouts(h2, {100, 100}), Status::ok);
  write(kPing);
  EXPECT_EQ(read(5), kPingAnswer);
  std::array<std::uint8_t, 5> none{};
  std::size_t got = 9;
  EXPECT_EQ(serial::read(h2, none, &got), Status::ok);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(serial::close_device(h2), Status::ok);
  ASSERT_EQ(serial::close_device(h_), Status::ok);
  ASSERT_EQ(serial::open_device(phonesim::kSimBackend, "sim:", &h_), Status::ok);
}

// A write gives up at its write timeout: the 16 characters the transmit FIFO takes at
// once and one more per character time (173.6 us at 57600 Bd) are on the line, the
// rest of the 255 bytes are not sent.
TEST_F(SimDeviceTest, WriteThatCannotFinishInItsTimeoutSendsWhatFitted) {
  Bytes data(255);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  ASSERT_EQ(serial::set_timeouts(h_, {100, 1}), Status::ok);
  std::size_t put = 0;
  EXPECT_EQ(serial::write(h_, data, &put), Status::timeout);
  EXPECT_EQ(put, 21u);
  EXPECT_EQ(elapsed(), clock::millis(1));
  EXPECT_EQ(phone().received_bytes().size(), 21u);
  // With time enough it returns when the last 16 characters wait in the FIFO: the
  // line's end of the 255 characters, less 16 character times.
  phone().reset();
  restart_stopwatch();
  ASSERT_EQ(serial::set_timeouts(h_, {100, 100}), Status::ok);
  EXPECT_EQ(serial::write(h_, data, &put), Status::ok);
  EXPECT_EQ(put, 255u);
  EXPECT_EQ(elapsed(), 255 * 10 * 1'000'000'000LL / 57600 - 16 * kAnswerByteEnd[1]);
  EXPECT_EQ(phone().received_bytes().size(), 255u);
}

TEST_F(SimDeviceTest, OptionsApplyWhenThePhoneIsPutOnTheBench) {
  Handle h2 = serial::kNoHandle;
  ASSERT_EQ(serial::open_device(phonesim::kSimBackend, "sim:bench2,power=off,baud=19200,parity=even", &h2), Status::ok);
  EXPECT_EQ(phone("bench2").power(), phonesim::Power::off);
  EXPECT_EQ(phone("bench2").listen(), (LineSettings{19200, 8, Parity::even, StopBits::one}));
  ASSERT_EQ(serial::close_device(h2), Status::ok);

  // The phone stays on the bench as it is; a later open's options do not touch it.
  ASSERT_EQ(serial::open_device(phonesim::kSimBackend, "sim:bench2,power=service", &h2), Status::ok);
  EXPECT_EQ(phone("bench2").power(), phonesim::Power::off);
  ASSERT_EQ(serial::close_device(h2), Status::ok);

  ASSERT_EQ(serial::open_device(phonesim::kSimBackend, "sim:bench3,power=normal", &h2), Status::ok);
  EXPECT_EQ(phone("bench3").mode_word(), phonesim::kNormalModeWord);
  ASSERT_EQ(serial::close_device(h2), Status::ok);
}

// The next phone on the bench: a phone switched off is replaced after the pause by
// one as the options made it, so run after run finds a phone to adjust.
TEST_F(SimDeviceTest, ASwitchedOffPhoneIsFollowedByAFreshOneAfterThePause) {
  ::setenv("KRX_COM9", "sim:bench4,next_phone_ms=10000,ident=0x1F,eefull_block=5007:2", 1);
  const PortHandle h = WComOpen(8, 57600);
  ASSERT_NE(h, KRX_INVALID_HANDLE);
  phonesim::Phone& p = phone("bench4");
  const std::uint8_t record[] = {0x2C, 0x2C};
  ASSERT_EQ(WWriteEefull(h, 5007, 0, 2, record), 2);
  ASSERT_EQ(WSetDisplayContrast(h, 0x2C), 1);
  ASSERT_EQ(WMobileOff(h), 1);
  const Nanos off = clock::now();

  EXPECT_EQ(WPingMobileFast(h), 0);  // the bench is empty during the pause
  clock::sleep_until(off + clock::millis(9000));
  EXPECT_EQ(WPingMobileFast(h), 0);
  EXPECT_EQ(p.next_phones(), 0);

  clock::sleep_until(off + clock::millis(10000));
  EXPECT_EQ(WPingMobileFast(h), 1);
  EXPECT_EQ(p.next_phones(), 1);
  EXPECT_EQ(p.power(), phonesim::Power::firmware);
  EXPECT_EQ(p.state().ident.identification, 0x1F);  // as the options made it
  EXPECT_FALSE(p.state().display.contrast.has_value());
  std::uint8_t stored[2] = {0xFF, 0xFF};
  ASSERT_EQ(WReadEefull(h, 5007, 0, 2, stored), 2);
  EXPECT_EQ(stored[0], 0);  // a new phone's record, not the one written
  // The record is the new phone's: it begins with the ping that found it.
  ASSERT_FALSE(p.received_frames().empty());
  EXPECT_EQ(p.received_frames().front().service, 0x02);
  EXPECT_EQ(p.received_frames().front().data, Bytes{0x14});
  EXPECT_EQ(WComClose(h), 1);
  ::unsetenv("KRX_COM9");
}

// serial_data: each phone on the bench has its own serial number, one more than the
// phone before.
TEST_F(SimDeviceTest, EachNextPhoneHasItsOwnSerialNumber) {
  ::setenv("KRX_COM9", "sim:bench5,next_phone_ms=100,serial_data=7,hw_data=3:AB", 1);
  const PortHandle h = WComOpen(8, 57600);
  ASSERT_NE(h, KRX_INVALID_HANDLE);
  for (std::uint8_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    std::uint8_t count = 0;
    std::uint8_t data[29] = {};
    ASSERT_EQ(WGetHardwareData(h, 7, &count, data), 1);
    EXPECT_EQ(Bytes(data, data + count), (Bytes{0, 0, 0, n}));
    ASSERT_EQ(WGetHardwareData(h, 3, &count, data), 1);  // the other options stay
    EXPECT_EQ(Bytes(data, data + count), Bytes{0xAB});
    ASSERT_EQ(WMobileOff(h), 1);
    clock::sleep_for(clock::millis(150));
  }
  EXPECT_EQ(phone("bench5").next_phones(), 2);  // the fourth is put on when the line is next used
  EXPECT_EQ(WComClose(h), 1);
  ::unsetenv("KRX_COM9");
}

// A phone that a sim: open puts on the bench keeps a bounded record, as the servers'
// phones do: after 20,000 pings each list holds the latest 4096 to 8192 entries, the
// last ping among them. record=full keeps every entry, for the suites that read it.
TEST_F(SimDeviceTest, TheRecordOfAPhoneOnASimPortIsBoundedUnlessAskedForWhole) {
  constexpr int kPings = 20'000;
  struct Case {
    const char* name;
    std::size_t least, most;
  } cases[] = {
      {"sim:bounded", 4096, 8192},
      {"sim:whole,record=full", kPings, kPings},
      {"sim:small,record=10", 10, 20},
  };
  for (const Case& c : cases) {
    ::setenv("KRX_COM6", c.name, 1);
    const PortHandle h = WComOpen(5, 57600);
    ASSERT_NE(h, KRX_INVALID_HANDLE) << c.name;
    for (int i = 0; i < kPings; ++i) ASSERT_EQ(WPingMobileFast(h), 1) << c.name << " ping " << i;
    ASSERT_EQ(WComClose(h), 1);
    const phonesim::Phone& p = phonesim::bench(std::string(c.name).substr(4, std::string(c.name).find(',') - 4));
    for (const std::size_t n : {p.received_frames().size(), p.sent_frames().size()}) {
      EXPECT_GE(n, c.least) << c.name;
      EXPECT_LE(n, c.most) << c.name;
    }
    EXPECT_GE(p.received_bytes().size(), c.least) << c.name;
    EXPECT_LE(p.received_bytes().size(), 4 * c.most) << c.name;  // 4 bytes a ping
    EXPECT_EQ(p.received_frames().back().data, Bytes{0x14}) << c.name;
  }
  ::unsetenv("KRX_COM6");
}

// A name the phone cannot take finds no phone, and says which option is wrong. The
// phone writes no file: the report is krx-phonesim's.
TEST_F(SimDeviceTest, BadOptionsFindNoDeviceAndSayWhy) {
  struct Case {
    std::string name;
    std::string why;
  };
  const Case cases[] = {
      {"sim:x,power=on", "phone option power=on has a bad value"},
      {"sim:x,baud=0", "phone option baud=0 has a bad value"},
      {"sim:x,baud=fast", "phone option baud=fast has a bad value"},
      {"sim:x,colour=red", "no phone option 'colour'"},
      {"sim:x,power", "phone option 'power' has no value"},
      {"sim:x,hw_info=256:1", "phone option hw_info=256:1 has a bad value"},
      {"sim:x,hw_info=1", "phone option hw_info=1 has a bad value"},
      {"sim:x,hw_data=1:ABC",
       "phone option hw_data=1:ABC has a bad value (SEL:HEX, at most 29 bytes of data)"},
      {"sim:x,hw_data=1:0G",
       "phone option hw_data=1:0G has a bad value (SEL:HEX, at most 29 bytes of data)"},
      // 30 bytes: more than the answer a reader takes (31 bytes) carries; the reason holds
      // all 60 digits and what a value may be.
      {"sim:x,hw_data=1:" + std::string(60, '0'),
       "phone option hw_data=1:" + std::string(60, '0') +
           " has a bad value (SEL:HEX, at most 29 bytes of data)"},
      {"sim:x,late_answers_ms=700:600",
       "phone option late_answers_ms=700:600 has a bad value (MIN:MAX in milliseconds)"},
      {"sim:x,next_phone_ms=-1", "phone option next_phone_ms=-1 has a bad value"},
      {"sim:x,next_phone_ms=3600001", "phone option next_phone_ms=3600001 has a bad value"},
      {"sim:x,eefull_block=5007", "phone option eefull_block=5007 has a bad value"},
      {"sim:x,serial_data=256", "phone option serial_data=256 has a bad value"},
      {"sim:x,serial_data=", "phone option serial_data= has a bad value"},
      {"sim:x,eefull_block=65536:2", "phone option eefull_block=65536:2 has a bad value"},
      {"sim:x,eefull_block=1:4097", "phone option eefull_block=1:4097 has a bad value"},
      {"sim:x,ee_write_data_lost=20", "phone option ee_write_data_lost=20 has a bad value"},
      {"sim:x,ee_write_data_lost=20:1000001",
       "phone option ee_write_data_lost=20:1000001 has a bad value"},
      {"sim:x,report=" + scratch_path("report").string(),
       "report= is written by krx-phonesim only (krx-phonesim --report PATH)"},
      {"sim:x,report", "report= is written by krx-phonesim only (krx-phonesim --report PATH)"},
  };
  for (const Case& c : cases) {
    Handle h2 = serial::kNoHandle;
    std::string why;
    EXPECT_EQ(serial::open_device(phonesim::kSimBackend, c.name.c_str(), &h2, &why), Status::not_found)
        << c.name;
    EXPECT_EQ(why, c.why) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
    EXPECT_FALSE(phonesim::on_bench("x")) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(scratch_path("report")));
}

// A new phone holds what a phone of its type holds: the type 0x1E its contrast record,
// EEFULL block 5007 of two zero bytes; another type nothing. eefull_block adds blocks.
TEST_F(SimDeviceTest, ANewPhoneHoldsTheBlocksOfItsType) {
  struct Case {
    const char* name;
    std::map<std::uint16_t, Bytes> eefull;
  };
  const Case cases[] = {
      {"sim:t1", {{5007, Bytes(2, 0)}}},
      {"sim:t2,ident=0x1E", {{5007, Bytes(2, 0)}}},
      {"sim:t3,ident=0x20", {}},
      {"sim:t4,ident=0x20,eefull_block=5007:2", {{5007, Bytes(2, 0)}}},
      {"sim:t5,eefull_block=77:3,eefull_block=5007:4", {{77, Bytes(3, 0)}, {5007, Bytes(4, 0)}}},
  };
  for (const Case& c : cases) {
    Handle h2 = serial::kNoHandle;
    ASSERT_EQ(serial::open_device(phonesim::kSimBackend, c.name, &h2), Status::ok) << c.name;
    const std::string phone_name = std::string(c.name).substr(4, 2);
    std::map<std::uint16_t, Bytes> held;
    for (const auto& [id, block] : phone(phone_name).state().ee.eefull().blocks) held[id] = block.data;
    EXPECT_EQ(held, c.eefull) << c.name;
    EXPECT_TRUE(phone(phone_name).state().ee.eelite().blocks.empty()) << c.name;
    ASSERT_EQ(serial::close_device(h2), Status::ok);
  }
}

}  // namespace
}  // namespace krx::test
