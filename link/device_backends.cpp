#include "link/device_backends.h"

#include <array>
#include <cstring>

#include "phonesim/sim_device.h"
#include "platform/serial/backends.h"

namespace krx::link {
namespace {

#ifdef _WIN32
// In order of matching; the COM entry's empty prefix takes every other name.
const std::array<const serial::Backend*, 3> kBackends{&phonesim::kSimBackend, &serial::kRfc2217Backend,
                                                      &serial::kWin32Backend};
#else
// In order of matching; the tty entry's empty prefix takes every other name.
const std::array<const serial::Backend*, 3> kBackends{&phonesim::kSimBackend, &serial::kRfc2217Backend,
                                                      &serial::kPosixTtyBackend};
#endif

}  // namespace

const serial::Backend& backend_for(const char* name) {
  for (const serial::Backend* b : kBackends)
    if (std::strncmp(name, b->prefix, std::strlen(b->prefix)) == 0) return *b;
  return *kBackends.back();
}

serial::Status open_device(const char* name, serial::Handle* out, std::string* why) {
  *out = serial::kNoHandle;
  if (why != nullptr) why->clear();
  if (name == nullptr) return serial::Status::not_found;
  return serial::open_device(backend_for(name), name, out, why);
}

}  // namespace krx::link
