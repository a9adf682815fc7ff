// contrast-adjust [--batch] [--port N] [--contrast C] [--ini FILE]
#pragma once

#include <optional>
#include <string>

namespace krx::app {

struct Options {
  bool batch = false;
  bool help = false;
  std::optional<int> port;      // 1..10, sets main-panel control 2
  std::optional<int> contrast;  // 0..1000, sets main-panel control 7
  std::string ini_path;         // empty: default.ini in the working directory
};

constexpr int kExitBadArguments = 2;
constexpr const char* kUsage =
    "usage: contrast-adjust [--batch] [--port N] [--contrast C] [--ini FILE]\n"
    "  --batch       run one adjustment without a window; popups go to stderr\n"
    "  --port N      COM port 1 to 10 (instead of the configured one)\n"
    "  --contrast C  contrast value 0 to 1000 (its low 8 bits reach the phone)\n"
    "  --ini FILE    configuration file (default: default.ini in the working directory)\n";

// False with *error set for an unknown option, a missing or bad value.
bool parse_command_line(int argc, char** argv, Options* out, std::string* error);

}  // namespace krx::app
