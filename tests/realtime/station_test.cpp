// A station: contrast-adjust --batch with several ports, each adjusted by a child
// process of its own, against krx-phonesim phones on pseudo terminals, in real time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "krx/krx.h"
#include "tests/support/phonesim_process.h"
#include "tests/support/postgres_server.h"
#include "tests/support/scratch.h"
#include "tests/support/sqlite_rows.h"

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

// A run-log line as its first form had it: up to popups=.
std::string first_form(const std::string& line) { return line.substr(0, line.find(" result=")); }

// The value of a field of a run-log line that is a word (port=, result=, run_id=).
std::string field(const std::string& line, const std::string& name) {
  const auto at = line.find(" " + name + "=");
  if (at == std::string::npos) return {};
  const auto from = at + name.size() + 2;
  return line.substr(from, line.find(' ', from) - from);
}

std::string line_of_port(const std::vector<std::string>& lines, const std::string& port) {
  for (const std::string& l : lines)
    if (field(l, "port") == port) return l;
  return {};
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

  // The process of COM `port` of the station; -1 when there is none.
  pid_t port_process(int port) const {
    const std::string arg = std::string("--port") + '\0' + std::to_string(port) + '\0';
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string cmdline = file_text(e.path() / "cmdline");
      if (contains(cmdline, ini().string()) && contains(cmdline, "--station-child") && contains(cmdline, arg))
        return static_cast<pid_t>(std::stol(name));
    }
    return -1;
  }

  // Waits at most `bound` for `done`.
  template <typename Done>
  static bool wait_until(Done done, std::chrono::seconds bound) {
    const auto deadline = Clock::now() + bound;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::vector<std::string> log_lines() const { return lines_of(file_text(log())); }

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
// Served on a pseudo terminal (no DTR), a switched-off phone never starts: its run
// pings for some 28 s, unless a stop ends it.
constexpr const char* kSilent = "power=off";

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

  // Each port's process wrote its own line as its run ended: COM3's first.
  const std::vector<std::string> log_lines = lines_of(file_text(log()));
  ASSERT_EQ(log_lines.size(), 3u);
  const char* ends[] = {" ident=0x1E contrast=0x2C outcome=success popups=\"\"",
                        " ident=none contrast=none outcome=failure"
                        " popups=\"Mobile is in NormalMode, turn off !!!\"",
                        " ident=0x1E contrast=0x2C outcome=success popups=\"\""};
  const char* results[] = {"pass", "fail", "pass"};
  const char* reasons[] = {"", "Mobile is in NormalMode, turn off !!!", ""};
  const char* ports[] = {"COM1", "COM3", "COM4"};
  EXPECT_EQ(field(log_lines[0], "port"), "COM3");
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string line = line_of_port(log_lines, ports[i]);
    EXPECT_TRUE(first_form(line).ends_with(std::string(" port=") + ports[i] + " device=\"" +
                                           device(i) + "\"" + ends[i]))
        << line;
    EXPECT_EQ(field(line, "result"), results[i]) << line;
    EXPECT_TRUE(line.ends_with(std::string(" reason=\"") + reasons[i] + "\"")) << line;
    ids.push_back(field(line, "run_id"));
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  EXPECT_NE(ids[0], ids[2]);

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
  for (const std::string& line : lines_of(file_text(log()))) {
    EXPECT_TRUE(first_form(line).ends_with(" outcome=failure popups=\"Run interrupted\"")) << line;
    EXPECT_EQ(field(line, "result"), "interrupted") << line;
    EXPECT_TRUE(line.ends_with(" reason=\"Run interrupted\"")) << line;
  }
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

// Each port's record is written the moment its run ends, by its own process: a
// station stopped by SIGHUP (a closed terminal) after COM1 had finished keeps COM1's
// record and writes COM6's, interrupted, as SIGTERM does.
TEST_F(StationTest, SighupAfterOnePortFinishedKeepsItsRecordAndStopsTheOther) {
  serve(1, kAnswering);
  serve(6, kSilent);
  const pid_t pid = start({"--batch", "--ports", "1,6", "--contrast", "300"});
  ASSERT_TRUE(wait_for_progress({"COM1: ... closing the port", "COM6: ... ping 2 of 20"}))
      << file_text(dir_ / "stderr");
  ASSERT_TRUE(wait_until([&] { return log_lines().size() == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(field(log_lines()[0], "result"), "pass");
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  const Outcome o = finish(pid);
  EXPECT_EQ(o.exit_code, 1) << o.err;
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(field(line_of_port(lines, "COM1"), "result"), "pass");
  EXPECT_EQ(field(line_of_port(lines, "COM6"), "result"), "interrupted");
  EXPECT_TRUE(contains(o.err, "COM6: ... cleaning up: phone off, port closed\n")) << o.err;
  ASSERT_EQ(o.out.size(), 4u) << o.err;
  EXPECT_TRUE(o.out[1].ends_with("0x2C      success")) << o.out[1];
  EXPECT_TRUE(o.out[2].ends_with("interrupted  Run interrupted")) << o.out[2];
  EXPECT_EQ(processes_of_this_test(), 0);
}

// A station killed outright (SIGKILL, the OOM killer) after COM1 had finished: COM1's
// record stays, and COM2's process, its station gone, finishes its run (a phone slow
// to answer), switches the phone off and writes its own record instead of dying of
// SIGPIPE on the station's pipes.
TEST_F(StationTest, AChildWhoseStationIsKilledFinishesItsRunAndWritesItsRecord) {
  serve(1, kAnswering);
  serve(2, "power=service,eefull_block=5007:2,answer_delay_us=150000");
  const pid_t pid = start({"--batch", "--ports", "1-2", "--contrast", "300"});
  ASSERT_TRUE(wait_for_progress({"COM1: ... closing the port", "COM2: ... waiting 1.0 s"}))
      << file_text(dir_ / "stderr");
  ASSERT_TRUE(wait_until([&] { return log_lines().size() == 1; }, std::chrono::seconds(5)));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  finish(pid);
  ASSERT_TRUE(wait_until([&] { return processes_of_this_test() == 0; }, std::chrono::seconds(60)));
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(field(line_of_port(lines, "COM1"), "result"), "pass");
  const std::string com2 = line_of_port(lines, "COM2");
  EXPECT_EQ(field(com2, "result"), "pass") << com2;
  EXPECT_TRUE(first_form(com2).ends_with(" ident=0x1E contrast=0x2C outcome=success popups=\"\"")) << com2;
  // The phone was switched off: it answers no more.
  const PortHandle h = WComOpen(1, 57600);
  ASSERT_NE(h, KRX_INVALID_HANDLE);
  std::uint32_t mode = 0;
  EXPECT_EQ(WTestServiceMode(h, &mode), 0);
  EXPECT_EQ(WComClose(h), 1);
}

// A port's process killed mid-run: the station writes the record of the run it had
// announced, once, with the reason.
TEST_F(StationTest, APortProcessKilledMidRunGetsItsRecordFromTheStation) {
  serve(2, kAnswering);
  serve(5, kAnswering);
  const pid_t pid = start({"--batch", "--ports", "2,5", "--contrast", "300"});
  ASSERT_TRUE(wait_for_progress({"COM5: ... waiting 1.0 s"})) << file_text(dir_ / "stderr");
  const pid_t com5 = port_process(5);
  ASSERT_GT(com5, 0);
  ASSERT_EQ(::kill(com5, SIGKILL), 0);
  const Outcome o = finish(pid);
  EXPECT_EQ(o.exit_code, 1) << o.err;
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(field(line_of_port(lines, "COM2"), "result"), "pass");
  const std::string com5_line = line_of_port(lines, "COM5");
  EXPECT_EQ(field(com5_line, "result"), "fail");
  EXPECT_TRUE(first_form(com5_line).ends_with(
      " outcome=failure popups=\"the port's run ended by signal 9 without a result\""))
      << com5_line;
}

// A shift: every fixture cycles on its own, phone after phone, COM3's bench empty for
// 2.5 s after each phone; SIGTERM ends every port with its records written. Each
// phone has its own serial number (selector 7), which the records carry.
TEST_F(StationTest, AContinuousStationRunsEachFixtureOnItsOwnUntilStopped) {
  std::ofstream(ini()) << "[Station]\nName = shift-test\nIdentityData = 7\n";
  serve(1, "power=service,eefull_block=5007:2,next_phone_ms=200,serial_data=7");
  serve(2, "power=service,eefull_block=5007:2,next_phone_ms=200,serial_data=7");
  serve(3, "power=service,eefull_block=5007:2,next_phone_ms=2500,serial_data=7");
  const pid_t pid = start({"--batch", "--ports", "1-3", "--continuous", "--contrast", "300"});
  std::this_thread::sleep_for(std::chrono::seconds(7));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const Outcome o = finish(pid);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(processes_of_this_test(), 0);

  const std::vector<std::string> lines = log_lines();
  std::map<std::string, std::map<std::string, int>> by_port;  // port: outcome: records
  std::map<std::string, std::vector<std::string>> serials;   // port: the phones' serials
  for (const std::string& line : lines) {
    by_port[field(line, "port")][field(line, "result")]++;
    EXPECT_TRUE(contains(line, " station=\"shift-test\" ")) << line;
    const std::string identity = field(line, "identity");
    if (identity != "none") serials[field(line, "port")].push_back(identity);
    const std::string result = field(line, "result");
    EXPECT_TRUE(result == "pass" || result == "interrupted") << line;
  }
  // One record per phone: each serial once on its port, in the phones' order.
  for (const auto& [port, list] : serials) {
    SCOPED_TRACE(port);
    for (std::size_t i = 0; i < list.size(); ++i) {
      char expected[32];
      std::snprintf(expected, sizeof expected, "7:%08zX", i + 1);
      EXPECT_EQ(list[i], expected);
    }
  }
  // The slow fixture held no other: COM1 and COM2 adjusted more phones.
  EXPECT_GT(by_port["COM1"]["pass"], by_port["COM3"]["pass"]);
  EXPECT_GT(by_port["COM2"]["pass"], by_port["COM3"]["pass"]);
  EXPECT_GE(by_port["COM3"]["pass"], 1);
  // The counts at the end are those of the records.
  ASSERT_GE(o.out.size(), 5u);
  const std::string result = o.out.back();
  int runs = 0, pass = 0;
  ASSERT_EQ(std::sscanf(result.c_str(), "result: %d runs, %d pass, 0 fail, yield 100.0%%", &runs, &pass), 2)
      << result;
  EXPECT_EQ(runs, static_cast<int>(lines.size()));
  EXPECT_EQ(pass, by_port["COM1"]["pass"] + by_port["COM2"]["pass"] + by_port["COM3"]["pass"]);
  for (const char* port : {"COM1", "COM2", "COM3"}) {
    SCOPED_TRACE(port);
    const auto row_it = std::find_if(o.out.begin(), o.out.end(),
                                     [&](const std::string& l) { return l.starts_with(std::string(port) + "  "); });
    ASSERT_NE(row_it, o.out.end());
    int row_runs = 0, row_pass = 0, row_fail = 0;
    ASSERT_EQ(std::sscanf(row_it->c_str() + 4, "%d %d %d", &row_runs, &row_pass, &row_fail), 3) << *row_it;
    EXPECT_EQ(row_pass, by_port[port]["pass"]);
    EXPECT_EQ(row_runs, by_port[port]["pass"] + by_port[port]["interrupted"]);
    // Each run's end was shown as it came.
    EXPECT_TRUE(contains(o.err, std::string(port) + ": pass | " + port + ": pass 1, fail 0, yield 100.0% | all ports: "))
        << o.err;
  }
}

// A shift of four fixtures, its records in a real SQLite file and a real PostgreSQL
// server at once; the server is stopped in the middle of the shift and started again,
// and SIGTERM ends it. Every phone adjusted has exactly one record in the run log, in
// SQLite and in PostgreSQL, the spool is empty at the end, the outage was told once
// for the station and its end once, and the counts are those of the records.
TEST_F(StationTest, AShiftWritesEveryPhoneOnceToTheLogSqliteAndPostgresqlThroughAnOutage) {
  PostgresServer server(scratch_path("station-pg"), KRX_POSTGRES_BIN_DIR);
  if (!server.cannot_run().empty()) GTEST_SKIP() << server.cannot_run();
  ASSERT_TRUE(server.running()) << server.why();
  ::setenv("PGPASSFILE", server.password_file().c_str(), 1);
  std::ofstream(ini()) << "[Station]\nName = line-1\nIdentityData = 7\n";
  for (int port = 1; port <= 3; ++port) serve(port, "power=service,eefull_block=5007:2,next_phone_ms=200,serial_data=7");
  // COM4's bench stays empty for 3 s after each phone.
  serve(4, "power=service,eefull_block=5007:2,next_phone_ms=3000,serial_data=7");
  const std::string sqlite = (dir_ / "runs.sqlite").string();
  const pid_t pid = start({"--batch", "--ports", "1-4", "--continuous", "--contrast", "300", "--db", sqlite,
                           "--db", server.url()});
  std::this_thread::sleep_for(std::chrono::seconds(4));
  server.stop();
  std::this_thread::sleep_for(std::chrono::seconds(4));
  ASSERT_TRUE(server.start()) << server.why();
  std::this_thread::sleep_for(std::chrono::seconds(4));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const Outcome o = finish(pid);
  ::unsetenv("PGPASSFILE");
  EXPECT_EQ(o.exit_code, 0) << o.err;

  const std::vector<std::string> lines = log_lines();
  std::vector<std::string> ids;
  std::map<std::string, std::set<std::string>> phones_of;  // port: the serials adjusted
  int passed = 0;
  for (const std::string& line : lines) {
    ids.push_back(field(line, "run_id"));
    const std::string result = field(line, "result");
    EXPECT_TRUE(result == "pass" || result == "interrupted") << line;
    if (result != "pass") continue;
    ++passed;
    EXPECT_TRUE(phones_of[field(line, "port")].insert(field(line, "identity")).second)
        << "a phone adjusted twice: " << line;
  }
  ASSERT_GE(passed, 8) << o.err;
  // COM4's slow bench held no other fixture.
  EXPECT_GE(phones_of["COM1"].size(), phones_of["COM4"].size() + 2);
  const std::multiset<std::string> logged(ids.begin(), ids.end());
  const std::vector<std::string> in_sqlite = sqlite_rows(sqlite, "SELECT run_id FROM krx_runs");
  const std::vector<std::string> in_postgresql = server.query("SELECT run_id FROM krx_runs");
  EXPECT_EQ(std::multiset<std::string>(in_sqlite.begin(), in_sqlite.end()), logged);
  EXPECT_EQ(std::multiset<std::string>(in_postgresql.begin(), in_postgresql.end()), logged);
  EXPECT_EQ(server.query("SELECT count(*) FROM krx_runs WHERE outcome = 'pass'"),
            std::vector<std::string>{std::to_string(passed)});
  std::size_t waiting = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "krx-spool"))
    waiting += e.path().extension() == ".json";
  EXPECT_EQ(waiting, 0u);
  int down = 0, back = 0;
  for (const std::string& line : lines_of(o.err)) {
    down += contains(line, " cannot take records (");
    back += contains(line, " is back: the waiting records are sent");
  }
  EXPECT_EQ(down, 1) << o.err;
  EXPECT_EQ(back, 1) << o.err;
  ASSERT_FALSE(o.out.empty());
  int runs = 0, pass = 0;
  ASSERT_EQ(std::sscanf(o.out.back().c_str(), "result: %d runs, %d pass", &runs, &pass), 2) << o.out.back();
  EXPECT_EQ(runs, static_cast<int>(lines.size()));
  EXPECT_EQ(pass, passed);
}

// --json: one object per phone as its run ends, then the counts; no table.
TEST_F(StationTest, JsonGivesEachRecordAndTheCounts) {
  serve(1, kAnswering);
  serve(2, "power=service,ident=0x80");
  serve(3, kSwitchedOn);
  const Outcome o = run({"--batch", "--ports", "1-3", "--contrast", "300", "--json",
                         "--operator", "J. Doe", "--dut-id", "1=SN-0001"});
  EXPECT_EQ(o.exit_code, 1) << o.err;
  ASSERT_EQ(o.out.size(), 4u) << o.err;
  std::map<int, nlohmann::json> runs;
  for (std::size_t i = 0; i < 3; ++i) {
    const nlohmann::json j = nlohmann::json::parse(o.out[i]);
    EXPECT_EQ(j["type"], "run");
    runs[j["port"].get<int>()] = j;
  }
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1]["outcome"], "pass");
  EXPECT_EQ(runs[1]["dut_id"], "SN-0001");
  EXPECT_EQ(runs[1]["contrast_written"], 0x2C);
  EXPECT_EQ(runs[1]["contrast_read"], 0x2C);
  EXPECT_EQ(runs[2]["outcome"], "refused-type");
  EXPECT_EQ(runs[2]["ident"], 0x80);
  EXPECT_EQ(runs[2]["success"], true);
  EXPECT_EQ(runs[2]["dut_id"], "");
  EXPECT_EQ(runs[3]["outcome"], "fail");
  EXPECT_EQ(runs[3]["reasons"], nlohmann::json::array({"Mobile is in NormalMode, turn off !!!"}));
  // The reason the table and the run log give.
  EXPECT_EQ(runs[3]["reason"], "Mobile is in NormalMode, turn off !!!");
  EXPECT_EQ(runs[1]["reason"], "");
  for (auto& [port, j] : runs) {
    EXPECT_EQ(j["operator"], "J. Doe");
    EXPECT_EQ(j["device"], device(static_cast<std::size_t>(port - 1)));
    EXPECT_EQ(j["library"], WGetLibraryVersion());
    EXPECT_EQ(j["program"], std::string("contrast-adjust ") + WGetLibraryVersion());
  }
  const nlohmann::json counts = nlohmann::json::parse(o.out[3]);
  EXPECT_EQ(counts["type"], "counts");
  EXPECT_EQ(counts["runs"], 3);
  EXPECT_EQ(counts["pass"], 1);
  EXPECT_EQ(counts["refused-type"], 1);
  EXPECT_EQ(counts["no-phone"], 0);
  EXPECT_EQ(counts["fail"], 1);
  EXPECT_EQ(counts["yield"], 0.5);
  EXPECT_EQ(counts["ports"]["COM3"]["fail"], 1);
  // The log has the same three records.
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 3u);
  for (auto& [port, j] : runs)
    EXPECT_EQ(field(line_of_port(lines, "COM" + std::to_string(port)), "run_id"), j["run_id"]);
}

}  // namespace
}  // namespace krx::test
