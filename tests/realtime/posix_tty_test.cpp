// The posix tty backend on a pseudo terminal, in real time: timeouts, exclusive
// open, hang-up, line settings and raw bytes across the pair.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/serial/backends.h"
#include "platform/serial/device_table.h"
#include "tests/support/real_time_bounds.h"

namespace krx::serial {
namespace {

using test::kLateMs;

double ms_since(clock::Nanos start) {
  return static_cast<double>(clock::now() - start) / clock::kNanosPerMilli;
}

// A pseudo terminal whose slave side is opened through the device table. The test
// keeps its own slave descriptor only to look at the shared line (bytes waiting,
// exclusive mode); it never reads from it.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock::use_real();
    std::array<char, 128> name{};
    ASSERT_EQ(::openpty(&master_, &slave_, name.data(), nullptr, nullptr), 0);
    path_ = name.data();
    ASSERT_EQ(open_device(kPosixTtyBackend, path_.c_str(), &h_), Status::ok);
  }

  void TearDown() override {
    if (is_open(h_)) close_device(h_);
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
  }

  void send_from_master(const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }

  // Waits (at most a second) until `n` bytes sent from the master are readable.
  void wait_arrived(int n) {
    const clock::Nanos start = clock::now();
    int waiting = 0;
    while (ms_since(start) < 1000) {
      ASSERT_EQ(::ioctl(slave_, FIONREAD, &waiting), 0);
      if (waiting >= n) return;
      pollfd p{slave_, POLLIN, 0};
      ::poll(&p, 1, 1);
    }
    FAIL() << "only " << waiting << " of " << n << " bytes arrived";
  }

  // Sends `bytes` from the master and waits until they are readable.
  void arrive_from_master(const std::vector<std::uint8_t>& bytes) {
    send_from_master(bytes);
    wait_arrived(static_cast<int>(bytes.size()));
  }

  std::vector<std::uint8_t> read_master(std::size_t n) {
    std::vector<std::uint8_t> got;
    const clock::Nanos start = clock::now();
    while (got.size() < n && ms_since(start) < 1000) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      std::array<std::uint8_t, 256> buf{};
      const ssize_t k = ::read(master_, buf.data(), std::min(buf.size(), n - got.size()));
      if (k > 0) got.insert(got.end(), buf.begin(), buf.begin() + k);
    }
    return got;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  Handle h_ = kNoHandle;
};

// ---- Read timeouts --------------------------------------------------------------

// A read that waits out its timeout takes [timeout, timeout + kLateMs]; one that
// returns early or at once takes at most kLateMs (well under a timeout of 1000).
struct ReadCase {
  const char* what;
  int sent;            // bytes the master sends before the read
  std::size_t want;
  std::uint32_t timeout_ms;
  std::size_t expect_got;
  double waits_ms;     // the wait due: the timeout, or 0
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }
};

constexpr std::array kReadCases{
    ReadCase{"silent line waits out the timeout", 0, 1, 20, 0, 20},
    ReadCase{"all bytes in returns early", 4, 4, 1000, 4, 0},
    ReadCase{"some bytes in waits out the timeout", 2, 4, 20, 2, 20},
    ReadCase{"timeout 0 returns what is there", 3, 4, 0, 3, 0},
    ReadCase{"timeout 0 on a silent line returns at once", 0, 1, 0, 0, 0},
};

class PtyReadTest : public PtyTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PtyReadTest, ReturnsWhenAllBytesAreInOrTheTimeoutEnds) {
  const ReadCase& c = GetParam();
  std::vector<std::uint8_t> sent;
  for (int i = 0; i < c.sent; ++i) sent.push_back(static_cast<std::uint8_t>(0xA0 + i));
  if (!sent.empty()) {
    arrive_from_master(sent);
  }
  ASSERT_EQ(set_timeouts(h_, {c.timeout_ms, c.timeout_ms}), Status::ok);

  std::array<std::uint8_t, 8> buf{};
  std::size_t got = 99;
  const clock::Nanos start = clock::now();
  const Status st = read(h_, std::span(buf.data(), c.want), &got);
  const double took = ms_since(start);

  EXPECT_EQ(st, Status::ok);
  ASSERT_EQ(got, c.expect_got);
  EXPECT_EQ(std::vector<std::uint8_t>(buf.begin(), buf.begin() + got),
            std::vector<std::uint8_t>(sent.begin(), sent.begin() + got));
  EXPECT_GE(took, c.waits_ms);
  EXPECT_LE(took, c.waits_ms + kLateMs);
}

INSTANTIATE_TEST_SUITE_P(Cases, PtyReadTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

TEST_F(PtyTest, ReadReturnsAsSoonAsLateBytesAreIn) {
  ASSERT_EQ(set_timeouts(h_, {1000, 1000}), Status::ok);
  std::array<std::uint8_t, 3> buf{};
  std::size_t got = 0;
  const clock::Nanos start = clock::now();
  std::thread sender([this] {
    clock::sleep_ms(10);
    send_from_master({1, 2});
    clock::sleep_ms(10);
    send_from_master({3});
  });
  const Status st = read(h_, buf, &got);
  const double took = ms_since(start);
  sender.join();
  EXPECT_EQ(st, Status::ok);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(buf, (std::array<std::uint8_t, 3>{1, 2, 3}));
  EXPECT_GE(took, 20);
  EXPECT_LT(took, 500);
}

// ---- Exclusive open, hang-up, missing device --------------------------------------

TEST_F(PtyTest, SecondOpenOfAHeldPortIsBusyAndLeavesTheHolderExclusive) {
  Handle second = kNoHandle;
  EXPECT_EQ(open_device(kPosixTtyBackend, path_.c_str(), &second), Status::busy);
  EXPECT_EQ(second, kNoHandle);

  // The failed open must not have cleared the holder's exclusive mode.
  int exclusive = 0;
  ASSERT_EQ(::ioctl(slave_, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);

  // Closing the holder frees the port for the next open.
  ASSERT_EQ(close_device(h_), Status::ok);
  ASSERT_EQ(::ioctl(slave_, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  ASSERT_EQ(open_device(kPosixTtyBackend, path_.c_str(), &second), Status::ok);
  EXPECT_EQ(close_device(second), Status::ok);
}

TEST_F(PtyTest, ClosingTheMasterFailsReadAndWriteAtOnce) {
  ASSERT_EQ(set_timeouts(h_, {1000, 1000}), Status::ok);
  EXPECT_FALSE(went_away(h_));
  ::close(master_);
  master_ = -1;

  std::array<std::uint8_t, 4> buf{};
  std::size_t n = 0;
  clock::Nanos start = clock::now();
  EXPECT_EQ(read(h_, buf, &n), Status::gone);
  EXPECT_LT(ms_since(start), kLateMs);
  EXPECT_EQ(n, 0u);

  start = clock::now();
  EXPECT_EQ(write(h_, buf, &n), Status::gone);
  EXPECT_LT(ms_since(start), kLateMs);
  EXPECT_TRUE(went_away(h_));  // the device table keeps what the backend found
}

// The backend's own descriptor of the slave: the one that is not the test's.
int backend_fd(const std::string& path, int own) {
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(e.path().filename().string());
    std::error_code ec;
    if (fd != own && std::filesystem::read_symlink(e.path(), ec) == path) return fd;
  }
  return -1;
}

// A close that fails (here: its descriptor was closed behind its back) keeps the
// device under its handle, and the next close finishes it.
TEST_F(PtyTest, FailedCloseKeepsTheHandleForAnotherClose) {
  const int fd = backend_fd(path_, slave_);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::close(fd), 0);
  const std::size_t open = open_device_count();
  EXPECT_EQ(close_device(h_), Status::failed);
  EXPECT_TRUE(is_open(h_));
  EXPECT_EQ(close_device(h_), Status::ok);
  EXPECT_FALSE(is_open(h_));
  EXPECT_EQ(open_device_count(), open - 1);
}

// A pseudo terminal goes at any speed: it is not taken for a line paced by its baud
// rate, so an answer that comes at once is not held for too early.
TEST_F(PtyTest, APseudoTerminalIsNotPacedByItsSpeed) { EXPECT_FALSE(paced(h_)); }

TEST(PosixTtyOpen, MissingDeviceIsNotFound) {
  Handle h = kNoHandle;
  EXPECT_EQ(open_device(kPosixTtyBackend, "/dev/krx-no-such-tty", &h), Status::not_found);
  EXPECT_EQ(h, kNoHandle);
}

// A name that opens but is no serial device, or that open() refuses for a reason of
// its own, says what it is (WComGetOpenFailure shows this text).
TEST(PosixTtyOpen, WhatIsNoSerialDeviceSaysWhatItIs) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("krx-tty-kinds-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "file").string(), fifo = (dir / "fifo").string();
  { std::FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string name;
    Status status;
    const char* why;
  };
  const Case cases[] = {
      {dir.string(), Status::failed, "a directory, not a serial device"},
      {file, Status::failed, "a regular file, not a serial device"},
      {fifo, Status::failed, "a FIFO, not a serial device"},
      {"/dev/null", Status::failed, "a device that is no terminal, not a serial device"},
      {file + "/tty", Status::failed, "a part of the path is no directory"},
      {"/tmp/" + std::string(300, 'x'), Status::failed, "the name is too long for a file name"},
      {"/dev/krx-no-such-tty", Status::not_found, ""},
  };
  for (const Case& c : cases) {
    Handle h = kNoHandle;
    std::string why;
    EXPECT_EQ(open_device(kPosixTtyBackend, c.name.c_str(), &h, &why), c.status) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
    EXPECT_EQ(h, kNoHandle);
  }
  std::filesystem::remove_all(dir);
}

// A terminal is left as it was found: its settings before the open come back when
// the port closes, whatever the port set meanwhile.
TEST(PosixTtyOpen, TerminalGetsItsSettingsBackAtClose) {
  int master = -1, slave = -1;
  std::array<char, 128> name{};
  ASSERT_EQ(::openpty(&master, &slave, name.data(), nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  before.c_lflag |= ICANON | ECHO | ISIG;
  before.c_iflag |= ICRNL;
  before.c_oflag |= OPOST | ONLCR;
  ::cfsetspeed(&before, B9600);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &before), 0);
  Handle h = kNoHandle;
  ASSERT_EQ(open_device(kPosixTtyBackend, name.data(), &h), Status::ok);
  ASSERT_EQ(set_line(h, LineSettings{57600, 8, Parity::even, StopBits::one}), Status::ok);
  termios during{};
  ASSERT_EQ(::tcgetattr(slave, &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "raw while open";
  std::size_t put = 0;
  const std::uint8_t bytes[] = {0x02, 0x01, 0x03, 0x14};
  ASSERT_EQ(serial::write(h, bytes, &put), Status::ok);
  ASSERT_EQ(close_device(h), Status::ok);
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B9600));
  ::close(slave);
  ::close(master);
}

// ---- Line settings ----------------------------------------------------------------

// A pseudo terminal has no wire: the kernel runs it at 8 data bits without parity
// whatever is asked, and keeps the rate, the stop bits and the parity-select bits.
// get_line must report what the device runs, not what was asked; the select bits,
// seen through the test's own descriptor, show that mark and space went down.
struct LineCase {
  LineSettings set;
  LineSettings reads;
  tcflag_t select_bits;  // PARODD and CMSPAR as the device holds them
};

constexpr std::array kLineCases{
    LineCase{{57600, 8, Parity::none, StopBits::one}, {57600, 8, Parity::none, StopBits::one}, 0},
    LineCase{{19200, 8, Parity::even, StopBits::one}, {19200, 8, Parity::none, StopBits::one}, 0},
    LineCase{{9600, 8, Parity::odd, StopBits::one},
             {9600, 8, Parity::none, StopBits::one}, PARODD},
    LineCase{{9600, 8, Parity::mark, StopBits::one},
             {9600, 8, Parity::none, StopBits::one}, PARODD | CMSPAR},
    LineCase{{9600, 8, Parity::space, StopBits::one},
             {9600, 8, Parity::none, StopBits::one}, CMSPAR},
    LineCase{{115200, 7, Parity::none, StopBits::two}, {115200, 8, Parity::none, StopBits::two}, 0},
    // Not a standard rate: termios2 carries it as a number.
    LineCase{{250000, 8, Parity::none, StopBits::one}, {250000, 8, Parity::none, StopBits::one}, 0},
    // termios has one or two stop bits: 1.5 is set as two.
    LineCase{{4800, 8, Parity::none, StopBits::one_and_half},
             {4800, 8, Parity::none, StopBits::two}, 0},
};

TEST_F(PtyTest, LineSettingsReadBackAsTheDeviceRunsThem) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(testing::Message() << c.set.baud << " " << int{c.set.data_bits} << " parity "
                                    << int(c.set.parity));
    ASSERT_EQ(set_line(h_, c.set), Status::ok);
    LineSettings got{};
    ASSERT_EQ(get_line(h_, &got), Status::ok);
    EXPECT_EQ(got, c.reads);
    termios t{};
    ASSERT_EQ(::tcgetattr(slave_, &t), 0);
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.select_bits);
  }
}

// What stty and any other program see with the ordinary termios calls: a standard
// rate as its own constant, any other as the plain-number flag (0010000, BOTHER), and
// the device reads back the rate in force either way.
TEST_F(PtyTest, StandardRatesAreSetWithTheirTermiosConstant) {
  constexpr speed_t kPlainNumber = 0010000;
  const struct {
    std::uint32_t baud;
    speed_t shown;
  } cases[] = {{57600, B57600}, {19200, B19200}, {9600, B9600},      {115200, B115200},
               {230400, B230400}, {50, B50},      {4000000, B4000000}, {250000, kPlainNumber},
               {31250, kPlainNumber}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    ASSERT_EQ(set_line(h_, {c.baud, 8, Parity::none, StopBits::one}), Status::ok);
    termios t{};
    ASSERT_EQ(::tcgetattr(slave_, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), c.shown);
    EXPECT_EQ(::cfgetispeed(&t), c.shown);
    LineSettings got{};
    ASSERT_EQ(get_line(h_, &got), Status::ok);
    EXPECT_EQ(got.baud, c.baud);
  }
}

TEST_F(PtyTest, ImpossibleLineSettingsAreRefusedAndLeaveTheLine) {
  const LineSettings good{19200, 8, Parity::none, StopBits::two};
  ASSERT_EQ(set_line(h_, good), Status::ok);
  const std::array bad{
      LineSettings{0, 8, Parity::none, StopBits::one},
      LineSettings{9600, 9, Parity::none, StopBits::one},
      LineSettings{9600, 4, Parity::none, StopBits::one},
      LineSettings{9600, 8, static_cast<Parity>(5), StopBits::one},
      LineSettings{9600, 8, Parity::none, static_cast<StopBits>(3)},
  };
  for (const LineSettings& s : bad) {
    EXPECT_EQ(set_line(h_, s), Status::failed);
    LineSettings got{};
    ASSERT_EQ(get_line(h_, &got), Status::ok);
    EXPECT_EQ(got, good);
  }
}

TEST_F(PtyTest, ModemLinesOfAPtyAreNotSupported) {
  for (ModemLine line : {ModemLine::dtr, ModemLine::rts})
    for (bool on : {true, false}) EXPECT_EQ(set_modem_line(h_, line, on), Status::not_supported);
}

// ---- Bytes across the pair ----------------------------------------------------------

// Bytes a cooked line would change or eat: NUL, LF, CR, XON, XOFF, ^C, DEL, 0xFF.
const std::vector<std::uint8_t> kRawBytes{0x02, 0x00, 0x0A, 0x0D, 0x11, 0x13, 0x03, 0x7F, 0xFF};

TEST_F(PtyTest, BytesCrossThePairUnchangedBothWays) {
  ASSERT_EQ(set_timeouts(h_, {500, 500}), Status::ok);
  std::size_t put = 0;
  ASSERT_EQ(write(h_, kRawBytes, &put), Status::ok);
  EXPECT_EQ(put, kRawBytes.size());
  EXPECT_EQ(read_master(kRawBytes.size()), kRawBytes);

  send_from_master(kRawBytes);
  std::vector<std::uint8_t> back(kRawBytes.size());
  std::size_t got = 0;
  ASSERT_EQ(read(h_, back, &got), Status::ok);
  EXPECT_EQ(got, kRawBytes.size());
  EXPECT_EQ(back, kRawBytes);
}

TEST_F(PtyTest, ClearErrorsKeepsReceivedBytesAndPurgeDropsThem) {
  ASSERT_EQ(set_timeouts(h_, {0, 0}), Status::ok);
  arrive_from_master({7, 8, 9});
  EXPECT_EQ(clear_errors(h_), Status::ok);
  std::array<std::uint8_t, 1> one{};
  std::size_t got = 0;
  ASSERT_EQ(read(h_, one, &got), Status::ok);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(one[0], 7);

  EXPECT_EQ(purge(h_, purge_rx | purge_tx), Status::ok);
  ASSERT_EQ(read(h_, one, &got), Status::ok);
  EXPECT_EQ(got, 0u);
}

// ---- The device's own receive buffer ------------------------------------------------

// One read takes from the driver all that has arrived; what the caller did not ask
// for is handed on by the next reads, in order, before anything newer.
TEST_F(PtyTest, BytesTakenInOneReadAreHandedOnInOrder) {
  ASSERT_EQ(set_timeouts(h_, {1000, 1000}), Status::ok);
  arrive_from_master({1, 2, 3, 4, 5, 6});
  std::array<std::uint8_t, 2> two{};
  std::size_t got = 0;
  ASSERT_EQ(read(h_, two, &got), Status::ok);
  EXPECT_EQ(two, (std::array<std::uint8_t, 2>{1, 2}));
  int waiting = -1;
  ASSERT_EQ(::ioctl(slave_, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0);  // the other four are the device's now

  arrive_from_master({7});
  std::array<std::uint8_t, 5> five{};
  ASSERT_EQ(read(h_, five, &got), Status::ok);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(five, (std::array<std::uint8_t, 5>{3, 4, 5, 6, 7}));
}

// Bytes the device took before the line hung up are still handed on; then it is gone.
TEST_F(PtyTest, BufferedBytesOutliveAHangUp) {
  ASSERT_EQ(set_timeouts(h_, {1000, 1000}), Status::ok);
  arrive_from_master({1, 2, 3});
  std::array<std::uint8_t, 1> one{};
  std::size_t got = 0;
  ASSERT_EQ(read(h_, one, &got), Status::ok);
  ::close(master_);
  master_ = -1;
  for (const std::uint8_t expected : {2, 3}) {
    ASSERT_EQ(read(h_, one, &got), Status::ok);
    ASSERT_EQ(got, 1u);
    EXPECT_EQ(one[0], expected);
  }
  const clock::Nanos start = clock::now();
  EXPECT_EQ(read(h_, one, &got), Status::gone);
  EXPECT_LT(ms_since(start), kLateMs);
}

struct PurgeCase {
  const char* what;
  unsigned flags;
  bool more_in_driver;  // bytes that came after the device's last read
  friend void PrintTo(const PurgeCase& c, std::ostream* os) { *os << c.what; }
};

constexpr std::array kPurgeCases{
    PurgeCase{"receive purge, only the device's buffer holds bytes", purge_rx, false},
    PurgeCase{"receive purge, the driver holds more", purge_rx, true},
    PurgeCase{"both ways, the driver holds more", purge_rx | purge_tx, true},
};

class PtyPurgeTest : public PtyTest, public ::testing::WithParamInterface<PurgeCase> {};

// A receive purge drops what the device has buffered and what waits in the driver;
// bytes that come after it are read as usual.
TEST_P(PtyPurgeTest, DropsBufferedAndWaitingBytes) {
  const PurgeCase& c = GetParam();
  ASSERT_EQ(set_timeouts(h_, {0, 0}), Status::ok);
  arrive_from_master({7, 8, 9});
  std::array<std::uint8_t, 1> one{};
  std::size_t got = 0;
  ASSERT_EQ(read(h_, one, &got), Status::ok);
  ASSERT_EQ(got, 1u);
  if (c.more_in_driver) {
    arrive_from_master({10, 11});
  }
  EXPECT_EQ(purge(h_, c.flags), Status::ok);
  ASSERT_EQ(read(h_, one, &got), Status::ok);
  EXPECT_EQ(got, 0u);

  arrive_from_master({12});
  ASSERT_EQ(read(h_, one, &got), Status::ok);
  ASSERT_EQ(got, 1u);
  EXPECT_EQ(one[0], 12);
}

INSTANTIATE_TEST_SUITE_P(Cases, PtyPurgeTest, ::testing::ValuesIn(kPurgeCases),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

}  // namespace
}  // namespace krx::serial
