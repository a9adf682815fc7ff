// krx-phonesim: the virtual phone as a program.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "phonesim/phone.h"
#include "phonesim/phone_options.h"
#include "phonesim/pty_driver.h"
#include "phonesim/rfc2217_server.h"

namespace {

constexpr const char* kUsage =
    "Usage: krx-phonesim --pty [--phone OPTIONS] [--link PATH] [--report PATH]\n"
    "  or:  krx-phonesim --rfc2217 PORT [--phone OPTIONS] [--report PATH]\n"
    "Serve a virtual phone on a pseudo terminal or an RFC 2217 port until SIGTERM\n"
    "or SIGINT. With --pty the first line on stdout is the path of the terminal to\n"
    "open.\n"
    "\n"
    "  --pty            serve on a new pseudo terminal\n"
    "  --rfc2217 PORT   serve RFC 2217 on 127.0.0.1:PORT (0: any free port); the\n"
    "                   first line on stdout is then the port listened on\n"
    "  --phone OPTIONS  key=value,... of the phone:\n"
    "                     power=off|loader|normal|service  (default service)\n"
    "                     baud=N                           (default 57600)\n"
    "                     parity=none|odd|even|mark|space  (default none)\n"
    "                     answer_delay_us=N                (default 1000)\n"
    "                     ident=N                          (default 0x1E)\n"
    "                     eefull_block=ID:SIZE             another EEFULL block\n"
    "                     ee_write_data_lost=N:M           after N EE write-data\n"
    "                                      requests the next M are lost\n"
    "                     next_phone_ms=N                  once switched off, a new\n"
    "                                      phone as made takes its place N ms later\n"
    "                     serial_data=SEL                  each phone's own serial\n"
    "                                      number (1, 2, ...) as 4 bytes of hardware\n"
    "                                      data of selector SEL\n"
    "  --link PATH      also make PATH a symbolic link to the terminal\n"
    "  --report PATH    write what the phone holds to PATH each time the client's\n"
    "                   port closes (--rfc2217) and when the program ends: EEFULL\n"
    "                   block 5007, the display contrast, the power state and the\n"
    "                   closes so far\n"
    "  --help           display this help and exit\n"
    "  --version        output version information and exit\n"
    "\n"
    "Exit status: 0 after a stop signal, 1 when the terminal or port cannot be set\n"
    "up, 2 bad arguments.\n";
// KRX_VERSION: the project's version, which the build takes from krx.h.
constexpr const char* kVersion =
    "krx-phonesim (KRX) " KRX_VERSION "\n"
    "A virtual phone that speaks the KRX service protocol.\n";

// The handler touches nothing but this flag: sig_atomic_t may be written from a signal handler,
// and volatile makes each look at it a real read.
volatile std::sig_atomic_t stop_requested = 0;

void on_stop_signal(int) { stop_requested = 1; }

void announce(const std::string& path) {
  std::printf("%s\n", path.c_str());
  // Stdout into a pipe is normally buffered in full, so without the flush a program waiting for
  // this first line might not get it while the server runs.
  std::fflush(stdout);
}

// The message goes to stderr, as stdout carries the announced path or port; the 2 returned becomes
// main's exit status.
int usage_error(const char* what) {
  std::fprintf(stderr, "krx-phonesim: %s\nTry 'krx-phonesim --help' for more information.\n", what);
  return 2;
}

// A TCP port number, 0 to 65535, in decimal digits only.
bool parse_port(std::string_view s, std::uint16_t* port) {
  // At most five digits keep v at 99999 or less, so the sum cannot overflow; 65536 gets past this
  // check and is refused after the loop. A refused string leaves *port as it was.
  if (s.empty() || s.size() > 5) return false;
  unsigned v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return false;
  *port = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool pty = false;
  bool rfc2217 = false;
  std::uint16_t rfc2217_port = 0;
  std::string phone_options;
  std::string report_path;
  krx::phonesim::PtyOptions pty_options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::fputs(kVersion, stdout);
      return 0;
    } else if (arg == "--pty") {
      pty = true;
    } else if (arg == "--rfc2217" && has_value) {
      if (!parse_port(argv[++i], &rfc2217_port)) return usage_error("bad --rfc2217 port");
      rfc2217 = true;
    } else if (arg == "--phone" && has_value) {
      phone_options = argv[++i];
    } else if (arg == "--link" && has_value) {
      pty_options.link_path = argv[++i];
    } else if (arg == "--report" && has_value) {
      report_path = argv[++i];
      if (report_path.empty()) return usage_error("--report needs a file name");
    } else {
      return usage_error("bad argument");
    }
  }
  if (pty == rfc2217) return usage_error("give one of --pty and --rfc2217");
  std::string why;
  const auto options = krx::phonesim::parse_phone_options(phone_options, &why);
  if (!options) return usage_error(("bad --phone options: " + why).c_str());

  krx::phonesim::Phone phone;
  krx::phonesim::apply_phone_options(phone, *options);
  krx::phonesim::PhoneReport report(report_path);

#ifdef _WIN32
  std::signal(SIGTERM, on_stop_signal);
  std::signal(SIGINT, on_stop_signal);
#else
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
#endif
  if (rfc2217)
    return krx::phonesim::serve_rfc2217(phone, report, rfc2217_port, announce, stop_requested);
  return krx::phonesim::serve_pty(phone, report, pty_options, announce, stop_requested);
}
