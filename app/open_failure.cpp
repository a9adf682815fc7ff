/*
 * Puts a failed port open into words: last_open_failure() asks the library for the reason and the
 * group, and open_failure_lines() turns them into one progress line, or two when a group is known.
 */
#include "app/open_failure.h"

#include <array>
#include <cstdio>

#include "app/texts.h"
#include "krx/krx.h"

namespace krx::app {
namespace {

template <typename... Args>
std::string formatted(const char* format, Args... args) {
  // Longer text is cut at 1023 characters, and snprintf still ends it with a zero.
  std::array<char, 1024> line{};
  std::snprintf(line.data(), line.size(), format, args...);
  return line.data();
}

}  // namespace

OpenFailure last_open_failure() {
  std::array<char, 256> reason{}, group{};
  OpenFailure f;
  // A return other than 1 takes the reason from the library's last error; the group is kept either
  // way.
  f.at_device = WComGetOpenFailure(reason.data(), static_cast<int>(reason.size()), group.data(),
                                   static_cast<int>(group.size())) == 1;
  f.group = group.data();
  if (f.at_device) {
    f.reason = reason.data();
  } else {
    std::array<char, 81> text{};  // the library's 80-character error text and a zero
    WComGetErrorString(WComGetLastError(), text.data());
    f.reason = text.data();
  }
  return f;
}

std::vector<std::string> open_failure_lines(int port, const std::string& device,
                                            const OpenFailure& failure) {
  std::vector<std::string> lines{
      formatted(text::kStepOpenFailed, port, device.c_str(), failure.reason.c_str())};
  if (!failure.group.empty())
    lines.push_back(formatted(text::kStepJoinGroup, device.c_str(), failure.group.c_str(),
                              failure.group.c_str()));
  return lines;
}

}  // namespace krx::app
