// krx-phonesim as a child process serving a pseudo terminal or RFC 2217, for
// real-time tests; also any other server program that announces itself on stdout.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace krx::test {

// Resident memory of a process in kB, from /proc; -1 if it cannot be read.
long resident_kb(pid_t pid);

class PhonesimProcess {
 public:
  // Starts `program --pty` with `extra` arguments and waits (at most 5 s) for the
  // terminal's path on its first line of output.
  explicit PhonesimProcess(const std::string& program, std::vector<std::string> extra = {});
  // Starts `program --rfc2217 0` with `extra` arguments and waits (at most 5 s) for the
  // port it listens on, its first line of output.
  struct Rfc2217 {};
  PhonesimProcess(Rfc2217, const std::string& program, std::vector<std::string> extra = {});
  // Starts `argv` as given (argv[0] the program's path), waits (at most 5 s) for its
  // first line, and keeps its output open for next_line().
  struct Command {
    std::vector<std::string> argv;
  };
  explicit PhonesimProcess(Command command);
  // Starts `argv` as given, a server that announces nothing, and waits (at most 5 s)
  // until something listens on TCP `port` of the loopback address; its first line
  // (path()) is then that port.
  struct Listener {
    std::vector<std::string> argv;
    int port;
  };
  explicit PhonesimProcess(Listener listener);
  ~PhonesimProcess();
  PhonesimProcess(const PhonesimProcess&) = delete;
  PhonesimProcess& operator=(const PhonesimProcess&) = delete;

  bool started() const { return !path_.empty(); }
  pid_t pid() const { return pid_; }
  const std::string& path() const { return path_; }
  // The first line as a TCP port number; 0 if it is none.
  int port() const;
  // The next line of output of a Command, waiting at most `timeout_ms`; empty if none.
  std::string next_line(int timeout_ms);
  // Waits at most `timeout_ms` for the process to end by itself and reaps it: its exit
  // status, or -1 if it was killed (also at the end of the wait).
  int wait_exit(int timeout_ms);
  // Ends the process (SIGTERM, then SIGKILL after 2 s) and reaps it.
  void stop();

 private:
  void start(std::vector<std::string> args, bool keep_output, bool read_first_line = true);
  pid_t pid_ = -1;
  int output_ = -1;  // kept open for next_line() only for a Command
  std::string path_;
};

}  // namespace krx::test
