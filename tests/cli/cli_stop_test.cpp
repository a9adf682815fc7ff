// krx stopped (as by Ctrl-C) in process, in virtual time: the command ends at its next
// safe point, tells what it did, writes its one JSON object with "interrupted", and
// ends with 128 + the signal; the handlers' second signal ends the process at once.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "cli/numbers.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/scratch.h"

namespace krx::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

void stop_in(double ms) { clock::stop_at(clock::now() + static_cast<clock::Nanos>(ms * 1e6)); }

TEST_F(CliTest, EndlessPingStoppedPrintsItsSummaryAndExitsWithTheSignal) {
  // After the open settles, pings go out every 100 ms; the stop comes in the pause
  // after the fourth.
  stop_in(450);
  ToolRun r = krx({"ping", "--count", "0", "--interval", "100", "-q"});
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.out, "4 sent, 4 answered, 0% loss\nround trip min/avg/max = 2.562/2.562/2.562 ms\n");
  EXPECT_EQ(r.err, "krx: stopped\n");

  cli::note_stop_signal(0);
  WComClearInterrupt();
  stop_in(450);
  r = krx({"--json", "ping", "--count", "0", "--interval", "100"});
  EXPECT_EQ(r.status, 130);
  const json j = json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out;
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["interrupted"], true);
  EXPECT_EQ(j["sent"], 4);
  EXPECT_EQ(j["answered"], 4);
  EXPECT_EQ(j["pings"].size(), 4u);
  EXPECT_FALSE(j.contains("error")) << r.out;  // nothing failed: the run was stopped
}

TEST_F(CliTest, PingWhoseWaitAStopEndsIsNeitherAnsweredNorLost) {
  phone().set_silent(true);
  stop_in(300);  // after the open, inside the first ping's wait of 1000 ms
  const ToolRun r = krx({"--timeout", "1000", "ping", "--count", "3"});
  EXPECT_EQ(r.status, 130);
  EXPECT_TRUE(std::regex_match(r.out, std::regex("ping 1: stopped after \\d+\\.\\d{3} ms\n0 sent, 0 answered, 0% loss\n")))
      << r.out;
  EXPECT_DOUBLE_EQ(elapsed_ms(), 300.0);  // the stop ended the wait, not its timeout
}

// A signal that came before the port opened: the open is stopped, the status is 128 +
// that signal, and the object names it.
TEST_F(CliTest, StatusIs128PlusTheSignalThatStoppedTheRun) {
  struct Case {
    int signal;
    int status;
    const char* name;
  };
#ifdef _WIN32
  const Case cases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}, {SIGBREAK, 149, "SIGBREAK"}};
#else
  const Case cases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}};
#endif
  for (const Case& c : cases) {
    cli::note_stop_signal(c.signal);
    const ToolRun r = krx({"--json", "ping", "--count", "0"});
    EXPECT_EQ(r.status, c.status) << c.name;
    const json j = json::parse(r.out, nullptr, false);
    EXPECT_EQ(j.value("signal", ""), c.name);
    EXPECT_EQ(j.value("interrupted", false), true);
    EXPECT_EQ(r.err,
              "krx: COM1 (sim:) did not open: Interrupted by a stop request\n"
              "krx: last error 0x004B0052 in WComInterrupt: Interrupted by a stop request\n"
              "krx: stopped by " + std::string(c.name) + "\n");
    EXPECT_TRUE(phone_received().empty());  // nothing went out
    cli::note_stop_signal(0);
    WComClearInterrupt();
  }
}

// A peek stopped half way: what was read goes where the output goes, the dump or -o.
TEST_F(CliTest, StoppedPeekKeepsWhatItRead) {
  std::vector<std::uint8_t> memory(4000);
  for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(i * 7);
  state().memory.image.write(0x1000, memory);
  stop_in(200);
  ToolRun r = krx({"--json", "peek", "0x1000", "4000"});
  EXPECT_EQ(r.status, 130);
  json j = json::parse(r.out, nullptr, false);
  const std::size_t read = j.value("read", 0u);
  EXPECT_GT(read, 0u);
  EXPECT_LT(read, 4000u);
  EXPECT_EQ(read % 31, 0u);  // whole pieces only
  std::vector<std::uint8_t> got;
  std::string why;
  ASSERT_TRUE(cli::parse_hex_bytes(j.value("data", ""), &got, &why)) << why;
  EXPECT_EQ(got, std::vector<std::uint8_t>(memory.begin(), memory.begin() + static_cast<long>(read)));
  EXPECT_EQ(j["interrupted"], true);

  cli::note_stop_signal(0);
  WComClearInterrupt();
  const fs::path file = scratch_path("stopped-peek");
  stop_in(200);
  r = krx({"peek", "0x1000", "4000", "-o", file.string()});
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(file_text(file, std::ios::binary).size(), read);
  EXPECT_NE(r.err.find("read the first " + std::to_string(read) + " of 4000 bytes at 0x00001000 (in " +
                       file.string() + ")"),
            std::string::npos)
      << r.err;
  fs::remove(file);
}

#ifndef _WIN32
// The handlers as krx's main() installs them: the first signal is noted and asks the
// library to stop; the second ends the process by its default action.
TEST(CliStopSignal, FirstSignalStopsTheRunTheSecondEndsTheProcess) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t child = ::fork();
    if (child == 0) {
      cli::install_stop_handlers();
      std::raise(sig);
      const bool first_noted = cli::stop_signal() == sig && WComInterruptRequested() == 1;
      if (!first_noted) ::_exit(3);
      std::raise(sig);
      ::_exit(4);  // not reached: the second signal ended the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << sig << ": exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
  }
}
#endif

}  // namespace
}  // namespace krx::test
