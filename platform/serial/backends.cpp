#include "platform/serial/backends.h"

#include <array>
#include <cstring>

namespace krx::serial {
namespace {

// In order of matching; the tty entry's empty prefix takes every other name.
const std::array<const Backend*, 3> kBackends{&kSimBackend, &kRfc2217Backend,
                                              &kPosixTtyBackend};

}  // namespace

const Backend* backend_for(const char* name) {
  for (const Backend* b : kBackends)
    if (std::strncmp(name, b->prefix, std::strlen(b->prefix)) == 0) return b;
  return nullptr;
}

}  // namespace krx::serial
