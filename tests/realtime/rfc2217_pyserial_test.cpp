// Interoperability with an RFC 2217 implementation we did not write: Debian's
// python3-serial. Our client against pyserial's server in front of its loop:// port,
// and pyserial's client against krx-phonesim --rfc2217. Loopback only.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "krx/krx.h"
#include "link/error_code.h"
#include "link/port_table.h"
#include "platform/serial/device_table.h"
#include "tests/support/phonesim_process.h"

namespace krx::test {
namespace {

#ifdef KRX_PYTHON3
constexpr const char* kPython = KRX_PYTHON3;
constexpr const char* kScripts = KRX_REALTIME_DIR;
#else
constexpr const char* kPython = "";
constexpr const char* kScripts = "";
#endif

constexpr int kLineWaitMs = 2000;
constexpr int kMaxStateLines = 20;

std::string script(const char* name) { return std::string(kScripts) + "/" + name; }

class PyserialServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (*kPython == '\0') GTEST_SKIP() << "no Debian python3 found at configure time";
    ASSERT_TRUE(server_.started()) << "the pyserial server did not start";
    ASSERT_NE(server_.port(), 0) << server_.path();
    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(server_.port());
    ::setenv("KRX_COM1", name.c_str(), 1);
    link::dwError = 0;
    h_ = WComOpen(0, 57600);
    ASSERT_NE(h_, KRX_INVALID_HANDLE) << std::hex << WComGetLastError();
  }
  void TearDown() override {
    if (h_ != KRX_INVALID_HANDLE) WComClose(h_);
  }
  // Reads the server's state lines until one equals `want`; the last line seen if none.
  std::string state_becomes(const std::string& want) {
    std::string line;
    for (int i = 0; i < kMaxStateLines && line != want; ++i) {
      line = server_.next_line(kLineWaitMs);
      if (line.empty()) break;
    }
    return line;
  }
  PhonesimProcess server_{
      PhonesimProcess::Command{{kPython, script("rfc2217_loop_server.py")}}};
  PortHandle h_ = KRX_INVALID_HANDLE;
};

// Each call's settings are in force at the server when the call returns.
TEST_F(PyserialServerTest, SettingsAndModemLinesArriveAsSent) {
  struct Step {
    const char* what;
    int (*call)(PortHandle);
    const char* state;
  };
  const Step steps[] = {
      {"open", [](PortHandle) { return 1; },
       "baud=57600 bytesize=8 parity=N stopbits=1 dtr=0 rts=1"},
      {"WComConfigure 19200", [](PortHandle h) { return WComConfigure(h, 19200); },
       "baud=19200 bytesize=8 parity=N stopbits=1 dtr=0 rts=1"},
      {"WComParity even", [](PortHandle h) { return WComParity(h, 2); },
       "baud=19200 bytesize=8 parity=E stopbits=1 dtr=0 rts=1"},
      {"WSetIgnition", [](PortHandle h) { return WSetIgnition(h); },
       "baud=19200 bytesize=8 parity=E stopbits=1 dtr=1 rts=1"},
      {"WResetIgnition", [](PortHandle h) { return WResetIgnition(h); },
       "baud=19200 bytesize=8 parity=E stopbits=1 dtr=0 rts=1"},
      {"WComParity odd", [](PortHandle h) { return WComParity(h, 1); },
       "baud=19200 bytesize=8 parity=O stopbits=1 dtr=0 rts=1"},
      {"WComParity none, 57600",
       [](PortHandle h) { return WComParity(h, 0) == 1 ? WComConfigure(h, 57600) : 0; },
       "baud=57600 bytesize=8 parity=N stopbits=1 dtr=0 rts=1"},
  };
  for (const Step& s : steps) {
    ASSERT_NE(s.call(h_), 0) << s.what << std::hex << " " << WComGetLastError();
    EXPECT_EQ(state_becomes(s.state), s.state) << s.what;
  }
  uint32_t baud = 0;
  ASSERT_EQ(WGetComConfiguration(h_, &baud), 1);
  EXPECT_EQ(baud, 57600u);
}

// Every byte value, 0xFF runs included, goes out and comes back through the loop
// unchanged: IAC doubled and undone on both sides.
TEST_F(PyserialServerTest, EveryByteValuePassesBothWaysUnchanged) {
  std::vector<uint8_t> sent(8, 0xFF);
  sent.resize(8 + 256);
  std::iota(sent.begin() + 8, sent.end(), 0);
  sent.insert(sent.end(), {0xFF, 0xF0, 0xFF, 0xFA, 0xFF, 0xFF, 0x2C});
  for (std::size_t at = 0; at < sent.size(); at += 200) {
    const std::size_t n = std::min<std::size_t>(200, sent.size() - at);
    ASSERT_EQ(WComSendString(h_, static_cast<uint8_t>(n), sent.data() + at), 1);
  }
  std::vector<uint8_t> back(sent.size());
  std::size_t got = 0;
  ASSERT_EQ(WComSetTimeOut(h_, 2000), 1);
  ASSERT_EQ(serial::read(link::device_of(h_), back, &got), serial::Status::ok);
  ASSERT_EQ(got, sent.size());
  EXPECT_EQ(back, sent);
}

// pyserial's client pings krx-phonesim and gets the phone's answer Frame.
TEST(PyserialClientTest, PingsThePhoneOverRfc2217) {
  if (*kPython == '\0') GTEST_SKIP() << "no Debian python3 found at configure time";
  PhonesimProcess phone(PhonesimProcess::Rfc2217{}, KRX_PHONESIM_BIN);
  ASSERT_TRUE(phone.started());
  for (int i = 0; i < 2; ++i) {  // the server listens again after the first client
    PhonesimProcess client(PhonesimProcess::Command{
        {kPython, script("rfc2217_ping_client.py"), std::to_string(phone.port())}});
    EXPECT_EQ(client.path(), "02020014aa") << "client " << i;
  }
}

}  // namespace
}  // namespace krx::test
