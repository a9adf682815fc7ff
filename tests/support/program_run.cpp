/*
 * Runs a program to its end and captures its two output streams separately. run_program forks,
 * exec_child wires the pipes and becomes the program, and the parent polls both pipes until each
 * has ended or the time bound passes, then reaps the child. Both are read in one loop because a
 * child blocked on a full stderr pipe would never end while the parent waited on stdout.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

namespace krx::test {

std::string ProgramRun::last_out_line() const {
  std::istringstream in(out);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return last;
}

namespace {

// Reads what is there on `fd` into `to`; false at its end.
bool drain(int fd, std::string* to) {
  std::array<char, 4096> chunk{};
  const ssize_t n = ::read(fd, chunk.data(), chunk.size());
  if (n > 0) to->append(chunk.data(), static_cast<std::size_t>(n));
  // A read interrupted by a signal is not the end of the stream; the caller polls again.
  return n > 0 || (n < 0 && errno == EINTR);
}

[[noreturn]] void exec_child(std::vector<std::string>& argv, const ProgramSetting& s, int out, int err) {
  const int null = ::open("/dev/null", O_RDONLY);
  if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
      ::dup2(err, STDERR_FILENO) < 0)
    ::_exit(127);
  // The folder changes before execv, so a relative argv[0] is looked up from s.dir. Folder and
  // environment are set in the child and leave the parent's as they were.
  if (!s.dir.empty() && ::chdir(s.dir.c_str()) != 0) ::_exit(127);
  for (const auto& [name, value] : s.env) ::setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

}  // namespace

ProgramRun run_program(std::vector<std::string> argv, int bound_ms, const ProgramSetting& setting) {
  ProgramRun run;
  int out[2], err[2];
  if (argv.empty() || ::pipe(out) != 0) return run;
  if (::pipe(err) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(argv, setting, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  std::array<pollfd, 2> fds{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
  std::array<std::string*, 2> into{&run.out, &run.err};
  bool killed = false;
  // A stream that has ended gets descriptor -1, which poll ignores; the loop is over when both are
  // -1.
  while (pid > 0 && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      killed = true;
      ADD_FAILURE() << argv[0] << " did not end within " << bound_ms << " ms";
      break;
    }
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!drain(fds[i].fd, into[i])) fds[i].fd = -1;
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  // waitpid stands before the test of killed so that a killed child is reaped too.
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && !killed && WIFEXITED(status))
    run.exit_code = WEXITSTATUS(status);
  return run;
}

}  // namespace krx::test
