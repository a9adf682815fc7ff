/*
 * Keeps the configured port names in one process-wide array, while the environment is read afresh
 * on each lookup. An index out of range gives an empty name, except in com_default_name, which
 * does no check.
 */
#include "platform/serial/device_name.h"

#include <array>

#include "platform/utf8/utf8.h"

namespace krx::serial {
namespace {

std::array<std::string, kComPortCount> configured;

bool valid_index(int index) { return index >= 0 && index < kComPortCount; }

}  // namespace

std::string com_default_name(int index) {
#ifdef _WIN32
  return "\\\\.\\COM" + std::to_string(index + 1);
#else
  return "/dev/ttyS" + std::to_string(index);
#endif
}

std::string com_device_name(int index) {
  if (!valid_index(index)) return {};
  std::string var = "KRX_COM" + std::to_string(index + 1);
  // A variable set to an empty string counts as unset, so the configured name still applies.
  if (std::string env; utf8::get_env(var.c_str(), &env) && !env.empty()) return env;
  if (!configured[index].empty()) return configured[index];
  return com_default_name(index);
}

void set_configured_name(int index, std::string_view name) {
  if (valid_index(index)) configured[index] = std::string(name);
}

std::string configured_name(int index) {
  return valid_index(index) ? configured[index] : std::string{};
}

}  // namespace krx::serial
