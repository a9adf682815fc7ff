// The per-port trace file, byte for byte.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "krx/krx.h"
#include "link/error_code.h"
#include "link/trace.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/scratch.h"

namespace krx::test {
namespace {

namespace fs = std::filesystem;

class TraceTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    dir_ = scratch_path("trace");
    fs::create_directories(dir_);
    h_ = WComOpen(0, 57600);
    ASSERT_NE(h_, KRX_INVALID_HANDLE);
  }
  void TearDown() override {
    SimTest::TearDown();
    fs::remove_all(dir_);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  static std::string contents(const std::string& p) { return file_text(p, std::ios::binary); }
  void start(const char* name) {
    ASSERT_EQ(WComStartDebugging(h_, path(name).c_str()), 1);
    restart_stopwatch();
  }
  // The port takes a trace of its own in `name`: `byte` written gives the one `line`.
  void expect_traces_a_byte(const char* name, uint8_t byte, const char* line) {
    start(name);
    ASSERT_EQ(WComPut(h_, byte), 1);
    ASSERT_EQ(WComSopDebugging(h_), 1);
    EXPECT_EQ(contents(path(name)), line);
  }
  fs::path dir_;
  PortHandle h_ = 0;
};

TEST_F(TraceTest, FrameAndByteLinesByteForByte) {
  start("t.log");
  clock::sleep_ms(15);
  ASSERT_EQ(WComPut(h_, 0x55), 1);
  clock::sleep_ms(1234 - 15);
  const uint8_t ping[] = {0x14};
  ASSERT_EQ(WComWrite(h_, 0x02, 1, ping), 1);
  uint8_t s, len;
  std::array<uint8_t, 32> data{};
  ASSERT_EQ(WComReceive(h_, 0x02, 0x14, &s, &len, data.data()), 1);
  const long answered = static_cast<long>(elapsed() / clock::kNanosPerMilli);
  ASSERT_EQ(WComSopDebugging(h_), 1);
  EXPECT_EQ(contents(path("t.log")),
            "1: T:15 D:55\r\n"
            "1: T:1234 S:02 L:01 C:03 D:14\r\n"
            "2: T:" + std::to_string(answered) + " S:02 L:02 C:00 D:14,AA\r\n");
}

// 200 days into a trace: the time is still exact and printed as its low 32 bits.
TEST_F(TraceTest, TimeLongAfterTheStartIsItsLow32Bits) {
  start("t.log");
  constexpr std::int64_t kMs = 200LL * 24 * 3600 * 1000;  // 17 280 000 000 ms
  clock::advance_to(clock::now() + clock::millis(kMs));
  ASSERT_EQ(WComPut(h_, 0x55), 1);
  ASSERT_EQ(WComSopDebugging(h_), 1);
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(kMs));
  EXPECT_EQ(low, 100130816);
  EXPECT_EQ(contents(path("t.log")), "1: T:100130816 D:55\r\n");
}

TEST_F(TraceTest, NoTraceWritesNothingAndLeavesTheLastError) {
  ASSERT_EQ(WComPut(h_, 0x55), 1);
  EXPECT_EQ(WComGetLastError(), 0u);
  start("t.log");
  ASSERT_EQ(WComSopDebugging(h_), 1);
  ASSERT_EQ(WComPut(h_, 0x55), 1);
  EXPECT_EQ(contents(path("t.log")), "");
  EXPECT_EQ(WComGetLastError(), 0u);
}

TEST_F(TraceTest, StartTwiceStopTwiceAndABadPath) {
  start("first.log");
  EXPECT_EQ(WComStartDebugging(h_, path("second.log").c_str()), 0);
  EXPECT_EQ(WComGetLastError(), 0x00010036u);
  ASSERT_EQ(WComPut(h_, 0x01), 1);
  ASSERT_EQ(WComSopDebugging(h_), 1);
  EXPECT_EQ(contents(path("first.log")), "1: T:0 D:01\r\n");
  EXPECT_FALSE(fs::exists(path("second.log")));

  EXPECT_EQ(WComSopDebugging(h_), 0);
  EXPECT_EQ(WComGetLastError(), 0x00300038u);

  EXPECT_EQ(WComStartDebugging(h_, path("no/such/dir.log").c_str()), 0);
  EXPECT_EQ(WComGetLastError(), 0x00010001u);
  ASSERT_EQ(WComPut(h_, 0x02), 1);  // the port stays usable
  expect_traces_a_byte("later.log", 0x03, "1: T:0 D:03\r\n");
}

// The file of another port's trace is refused before it is emptied, by its name or
// through a link; the first trace goes on and, once stopped, frees the file.
TEST_F(TraceTest, AnotherPortsTraceFileIsRefusedAndKept) {
  const PortHandle other = WComOpen(1, 57600);
  ASSERT_NE(other, KRX_INVALID_HANDLE);
  start("t.log");
  ASSERT_EQ(WComPut(h_, 0x01), 1);
  std::vector<std::string> names{path("t.log")};
#ifndef _WIN32
  fs::create_symlink(path("t.log"), path("link.log"));
  names.push_back(path("link.log"));
#endif
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    link::dwError = 0;
    EXPECT_EQ(WComStartDebugging(other, name.c_str()), 0);
    EXPECT_EQ(WComGetLastError(), 0x00010001u);
    ASSERT_EQ(WComPut(other, 0x09), 1);  // not traced anywhere
  }
  ASSERT_EQ(WComPut(h_, 0x02), 1);
  EXPECT_EQ(contents(path("t.log")), "1: T:0 D:01\r\n1: T:0 D:02\r\n");
  ASSERT_EQ(WComSopDebugging(h_), 1);
  ASSERT_EQ(WComStartDebugging(other, path("t.log").c_str()), 1);
  ASSERT_EQ(WComPut(other, 0x03), 1);
  ASSERT_EQ(WComSopDebugging(other), 1);
  EXPECT_EQ(contents(path("t.log")), "1: T:0 D:03\r\n");
}

// What is not a regular file fails at once, without blocking in open(), and leaves
// the port as it was.
TEST_F(TraceTest, OnlyARegularFileTakesATrace) {
  fs::create_directory(path("a-folder"));
  std::vector<std::string> names{path("a-folder")};
#ifdef _WIN32
  names.push_back("NUL");
#else
  names.push_back("/dev/null");
  ASSERT_EQ(::mkfifo(path("unread.fifo").c_str(), 0600), 0);
  names.push_back(path("unread.fifo"));  // nobody reads it: open() would wait for ever
  ASSERT_EQ(::mkfifo(path("read.fifo").c_str(), 0600), 0);
  const int reader = ::open(path("read.fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  names.push_back(path("read.fifo"));
#endif
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    link::dwError = 0;
    EXPECT_EQ(WComStartDebugging(h_, name.c_str()), 0);
    EXPECT_EQ(WComGetLastError(), 0x00010001u);
    EXPECT_EQ(link::thDevice[0], nullptr);
  }
#ifndef _WIN32
  ::close(reader);
#endif
  expect_traces_a_byte("t.log", 0x04, "1: T:0 D:04\r\n");
}

#ifndef _WIN32
// A symbolic link is not followed, whether its target exists or not: the file it
// points to is not the caller's to empty, and a missing one is not made.
TEST_F(TraceTest, SymbolicLinkTakesNoTrace) {
  std::ofstream(path("notes.txt")) << "notes\n";
  fs::create_symlink(path("notes.txt"), path("to-notes"));
  fs::create_symlink(path("missing.txt"), path("dangling"));
  for (const char* name : {"to-notes", "dangling"}) {
    SCOPED_TRACE(name);
    link::dwError = 0;
    EXPECT_EQ(WComStartDebugging(h_, path(name).c_str()), 0);
    EXPECT_EQ(WComGetLastError(), 0x00010001u);
    EXPECT_EQ(link::thDevice[0], nullptr);
  }
  EXPECT_EQ(contents(path("notes.txt")), "notes\n");
  EXPECT_FALSE(fs::exists(path("missing.txt")));
  expect_traces_a_byte("t.log", 0x04, "1: T:0 D:04\r\n");
}
#endif

// Closing the port ends its trace: the next opening of the index is not recorded in
// the old file and can start a trace of its own.
TEST_F(TraceTest, CloseEndsTheTrace) {
  start("first.log");
  ASSERT_EQ(WComPut(h_, 0x01), 1);
  ASSERT_EQ(WComClose(h_), 1);
  EXPECT_EQ(link::thDevice[0], nullptr);
  EXPECT_EQ(WComSopDebugging(h_), 0);  // the handle is gone with its trace
  h_ = WComOpen(0, 57600);
  ASSERT_NE(h_, KRX_INVALID_HANDLE);
  ASSERT_EQ(WComPut(h_, 0x02), 1);
  EXPECT_EQ(contents(path("first.log")), "1: T:0 D:01\r\n");
  expect_traces_a_byte("second.log", 0x03, "1: T:0 D:03\r\n");
}

TEST_F(TraceTest, FailedDataReadLeavesTheHeaderHalfLine) {
  start("t.log");
  phone().inject({0x05, 0x03, 0x06, 0x01}, clock::now());
  uint8_t s, len;
  std::array<uint8_t, 32> data{};
  EXPECT_EQ(WComRead(h_, &s, &len, data.data()), 0);
  EXPECT_EQ(WComGetLastError(), 0x0003000Au);
  const long t = 0;  // the header's three bytes arrive within the first millisecond
  ASSERT_EQ(WComPut(h_, 0x55), 1);
  const long put = static_cast<long>(elapsed() / clock::kNanosPerMilli);
  ASSERT_EQ(WComSopDebugging(h_), 1);
  EXPECT_EQ(contents(path("t.log")), "2: T:" + std::to_string(t) +
                                         " S:05 L:03 C:06 D:1: T:" + std::to_string(put) +
                                         " D:55\r\n");
}

TEST_F(TraceTest, ThirtyTwoByteFrameGivesOneLine) {
  start("t.log");
  std::vector<uint8_t> line = {0x05, 32, 0x05 ^ 32};
  std::string expected = "2: T:0 S:05 L:20 C:25 D:";
  for (int i = 0; i < 32; ++i) {
    line.push_back(static_cast<uint8_t>(0xE0 + i));
    char field[4];
    std::snprintf(field, sizeof field, i < 31 ? "%.2X," : "%.2X", 0xE0 + i);
    expected += field;
  }
  expected += "\r\n";
  phone().inject(line, clock::now());
  uint8_t s, len;
  std::array<uint8_t, 32> data{};
  ASSERT_EQ(WComRead(h_, &s, &len, data.data()), 1);
  ASSERT_EQ(WComSopDebugging(h_), 1);
  EXPECT_EQ(contents(path("t.log")), expected);
}

TEST_F(TraceTest, LongStringContinuesOnFurtherLines) {
  start("t.log");
  std::vector<uint8_t> text(255);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(WComSendString(h_, 255, text.data()), 1);
  ASSERT_EQ(WComSopDebugging(h_), 1);
  std::string log = contents(path("t.log"));
  std::istringstream lines(log);
  std::string l;
  std::size_t fields = 0, count = 0;
  int next = 0;
  std::string prefix;  // every line of the string carries the same direction and time
  while (std::getline(lines, l)) {
    ++count;
    ASSERT_LT(l.size(), 200u);
    const std::size_t data = l.find(" D:") + 3;
    if (prefix.empty()) prefix = l.substr(0, data);
    ASSERT_EQ(l.substr(0, data), prefix) << l;
    ASSERT_EQ(l.back(), '\r');
    std::istringstream f(l.substr(data, l.size() - data - 1));
    std::string hex;
    while (std::getline(f, hex, ',')) {
      EXPECT_EQ(std::stoi(hex, nullptr, 16), next++);
      ++fields;
    }
  }
  EXPECT_EQ(fields, 255u);
  EXPECT_GT(count, 1u);
  EXPECT_EQ(prefix.rfind("1: T:", 0), 0u);
}

}  // namespace
}  // namespace krx::test
