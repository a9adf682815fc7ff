/*
 * Builds the operator's lines for a port that did not open: one with the reason, and a second
 * about the device's group when access was denied and a group is found.
 */
#include "app/open_failure.h"

#include <array>
#include <cstdio>

#include "app/texts.h"
#include "krx/krx.h"
#include "platform/serial/device_owner.h"

namespace krx::app {
namespace {

// Text beyond 1023 characters is cut, since snprintf keeps the last place for the zero.
template <typename... Args>
std::string formatted(const char* format, Args... args) {
  std::array<char, 1024> line{};
  std::snprintf(line.data(), line.size(), format, args...);
  return line.data();
}

std::string reason_of(serial::Status status) {
  // An ok status holds no reason for the failure, so the library's last error supplies the text
  // instead.
  if (status != serial::Status::ok) return serial::status_text(status);
  std::array<char, 81> text{};  // the library's 80-character error text and a zero
  WComGetErrorString(WComGetLastError(), text.data());
  return text.data();
}

}  // namespace

std::vector<std::string> open_failure_lines(int port, const std::string& device,
                                            serial::Status status) {
  std::vector<std::string> lines{
      formatted(text::kStepOpenFailed, port, device.c_str(), reason_of(status).c_str())};
  std::string group;
  if (status == serial::Status::denied && serial::device_group(device, &group))
    lines.push_back(formatted(text::kStepJoinGroup, device.c_str(), group.c_str(), group.c_str()));
  return lines;
}

}  // namespace krx::app
