// krx as a process, in real time, through the shared library as any client: against
// krx-phonesim on a pseudo terminal and over RFC 2217 (which carries DTR, so a phone
// switched off boots through its loader).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <chrono>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/phonesim_process.h"
#include "tests/support/program_run.h"
#include "tests/support/real_time_bounds.h"
#include "tests/support/scratch.h"
#include "tests/support/time_bounds.h"

namespace krx::test {
namespace {

constexpr int kRunBoundMs = 30000;  // a boot takes about 1 s here

// The arguments come by value, so the program's path can go in front as its argv[0]: {"ping"} runs
// as {KRX_TOOL_BIN, "ping"}. Each call is a new process, so only the phone carries state from one
// call to the next.
ProgramRun krx(std::vector<std::string> args) {
  args.insert(args.begin(), KRX_TOOL_BIN);
  return run_program(args, kRunBoundMs);
}

// The pattern must cover the whole text, so an extra or missing line fails the match as well as a
// wrong one.
bool matches(const std::string& text, const char* pattern) {
  return std::regex_match(text, std::regex(pattern));
}

// The times krx printed ("12.345 ms"), in the order printed.
std::vector<double> times_in(const std::string& text) {
  static const std::regex time(R"((\d+\.\d{3}) ms)");
  std::vector<double> out;
  for (auto m = std::sregex_iterator(text.begin(), text.end(), time); m != std::sregex_iterator(); ++m)
    out.push_back(std::stod((*m)[1]));
  return out;
}

TEST(KrxToolTest, PingAndAnEefullBlockReadAfterItsWriteOnAPseudoTerminal) {
  PhonesimProcess phone(KRX_PHONESIM_BIN);
  ASSERT_TRUE(phone.started());
  ProgramRun r = krx({"--device", phone.path(), "ping", "--count", "3"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(matches(r.out,
                      "ping 1: answer in \\d+\\.\\d{3} ms\nping 2: answer in \\d+\\.\\d{3} ms\n"
                      "ping 3: answer in \\d+\\.\\d{3} ms\n3 sent, 3 answered, 0% loss\n"
                      "round trip min/avg/max = [\\d.]+/[\\d.]+/[\\d.]+ ms\n"))
      << r.out;
  for (const double ms : times_in(r.out)) EXPECT_LT(ms, kLateMs) << r.out;  // not a timeout
  EXPECT_EQ(r.err, "");

  // Two runs: the phone keeps what the first wrote.
  r = krx({"--device", phone.path(), "ee", "write", "full", "5007", "0", "0x2C", "0x2C"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "wrote 2 bytes to EEFULL block 5007 at offset 0\n");
  r = krx({"--device", phone.path(), "ee", "read", "full", "5007"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "EEFULL block 5007: 2 bytes, version 0\n"
            "00000000  2C 2C                                             |,,|\n");

  r = krx({"--device", phone.path(), "--json", "mode"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_EQ(j, nlohmann::json::parse(R"({"command":"mode","ok":true,"port":1,"device":")" +
                                     phone.path() + R"(","mode":"service","security":false})"))
      << r.out;
}

TEST(KrxToolTest, SilentLineFailsWithTheLibrarysError) {
  PhonesimProcess phone(KRX_PHONESIM_BIN, {"--phone", "power=off"});  // no DTR on a pty
  ASSERT_TRUE(phone.started());
  // 600 ms: the port's own 250 ms would end before it, twice 600 ms after its bound.
  ProgramRun r = krx({"--device", phone.path(), "--timeout", "600", "ping"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(matches(r.out, "ping 1: no answer after \\d+\\.\\d{3} ms\n1 sent, 0 answered, 100% loss\n")) << r.out;
  const std::vector<double> waited = times_in(r.out);
  ASSERT_EQ(waited.size(), 1u) << r.out;
  EXPECT_GE(waited[0], 600.0);
  EXPECT_LE(waited[0], late_bound(600.0, static_cast<double>(bound::receive_attempts(600))));
  EXPECT_EQ(r.err,
            "krx: 1 of 1 pings got no answer\n"
            "krx: last error 0x00030008 in WComRead: No KRX header received\n");
}

TEST(KrxToolTest, BootsASilentPhoneOverRfc2217) {
  PhonesimProcess phone(PhonesimProcess::Rfc2217{}, KRX_PHONESIM_BIN, {"--phone", "power=off"});
  ASSERT_TRUE(phone.started());
  // The device name below needs a real port number.
  ASSERT_NE(phone.port(), 0) << phone.path();
  const std::string device = "rfc2217://127.0.0.1:" + std::to_string(phone.port());
  ProgramRun r = krx({"--device", device, "boot"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The parentheses around the times are literal, so they are escaped. The order of the lines
  // matters: the boot starts only after the mode query got no answer.
  EXPECT_TRUE(matches(r.out,
                      "mode: no answer \\(\\d+\\.\\d{3} ms\\)\n"
                      "bootstrap: phone started by WInitServiceMode \\(\\d+\\.\\d{3} ms\\)\n"
                      "ping: answered \\(\\d+\\.\\d{3} ms\\)\n"
                      "mode: service mode \\(\\d+\\.\\d{3} ms\\)\n"))
      << r.out;
  // A second process finds the phone still in service mode, so the boot outlasts the connection
  // that made it.
  r = krx({"--device", device, "mode"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "mode: service mode\nsecurity: off\n");
}

TEST(KrxToolTest, ExitStatusesOneAndTwoWithTheirMessages) {
  // 0 lies just below the accepted range of 1 to 10. A rejected argument exits with 2 and a usage
  // hint.
  ProgramRun r = krx({"--port", "0", "ping"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "krx: --port: '0' is not a number from 1 to 10 (decimal, or hex after 0x)\n"
            "Try 'krx ping --help' for more information.\n");
  // The arguments are valid here and the open fails, so the status is 1 and the library's error
  // follows. Without --port the device is COM1.
  r = krx({"--device", "/nonexistent/ttyUSB9", "ping"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "krx: COM1 (/nonexistent/ttyUSB9) did not open: no such device\n"
            "krx: last error 0x00010001 in WComOpen: Could not open serial device\n");
}

// Results that cannot be written fail the run, with the system's reason: a full disk,
// a standard output that was closed (whose number no file of the run then takes).
TEST(KrxToolTest, OutputThatCannotBeWrittenFailsTheRun) {
  struct Case {
    const char* redirect;
    const char* reason;
  };
  for (const Case& c : {Case{">/dev/full", "No space left on device"}, Case{">&-", "Bad file descriptor"}}) {
    const std::string line = std::string("'") + KRX_TOOL_BIN + "' --device sim: --json ping " + c.redirect;
    const ProgramRun r = run_program({"/bin/sh", "-c", line}, kRunBoundMs);
    EXPECT_EQ(r.exit_code, 1) << c.redirect;
    EXPECT_EQ(r.err, std::string("krx: could not write to standard output: ") + c.reason + "\n") << c.redirect;
  }
}

// A terminal named as the device is left as it was found: canonical, echoing, at its
// own speed.
TEST(KrxToolTest, TerminalGivenAsTheDeviceIsLeftAsItWas) {
  int master = -1, slave = -1;
  std::array<char, 128> name{};
  ASSERT_EQ(::openpty(&master, &slave, name.data(), nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  before.c_lflag |= ICANON | ECHO;
  ::cfsetspeed(&before, B9600);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &before), 0);
  const ProgramRun r = krx({"--device", name.data(), "--timeout", "50", "ping"});
  EXPECT_EQ(r.exit_code, 1) << "nobody answers on a bare terminal";
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), ICANON | ECHO);
  EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B9600));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  ::close(slave);
  ::close(master);
}

// The line goes away in the middle of pings (the phone's server ends): krx says so,
// and stops.
TEST(KrxToolTest, LineThatGoesAwayIsToldAsGone) {
  PhonesimProcess phone(KRX_PHONESIM_BIN);
  ASSERT_TRUE(phone.started());
  std::thread pull([&phone] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    phone.stop();
  });
  const ProgramRun r = krx({"--device", phone.path(), "ping", "--count", "0", "--interval", "50"});
  pull.join();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "krx: COM1 (" + phone.path() + ") went away: the device was unplugged or its connection closed");
  EXPECT_NE(r.out.find("ping 1: answer in"), std::string::npos) << r.out;
}

// krx started with its output into `out`, sent `sig` once the file `watch` has a
// whole line (or after 5 s), and reaped: its wait status, or -1 when it had to be
// killed.
int run_and_signal(std::vector<std::string> args, const std::string& out, const std::string& watch, int sig) {
  args.insert(args.begin(), KRX_TOOL_BIN);
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (file_text(watch).find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(child, sig);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunBoundMs);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

// Ctrl-C, a closed terminal, a logout: krx ends the pings at once, prints its summary
// (with --json its one object), ends the trace on a whole line and exits with 128 +
// the signal.
TEST(KrxToolTest, SignalStopsTheRunWhichTellsWhatItDidAndExitsWith128PlusTheSignal) {
  PhonesimProcess phone(KRX_PHONESIM_BIN);
  ASSERT_TRUE(phone.started());
  struct Case {
    int sig;
    int status;
    const char* name;
  };
  for (const Case& c : {Case{SIGINT, 130, "SIGINT"}, Case{SIGTERM, 143, "SIGTERM"}, Case{SIGHUP, 129, "SIGHUP"}}) {
    const std::string out = scratch_path(std::string("signal-out-") + c.name);
    const std::string trace = scratch_path(std::string("signal-trace-") + c.name);
    const int human = run_and_signal({"--device", phone.path(), "--trace", trace, "ping", "--count", "0", "--interval", "20"},
                                     out, out, c.sig);
    ASSERT_TRUE(WIFEXITED(human)) << c.name << ": ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(human), c.status) << c.name;
    const std::string text = file_text(out);
    EXPECT_TRUE(matches(text, "(ping \\d+: answer in \\d+\\.\\d{3} ms\n)+(ping \\d+: stopped after \\d+\\.\\d{3} ms\n)?"
                              "(\\d+) sent, \\3 answered, 0% loss\n"
                              "round trip min/avg/max = [\\d.]+/[\\d.]+/[\\d.]+ ms\n"))
        << c.name << ":\n" << text;
    const std::string traced = file_text(trace, std::ios::binary);
    ASSERT_FALSE(traced.empty()) << c.name;
    EXPECT_EQ(traced.back(), '\n') << c.name << ": the trace ends in the middle of a line";

    std::filesystem::remove(trace);
    const int json = run_and_signal(
        {"--device", phone.path(), "--trace", trace, "--json", "ping", "--count", "0", "--interval", "20"}, out,
        trace, c.sig);
    ASSERT_TRUE(WIFEXITED(json)) << c.name;
    EXPECT_EQ(WEXITSTATUS(json), c.status) << c.name;
    const std::string object = file_text(out);
    EXPECT_EQ(std::count(object.begin(), object.end(), '\n'), 1) << object;
    const nlohmann::json j = nlohmann::json::parse(object, nullptr, false);
    EXPECT_EQ(j.value("interrupted", false), true) << object;
    EXPECT_EQ(j.value("signal", ""), c.name) << object;
    EXPECT_GT(j.value("sent", 0), 0) << object;
    EXPECT_EQ(j.value("sent", 0), j.value("answered", -1)) << object;
    std::filesystem::remove(out);
    std::filesystem::remove(trace);
  }
}

// A backup and restore as a service engineer makes them, against krx-phonesim on a
// pseudo terminal: blocks written, a backup, both stores erased, the restore, and the
// phone's blocks byte for byte as before; a restore stopped by Ctrl-C in its middle
// leaves every block as it was or as in the backup.
TEST(KrxToolTest, BackupEraseRestoreRoundTripOnAPseudoTerminal) {
  // A phone of a type without fixed blocks: each store's highest id is small, so that
  // the scans of backup and diff are short.
  PhonesimProcess phone(KRX_PHONESIM_BIN, {"--phone", "ident=0x22,answer_delay_us=0"});
  ASSERT_TRUE(phone.started());
  const std::string dev = phone.path();
  const std::string file = scratch_path("backup");
  std::filesystem::remove(file);
  std::vector<std::vector<std::string>> setup = {
      {"ee", "create", "lite", "3", "40", "--block-version", "2"},
      {"ee", "write", "lite", "3", "0", "--hex", "00112233445566778899aabbccddeeff"},
      {"ee", "create", "lite", "65", "48"},
      {"ee", "write", "lite", "65", "40", "1", "2", "3"},
      {"ee", "create", "full", "7", "2"},
      {"ee", "write", "full", "7", "0", "0x2C", "0x2D"},
  };
  for (int id = 10; id < 30; ++id) setup.push_back({"ee", "create", "lite", std::to_string(id), "200"});
  for (auto& args : setup) {
    args.insert(args.begin(), {"--device", dev});
    const ProgramRun r = krx(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  ProgramRun r = krx({"--device", dev, "backup", file});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "EELITE: 22 blocks\nEEFULL: 1 blocks\nbackup of phone 0x0022 in " + file + "\n");
  const std::string dump_lite = krx({"--device", dev, "ee", "read", "lite", "3"}).out;
  const std::string dump_full = krx({"--device", dev, "ee", "read", "full", "7"}).out;
  for (const char* store : {"lite", "full"}) ASSERT_EQ(krx({"--device", dev, "ee", "erase", store, "--yes"}).exit_code, 0);
  r = krx({"--device", dev, "diff", file});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "krx: 23 blocks differ from " + file + "\n");

  // Ctrl-C in the middle of the restore: what is on the phone then is old or new.
  const std::string out = scratch_path("restore-out");
  const int status = run_and_signal({"--device", dev, "restore", file}, out, out, SIGINT);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130) << file_text(out);
  r = krx({"--device", dev, "--json", "diff", file});
  const nlohmann::json d = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(d.is_object()) << r.out;
  EXPECT_GT(d["differences"].size(), 0u) << "the stop came after the last block";
  for (const auto& diff : d["differences"])
    EXPECT_EQ(diff["difference"], "not on the phone") << diff.dump();  // erased (old), else whole (new)

  r = krx({"--device", dev, "restore", file});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = krx({"--device", dev, "diff", file});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "the phone's stores are as in " + file + "\n");
  EXPECT_EQ(krx({"--device", dev, "ee", "read", "lite", "3"}).out, dump_lite);
  EXPECT_EQ(krx({"--device", dev, "ee", "read", "full", "7"}).out, dump_full);
  std::filesystem::remove(file);
  std::filesystem::remove(out);
}

}  // namespace
}  // namespace krx::test
