// The drivers of krx-phonesim on Windows: pseudo terminals and the network server
// are posix-only, so both say so and end the program with a usage error.
#include <cstdio>

#include "phonesim/pty_driver.h"
#include "phonesim/rfc2217_server.h"

namespace krx::phonesim {
namespace {

int not_on_this_platform(const char* option) {
  std::fprintf(stderr, "krx-phonesim: %s is not available on this platform\n", option);
  return 2;
}

}  // namespace

int serve_pty(Phone&, PhoneReport&, const PtyOptions&, void (*)(const std::string&),
              const volatile std::sig_atomic_t&) {
  return not_on_this_platform("--pty");
}

int serve_rfc2217(Phone&, PhoneReport&, std::uint16_t, void (*)(const std::string&),
                  const volatile std::sig_atomic_t&) {
  return not_on_this_platform("--rfc2217");
}

}  // namespace krx::phonesim
