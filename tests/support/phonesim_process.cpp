/*
 * Starts a program with fork and exec, learns its address from its first line of output or by
 * polling until its port listens, and reaps it later. Both ways end by setting path_, which
 * started() tests; a late start leaves it empty while the child may still run until stop(). pid_
 * is positive only while a child is left to reap, so wait_exit() and stop() reset it and may
 * follow each other in either order.
 */
#include "tests/support/phonesim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace krx::test {
namespace {

constexpr int kStartTimeoutMs = 5000;
constexpr auto kStopGrace = std::chrono::seconds(2);

// Reads one line from `fd` within `timeout_ms`.
std::string read_line(int fd, int timeout_ms = kStartTimeoutMs) {
  // Reads a byte at a time so that nothing beyond the newline is taken from the pipe and the next
  // call starts at the next line. A line still unfinished at the deadline or at end of file is
  // dropped.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    if (::read(fd, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line += c;
  }
  return {};
}

// Whether a socket listens on TCP `port` of the loopback address, from /proc.
bool listening_on(int port) {
  char want[16];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  std::ifstream tcp("/proc/net/tcp");
  std::string sl, local, remote, state;
  std::string rest;
  std::getline(tcp, rest);  // the heading
  while (tcp >> sl >> local >> remote >> state) {
    // 0A is the LISTEN state; an established connection on the same local port has another state
    // and is passed over.
    if (local == want && state == "0A") return true;
    std::getline(tcp, rest);
  }
  return false;
}

}  // namespace

std::string peer_path(const std::filesystem::path& path) { return path.string(); }

long own_resident_kb() { return resident_kb(::getpid()); }

long resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

PhonesimProcess::PhonesimProcess(Listener listener) {
  start(std::move(listener.argv), false, false);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    if (listening_on(listener.port)) {
      path_ = std::to_string(listener.port);
      return;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // it ended before it listened
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}


std::string PhonesimProcess::next_line(int timeout_ms) {
  return output_ < 0 ? std::string{} : read_line(output_, timeout_ms);
}

void PhonesimProcess::start(std::vector<std::string> args, bool keep_output,
                            bool read_first_line) {
  int out[2];
  if (::pipe(out) != 0) return;
  const std::string program = args.front();
  pid_ = ::fork();
  if (pid_ == 0) {
    // A program that announces nothing writes its output nowhere, never into a pipe
    // nobody reads.
    const int to = read_first_line ? out[1] : ::open("/dev/null", O_WRONLY);
    ::dup2(to, STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // This process's write end is closed by now, so a child that dies at once, as after a failed
  // execv, ends the read without the full wait.
  if (pid_ > 0 && read_first_line) path_ = read_line(out[0]);
  if (keep_output)
    output_ = out[0];
  else
    ::close(out[0]);
}

PhonesimProcess::~PhonesimProcess() {
  stop();
  if (output_ >= 0) ::close(output_);
}

int PhonesimProcess::wait_exit(int timeout_ms) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      stop();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PhonesimProcess::stop() {
  // Needed before kill(): a pid of -1 would signal every process this user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    // SIGKILL cannot be caught or ignored, so the waitpid() after it may block without a bound.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

}  // namespace krx::test
