#include "app/command_line.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

namespace krx::app {
namespace {

struct Range {
  int min, max;
};
constexpr Range kPortRange{1, 10};
constexpr Range kContrastRange{0, 1000};

bool parse_int(std::string_view s, Range r, int* out) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return false;
  if (v < r.min || v > r.max) return false;
  *out = v;
  return true;
}

}  // namespace

bool parse_command_line(int argc, char** argv, Options* out, std::string* error) {
  *out = Options{};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // --name=value, the GNU form, as well as --name value.
    std::optional<std::string_view> attached;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      attached = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    const bool flag = arg == "--batch" || arg == "--help" || arg == "-h" || arg == "--version" ||
                      arg == "--user-config";
    if (flag && attached) {
      *error = std::string(arg) + " takes no value";
      return false;
    }
    if (arg == "--batch") { out->batch = true; continue; }
    if (arg == "--help" || arg == "-h") { out->help = true; continue; }
    if (arg == "--version") { out->version = true; continue; }
    if (arg == "--user-config") { out->user_config = true; continue; }
    bool takes_value = arg == "--port" || arg == "--contrast" || arg == "--ini" || arg == "--log";
    if (!takes_value) {
      *error = "unknown argument '" + std::string(argv[i]) + "'";
      return false;
    }
    if (!attached && i + 1 >= argc) {
      *error = std::string(arg) + " needs a value";
      return false;
    }
    std::string_view value = attached ? *attached : std::string_view(argv[++i]);
    int n = 0;
    if (arg == "--ini") {
      if (value.empty()) { *error = "--ini needs a file name"; return false; }
      out->ini_path = value;
    } else if (arg == "--log") {
      if (value.empty()) { *error = "--log needs a file name"; return false; }
      out->log_path = value;
    } else if (arg == "--port") {
      if (!parse_int(value, kPortRange, &n)) { *error = "--port takes 1 to 10"; return false; }
      out->port = n;
    } else {
      if (!parse_int(value, kContrastRange, &n)) { *error = "--contrast takes 0 to 1000"; return false; }
      out->contrast = n;
    }
  }
  return true;
}

}  // namespace krx::app
