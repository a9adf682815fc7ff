#include "platform/serial/backends.h"

#include <array>
#include <cstring>

namespace krx::serial {
namespace {

#ifdef _WIN32
// The network client is posix-only for now: its names are refused plainly rather
// than taken for COM devices.
Status network_unavailable(const char*, Device**) { return Status::not_supported; }
const Backend kRfc2217Unavailable{"rfc2217://", network_unavailable};

// In order of matching; the COM entry's empty prefix takes every other name.
const std::array<const Backend*, 3> kBackends{&kSimBackend, &kRfc2217Unavailable,
                                              &kWin32Backend};
#else
// In order of matching; the tty entry's empty prefix takes every other name.
const std::array<const Backend*, 3> kBackends{&kSimBackend, &kRfc2217Backend,
                                              &kPosixTtyBackend};
#endif

}  // namespace

const Backend* backend_for(const char* name) {
  for (const Backend* b : kBackends)
    if (std::strncmp(name, b->prefix, std::strlen(b->prefix)) == 0) return b;
  return nullptr;
}

}  // namespace krx::serial
