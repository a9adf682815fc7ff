// krx: the command-line service tool of the KRX library.
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>

#include "platform/console/console.h"
#include "platform/utf8/utf8.h"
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

#ifdef _WIN32
// The arguments as UTF-16 (main's would be in the ANSI code page, which cannot hold
// every name), passed on as UTF-8 like every text of the library; the output goes
// to a console as UTF-16, to a file or pipe as UTF-8.
int wmain(int argc, wchar_t** wargv) {
  krx::cli::install_stop_handlers();
  std::vector<std::string> args = krx::utf8::arguments(argc, wargv);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const krx::cli::Io io{krx::console::out(), krx::console::err(), krx::cli::steady_now, krx::cli::steady_sleep,
                       false, ::_isatty(2) != 0};
  return krx::cli::run(static_cast<int>(args.size()), argv.data(), io);
}
#else
int main(int argc, char** argv) {
  krx::cli::install_stop_handlers();
  fill_if_closed(STDIN_FILENO, O_RDONLY);
  const bool out_closed = fill_if_closed(STDOUT_FILENO, O_WRONLY);
  fill_if_closed(STDERR_FILENO, O_WRONLY);
  const bool err_terminal = ::isatty(STDERR_FILENO) == 1;
  const krx::cli::Io io{std::cout, std::cerr, krx::cli::steady_now, krx::cli::steady_sleep,
                       out_closed, err_terminal};
  return krx::cli::run(argc, argv, io);
}
#endif
