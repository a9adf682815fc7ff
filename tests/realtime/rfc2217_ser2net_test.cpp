// Interoperability with an RFC 2217 server we did not write: Debian's ser2net in front
// of krx-phonesim --pty, a line without modem lines, whose DTR and RTS requests
// ser2net leaves unanswered. A ser2net process of the test's own, with its own
// configuration file in a scratch folder, on a free loopback port, ended by its pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "krx/krx.h"
#include "link/error_code.h"
#include "link/port_table.h"
#include "platform/serial/device_table.h"
#include "tests/support/fake_rfc2217_server.h"
#include "tests/support/line_checks.h"
#include "tests/support/phonesim_process.h"
#include "tests/support/scratch.h"

namespace krx::test {
namespace {

namespace fs = std::filesystem;

#ifdef KRX_SER2NET_BIN
constexpr const char* kSer2net = KRX_SER2NET_BIN;
#else
constexpr const char* kSer2net = "";
#endif

constexpr int kRunBoundMs = 30000;
constexpr double kModemLineWaitMs = 250;  // the backend's wait for a first DTR or RTS answer
constexpr double kAfterOpenMs = 100;

class Ser2netTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (*kSer2net == '\0')
      GTEST_SKIP() << "ser2net is not installed (scripts/install-deps.sh installs it): "
                      "the run through ser2net is not tested";
    dir_ = scratch_path("ser2net");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    phone_ = std::make_unique<PhonesimProcess>(
        KRX_PHONESIM_BIN,
        std::vector<std::string>{"--phone", "power=service,ident=0x1E,eefull_block=5007:2",
                                 "--report", peer_path(dir_ / "phone")});
    ASSERT_TRUE(phone_->started()) << "krx-phonesim did not start";
    // A port taken meanwhile by another program makes ser2net fail: try again.
    for (int attempt = 0; attempt < 3 && !(server_ && server_->started()); ++attempt) {
      port_ = unused_loopback_port();
      const fs::path config = dir_ / "ser2net.yaml";
      std::ofstream(config) << "%YAML 1.1\n---\n"
                            << "connection: &phone\n"
                            << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << port_ << "\n"
                            << "  connector: serialdev," << phone_->path() << ",57600n81,local\n";
      // -n: in the foreground; -u: no UUCP lock files outside the scratch folder.
      server_ = std::make_unique<PhonesimProcess>(PhonesimProcess::Listener{
          {kSer2net, "-n", "-u", "-c", peer_path(config)}, port_});
    }
    ASSERT_TRUE(server_->started()) << "ser2net did not listen";
    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(port_);
    ::setenv("KRX_COM1", name.c_str(), 1);
  }
  void TearDown() override {
    server_.reset();
    phone_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  fs::path dir_;
  int port_ = 0;
  std::unique_ptr<PhonesimProcess> phone_;
  std::unique_ptr<PhonesimProcess> server_;
};

// The whole adjustment through ser2net, against a phone already in service mode (a
// line without DTR cannot start one through its bootstrap loader).
TEST_F(Ser2netTest, BatchRunAdjustsThePhone) {
  PhonesimProcess run(PhonesimProcess::Command{{KRX_CONTRAST_ADJUST_BIN, "--batch", "--port", "1",
                                                "--contrast", "300", "--ini",
                                                (dir_ / "default.ini").string()}});
  EXPECT_EQ(run.path(), "result: success");
  EXPECT_EQ(run.wait_exit(kRunBoundMs), 0);
  phone_->stop();  // the phone reports what it holds when its server stops
  const std::string held = file_text(dir_ / "phone");
  EXPECT_NE(held.find("eefull 5007: 2C 2C\n"), std::string::npos) << held;
  EXPECT_NE(held.find("display contrast: 0x2C\n"), std::string::npos) << held;
}

// The open goes on after one short wait each for DTR and RTS, the ignition fails at
// once and says so only by its result, and the line carries Frames.
TEST_F(Ser2netTest, LineWithoutModemLinesOpensAndCarriesFrames) {
  auto t0 = RealClock::now();
  const PortHandle h = WComOpen(0, 57600);
  const double took = ms_since(t0);
  ASSERT_NE(h, KRX_INVALID_HANDLE) << std::hex << WComGetLastError();
  EXPECT_GE(took, 2 * kModemLineWaitMs + kAfterOpenMs);
  EXPECT_LE(took, late_bound(2 * kModemLineWaitMs + kAfterOpenMs, 3));
  link::dwError = 0;
  t0 = RealClock::now();
  EXPECT_EQ(WSetIgnition(h), 0);
  EXPECT_EQ(WResetIgnition(h), 0);
  EXPECT_LT(ms_since(t0), kLateMs);  // not a modem-line wait of 250 ms each
  EXPECT_EQ(WComGetLastError(), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ping(h)) << std::hex << WComGetLastError();
  expect_short_timeout_kept(h);
  EXPECT_EQ(WComClose(h), 1);
}

// ser2net answers PURGE-DATA, so purges go to it and are awaited: each is answered
// within the answer bound and drops what the phone sent before it (a ping's answer
// left unread is not read after the purge), and the ping after them is answered.
TEST_F(Ser2netTest, PurgesAreAnsweredAndDropWhatCameBefore) {
  const PortHandle h = WComOpen(0, 57600);
  ASSERT_NE(h, KRX_INVALID_HANDLE) << std::hex << WComGetLastError();
  const std::uint8_t request[] = {0x14};
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(WComWrite(h, 0x02, 1, request), 1);  // its answer is left unread
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // and has come by now
    const auto t = RealClock::now();
    EXPECT_EQ(serial::purge(link::device_of(h), serial::purge_rx), serial::Status::ok);
    EXPECT_LT(ms_since(t), kLateMs) << "purge " << i;  // an answer, not the 1 s bound
    std::uint8_t b = 0;
    EXPECT_EQ(WComGetWithTimeOut(h, &b, 20), 0) << "purge " << i << " left " << int{b};
  }
  EXPECT_TRUE(ping(h)) << std::hex << WComGetLastError();
  EXPECT_EQ(WComClose(h), 1);
}

}  // namespace
}  // namespace krx::test
