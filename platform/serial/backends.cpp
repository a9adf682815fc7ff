#include "platform/serial/backends.h"

#include <array>
#include <cstring>

namespace krx::serial {
namespace {

// A network server is not reachable until its backend exists: say so plainly.
Status rfc2217_unavailable(const char*, Device**) { return Status::not_supported; }

// In order of matching; the tty entry's empty prefix takes every other name.
const std::array<const Backend*, 3> kBackends{&kSimBackend, &kRfc2217Backend,
                                              &kPosixTtyBackend};

}  // namespace

const Backend kRfc2217Backend{"rfc2217://", rfc2217_unavailable};

const Backend* backend_for(const char* name) {
  for (const Backend* b : kBackends)
    if (std::strncmp(name, b->prefix, std::strlen(b->prefix)) == 0) return b;
  return nullptr;
}

}  // namespace krx::serial
