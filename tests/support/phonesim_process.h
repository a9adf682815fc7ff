// krx-phonesim as a child process serving a pseudo terminal or RFC 2217, for
// real-time tests; also any other server program that announces itself on stdout.
//
// On Windows (phonesim_process_win32.cpp) the Linux programs (krx-phonesim, ser2net,
// Python) are started by tests/windows/peer_launcher.py, which scripts/test-windows.sh
// runs beside wine (KRX_PEER_LAUNCHER names its port), and a program whose name ends
// in ".exe" is started here, its first line waited for up to 30 s.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace krx::test {

// Resident memory of a process in kB (/proc; on Windows, the peer launcher's, or this
// process's own); -1 if it cannot be read.
long resident_kb(pid_t pid);
// Resident memory of this process in kB.
long own_resident_kb();

// How the programs started here name the file at `path`: the same path on Linux; its
// Unix path under wine, where they are Linux programs.
std::string peer_path(const std::filesystem::path& path);

class PhonesimProcess {
 public:
  // Starts `program --pty` with `extra` arguments and waits (at most 5 s) for the
  // terminal's path on its first line of output.
  explicit PhonesimProcess(const std::string& program, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{program, "--pty"};
    args.insert(args.end(), extra.begin(), extra.end());
    start(std::move(args), false);
  }
  // Starts `program --rfc2217 0` with `extra` arguments and waits (at most 5 s) for the
  // port it listens on, its first line of output.
  struct Rfc2217 {};
  PhonesimProcess(Rfc2217, const std::string& program, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{program, "--rfc2217", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    start(std::move(args), false);
  }
  // Starts `argv` as given (argv[0] the program's path), waits (at most 5 s) for its
  // first line, and keeps its output open for next_line().
  struct Command {
    std::vector<std::string> argv;
  };
  explicit PhonesimProcess(Command command) { start(std::move(command.argv), true); }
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
  int port() const {
    if (path_.empty() || path_.size() > 5 || path_.find_first_not_of("0123456789") != std::string::npos)
      return 0;
    const int p = std::stoi(path_);
    return p <= 65535 ? p : 0;
  }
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
#ifdef _WIN32
  int peer_ = 0;              // the peer launcher's number of a Linux program
  void* process_ = nullptr;   // a Windows program, and the pipe of its output
  void* pipe_ = nullptr;
  std::string pending_;       // its output read and not yet a whole line
  void start_peer(const char* mode, int port, const std::vector<std::string>& argv);
  std::string read_line(int timeout_ms);
#endif
  std::string path_;
};

}  // namespace krx::test
