// The ErrorCode tables and the functions that read them.
#include <cstring>
#include <string>

#include "krx/krx.h"
#include "link/error_code.h"
#include "tests/support/sim_fixture.h"

namespace krx::test {
namespace {

using ErrorTest = SimTest;

// Fills all 80 bytes with 'x' before the call, so a byte that the getter leaves unwritten shows up
// later. The array is taken by reference because a plain pointer would make sizeof give the size
// of the pointer.
std::string text_of(void (*get)(uint32_t, char*), uint32_t code, char (&buf)[80]) {
  std::memset(buf, 'x', sizeof buf);
  get(code, buf);
  return buf;
}

TEST_F(ErrorTest, CodesReadThroughBothTables) {
  struct Row {
    uint32_t code;
    const char* function;
    const char* message;
  };
  const Row rows[] = {
      {0x00000000, "WComPrintLastError", "No error description available"},
      {0x00030031, "WComRead", "KRX Message length overflow"},
      {0x00020006, "WComWrite", "Could not write to serial device"},
      {0x0025002C, "WGetComConfiguration", "Could not read configuration of serial device"},
      {0x004A0051, "WReadGainDevPgcIndex", "Index out ouf bounds"},
      {0x0000003D, "WComPrintLastError", "KRX-Comm.: No response for \"close loop\""},
      {KRX_ERROR_INTERRUPTED, "WComInterrupt", "Interrupted by a stop request"},
      // Beyond a table: its row 0, nothing read outside it.
      {0x004C0053, "WComPrintLastError", "No error description available"},
      {0xFFFFFFFF, "WComPrintLastError", "No error description available"},
  };
  char buf[80];
  for (const Row& r : rows) {
    EXPECT_EQ(text_of(WComGetErrorFunction, r.code, buf), r.function) << std::hex << r.code;
    EXPECT_EQ(text_of(WComGetErrorString, r.code, buf), r.message) << std::hex << r.code;
    for (std::size_t i = std::strlen(buf); i < sizeof buf; ++i) ASSERT_EQ(buf[i], '\0');
  }
}

TEST_F(ErrorTest, LastErrorStaysAfterSuccess) {
  EXPECT_EQ(WComGetLastError(), 0u);
  EXPECT_EQ(WComClose(12345), 0);
  // The failed close leaves function row 0x30 with message row 0x37. The successful calls below
  // must not reset it, so a non-zero last error does not mean that the latest call failed.
  EXPECT_EQ(WComGetLastError(), 0x00300037u);
  PortHandle h = WComOpen(0, 57600);
  ASSERT_NE(h, KRX_INVALID_HANDLE);
  EXPECT_EQ(WComGetLastError(), 0x00300037u);
  EXPECT_EQ(WComClose(h), 1);
  EXPECT_EQ(WComGetLastError(), 0x00300037u);
}

struct Box {
  void* owner = nullptr;
  std::string caption, text;
  int calls = 0;
};
// Lives at namespace scope because record_box is passed as a plain function pointer and ignores
// its context argument.
Box seen;

int record_box(void* owner, const char* caption, const char* text) {
  seen.owner = owner;
  seen.caption = caption;
  seen.text = text;
  ++seen.calls;
  return 42;
}

TEST_F(ErrorTest, PrintLastErrorShowsOneBoxAndKeepsTheCode) {
  WComSetMessageBox(record_box);
  seen = {};
  EXPECT_EQ(WComPrintLastError(nullptr), 42);
  EXPECT_EQ(seen.caption, "WComPrintLastError");
  EXPECT_EQ(seen.text, "No error description available");
  link::set_error(0x00030031);
  int window = 0;
  EXPECT_EQ(WComPrintLastError(&window), 42);
  EXPECT_EQ(seen.owner, &window);
  EXPECT_EQ(seen.caption, "WComRead");
  EXPECT_EQ(seen.text, "KRX Message length overflow");
  EXPECT_EQ(seen.calls, 2);
  EXPECT_EQ(WComGetLastError(), 0x00030031u);
  WComSetMessageBox(nullptr);  // the built-in box again: stderr, and OK
  EXPECT_EQ(WComPrintLastError(nullptr), 1);
  EXPECT_EQ(seen.calls, 2);
}

}  // namespace
}  // namespace krx::test
