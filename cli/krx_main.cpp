// krx: the command-line service tool of the KRX library.
#include <iostream>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "stop_signal.h"
#include "tool.h"

namespace {

#ifndef _WIN32
// A standard descriptor the process was started without gets /dev/null, so that the
// port, a trace or an output file the run opens never takes its number (and the
// results never go into the phone's line). True when it was closed.
bool fill_if_closed(int fd, int flags) {
  if (::fcntl(fd, F_GETFD) != -1) return false;
  const int null = ::open("/dev/null", flags | O_CLOEXEC);
  if (null >= 0 && null != fd) {
    ::dup2(null, fd);
    ::close(null);
  }
  return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  krx::cli::install_stop_handlers();
  bool out_closed = false, err_terminal = false;
#ifndef _WIN32
  fill_if_closed(STDIN_FILENO, O_RDONLY);
  out_closed = fill_if_closed(STDOUT_FILENO, O_WRONLY);
  fill_if_closed(STDERR_FILENO, O_WRONLY);
  err_terminal = ::isatty(STDERR_FILENO) == 1;
#else
  err_terminal = ::_isatty(2) != 0;
#endif
  const krx::cli::Io io{std::cout, std::cerr, krx::cli::steady_now, krx::cli::steady_sleep,
                       out_closed, err_terminal};
  return krx::cli::run(argc, argv, io);
}
