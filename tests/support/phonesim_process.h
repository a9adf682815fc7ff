// krx-phonesim as a child process serving a pseudo terminal, for real-time tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace krx::test {

class PhonesimProcess {
 public:
  // Starts `program --pty` with `extra` arguments and waits (at most 5 s) for the
  // terminal's path on its first line of output.
  explicit PhonesimProcess(const std::string& program, std::vector<std::string> extra = {});
  ~PhonesimProcess();
  PhonesimProcess(const PhonesimProcess&) = delete;
  PhonesimProcess& operator=(const PhonesimProcess&) = delete;

  bool started() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // Ends the process (SIGTERM, then SIGKILL after 2 s) and reaps it.
  void stop();

 private:
  pid_t pid_ = -1;
  std::string path_;
};

}  // namespace krx::test
