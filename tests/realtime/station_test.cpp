// A station: contrast-adjust --batch with several ports, each adjusted by a child
// process of its own, against krx-phonesim phones on pseudo terminals, in real time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "krx/krx.h"
#include "tests/support/phonesim_process.h"
#include "tests/support/scratch.h"

namespace krx::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A run takes about 1.2 s here: the 1 s settling wait, the rest on the line.
constexpr auto kRunBound = std::chrono::seconds(60);

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct Outcome {
  int exit_code = -1;  // -1: killed at the bound
  std::vector<std::string> out;
  std::string err;
};

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_path("station");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    for (int port : ports_) ::unsetenv(("KRX_COM" + std::to_string(port)).c_str());
    phones_.clear();
    fs::remove_all(dir_);
  }

  // A krx-phonesim phone on a pseudo terminal as COM `port`.
  void serve(int port, const std::string& options) {
    phones_.push_back(std::make_unique<PhonesimProcess>(
        KRX_PHONESIM_BIN, std::vector<std::string>{"--phone", options}));
    ASSERT_TRUE(phones_.back()->started()) << "krx-phonesim did not start";
    ::setenv(("KRX_COM" + std::to_string(port)).c_str(), phones_.back()->path().c_str(), 1);
    ports_.push_back(port);
  }

  // contrast-adjust in the test's folder, with its own configuration file (so that
  // its children can be told by their command line), output to files.
  pid_t start(std::vector<std::string> args) {
    args.insert(args.begin(), KRX_CONTRAST_ADJUST_BIN);
    args.insert(args.end(), {"--ini", ini().string(), "--log", log().string()});
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir_.c_str()) != 0) ::_exit(127);
      if (!std::freopen((dir_ / "stdout").c_str(), "w", stdout) ||
          !std::freopen((dir_ / "stderr").c_str(), "w", stderr))
        ::_exit(127);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }

  Outcome finish(pid_t pid) {
    Outcome o;
    int status = 0;
    const auto deadline = Clock::now() + kRunBound;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "contrast-adjust did not end within the bound";
        return o;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = lines_of(file_text(dir_ / "stdout"));
    o.err = file_text(dir_ / "stderr");
    return o;
  }

  Outcome run(std::vector<std::string> args) { return finish(start(std::move(args))); }

  // Waits (at most 10 s) until the run's progress holds every one of `lines`.
  bool wait_for_progress(const std::vector<std::string>& lines) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      const std::string err = file_text(dir_ / "stderr");
      bool all = true;
      for (const std::string& l : lines) all = all && contains(err, l + "\n");
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Processes whose command line names this test's configuration file: the station's
  // children, as long as any is left.
  int processes_of_this_test() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string cmdline = file_text(e.path() / "cmdline");
      if (contains(cmdline, ini().string())) ++n;
    }
    return n;
  }

  fs::path ini() const { return dir_ / "station.ini"; }
  fs::path log() const { return dir_ / "runs.log"; }
  const std::string& device(std::size_t i) const { return phones_[i]->path(); }
  // A row of the station's table for the phone served `i`-th: its device column is
  // as wide as the widest device (pseudo terminals of 1 and 2 digits side by side).
  std::string row(const std::string& port, std::size_t i, const std::string& rest) const {
    std::size_t width = std::string("device").size();
    for (const auto& p : phones_) width = std::max(width, p->path().size());
    return port + "  " + device(i) + std::string(width - device(i).size() + 2, ' ') + rest;
  }

  fs::path dir_;
  std::vector<std::unique_ptr<PhonesimProcess>> phones_;
  std::vector<int> ports_;
};

constexpr const char* kAnswering = "power=service,eefull_block=5007:2";
// A phone left switched on answers in normal mode: its run fails at its first
// exchange, while the others have a second to go. (Unanswered pings fail a run only
// after all 20 of them, some 28 s: tests/app/boot_mobile_test.cpp fails a run so, in
// virtual time.)
constexpr const char* kSwitchedOn = "power=normal";

TEST_F(StationTest, ThreePortsSideBySideOneFailingFailsItsRowOnly) {
  serve(1, kAnswering);
  serve(3, kSwitchedOn);
  serve(4, kAnswering);
  const Outcome o = run({"--batch", "--ports", "1,3-4", "--contrast", "300"});
  EXPECT_EQ(o.exit_code, 1) << o.err;
  ASSERT_EQ(o.out.size(), 5u) << o.err;
  EXPECT_EQ(o.out[0].substr(0, 6), "port  ");
  EXPECT_EQ(o.out[1], row("COM1", 0, "0x1E            0x2C      success"));
  EXPECT_EQ(o.out[2], row("COM3", 1, "none            none      failure  "
                                     "Mobile is in NormalMode, turn off !!!"));
  EXPECT_EQ(o.out[3], row("COM4", 2, "0x1E            0x2C      success"));
  EXPECT_EQ(o.out[4], "result: failure (1 of 3 ports)");

  const std::vector<std::string> log_lines = lines_of(file_text(log()));
  ASSERT_EQ(log_lines.size(), 3u);
  const char* ends[] = {" ident=0x1E contrast=0x2C outcome=success popups=\"\"",
                        " ident=none contrast=none outcome=failure"
                        " popups=\"Mobile is in NormalMode, turn off !!!\"",
                        " ident=0x1E contrast=0x2C outcome=success popups=\"\""};
  const char* ports[] = {"COM1", "COM3", "COM4"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(contains(log_lines[i], std::string(" port=") + ports[i] + " device=\"" +
                                           device(i) + "\"" + ends[i]))
        << log_lines[i];
  }

  // Every progress line names its port; the ports ran at once: COM3 had failed and
  // COM4 was in its 1 s wait before COM1 was done (one after the other, COM1 would be
  // done before either began).
  for (const std::string& line : lines_of(o.err))
    EXPECT_TRUE(line.starts_with("COM1: ") || line.starts_with("COM3: ") ||
                line.starts_with("COM4: "))
        << line;
  const auto com1_done = o.err.find("COM1: ... closing the port\n");
  const auto com3_failed = o.err.find("COM3: Error: Mobile is in NormalMode, turn off !!!\n");
  const auto com4_waiting = o.err.find("COM4: ... waiting 1.0 s\n");
  ASSERT_NE(com1_done, std::string::npos) << o.err;
  ASSERT_NE(com3_failed, std::string::npos) << o.err;
  ASSERT_NE(com4_waiting, std::string::npos) << o.err;
  EXPECT_LT(com3_failed, com1_done) << o.err;
  EXPECT_LT(com4_waiting, com1_done) << o.err;
  EXPECT_TRUE(contains(o.err, "COM3: ... cleaning up: phone off, port closed\n")) << o.err;
}

TEST_F(StationTest, SigtermMidRunEndsEveryPortWithThePhoneOffAndThePortClosed) {
  for (int port : {2, 5, 6}) serve(port, "power=service");
  const pid_t pid = start({"--batch", "--ports", "2,5-6"});
  ASSERT_TRUE(wait_for_progress({"COM2: ... waiting 1.0 s", "COM5: ... waiting 1.0 s",
                                 "COM6: ... waiting 1.0 s"}))
      << file_text(dir_ / "stderr");
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const Outcome o = finish(pid);
  EXPECT_EQ(o.exit_code, 1) << o.err;
  ASSERT_EQ(o.out.size(), 5u) << o.err;
  // (A port that a loaded machine started late may have read its identification.)
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(o.out[i + 1].ends_with("none      interrupted  Run interrupted")) << o.out[i + 1];
  EXPECT_EQ(o.out[4], "result: failure (3 of 3 ports)");
  for (const std::string& line : lines_of(file_text(log())))
    EXPECT_TRUE(line.ends_with(" outcome=failure popups=\"Run interrupted\"")) << line;
  EXPECT_EQ(lines_of(file_text(log())).size(), 3u);
  EXPECT_EQ(processes_of_this_test(), 0);

  // Each port is free again, and each phone was switched off: it no longer answers.
  int index = 0;
  for (int port : {2, 5, 6}) {
    SCOPED_TRACE(port);
    EXPECT_TRUE(contains(o.err, "COM" + std::to_string(port) +
                                    ": ... cleaning up: phone off, port closed\n"));
    const PortHandle h = WComOpen(port - 1, 57600);
    ASSERT_NE(h, KRX_INVALID_HANDLE) << "still held: " << device(index);
    std::uint32_t mode = 0;
    EXPECT_EQ(WTestServiceMode(h, &mode), 0);
    EXPECT_EQ(WComClose(h), 1);
    ++index;
  }
}

// One served phone, run after run: each switch-off puts the next phone on the bench.
TEST_F(StationTest, RunsInARowAgainstOneServedPhoneFindTheNextPhone) {
  serve(1, "power=service,eefull_block=5007:2,next_phone_ms=50");
  for (int run_no = 1; run_no <= 3; ++run_no) {
    SCOPED_TRACE(run_no);
    const Outcome o = run({"--batch", "--port", "1", "--contrast", "300"});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    ASSERT_FALSE(o.out.empty());
    EXPECT_EQ(o.out.back(), "result: success");
  }
  EXPECT_EQ(lines_of(file_text(log())).size(), 3u);
}

}  // namespace
}  // namespace krx::test
