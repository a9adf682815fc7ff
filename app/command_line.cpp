/*
 * Fills an Options value from the argument list in one left-to-right pass that stops at the first
 * fault with a message in *error. An attached value is split off first, then flags are handled,
 * then options that need a value. Numbers pass through parse_int, alone or within parse_port_list.
 * The ports of --port and --ports gather in one list, which ports_usable checks after the last
 * argument, so --batch may stand before or after them.
 */
#include "app/command_line.h"

#include <algorithm>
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

// The whole text must be one decimal number within the range, both ends included; *out is written
// only on success. from_chars skips no blanks and takes no plus sign, so "+3" fails while "03"
// gives 3.
bool parse_int(std::string_view s, Range r, int* out) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A number followed by other characters leaves end short: "3x" stops at the x and is refused. A
  // value too large for int arrives here as an error in ec.
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return false;
  if (v < r.min || v > r.max) return false;
  *out = v;
  return true;
}

// "1,3-4": ports and ranges of ports, each 1 to 10, added in their order.
bool parse_port_list(std::string_view list, std::vector<int>* ports) {
  while (true) {
    // Without a comma the item is the whole remaining list, which is what ends the loop below. A
    // trailing comma, as in "1,", leaves an empty item that parse_int refuses.
    const std::string_view item = list.substr(0, list.find(','));
    const auto dash = item.find('-');
    int first = 0, last = 0;
    if (!parse_int(item.substr(0, dash), kPortRange, &first)) return false;
    last = first;
    if (dash != std::string_view::npos && !parse_int(item.substr(dash + 1), kPortRange, &last))
      return false;
    if (last < first) return false;
    for (int p = first; p <= last; ++p) ports->push_back(p);
    if (item.size() == list.size()) return true;
    list.remove_prefix(item.size() + 1);
  }
}

// Several ports are one station run: batch only, each port once; the Windows build
// starts no child processes (one contrast-adjust --batch per port does it there).
bool ports_usable(const Options& o, std::string* error) {
  // Sorting a copy brings equal ports together for adjacent_find and keeps the named order in
  // o.ports: 3,1,3 becomes 1,3,3 and reports COM3.
  std::vector<int> sorted = o.ports;
  std::sort(sorted.begin(), sorted.end());
  const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
  if (twice != sorted.end()) {
    *error = "COM" + std::to_string(*twice) + " is named twice";
    return false;
  }
  if (o.ports.size() < 2) return true;
#ifdef _WIN32
  *error = "several ports in one run are not offered on Windows: start one "
           "contrast-adjust --batch --port N for each port";
  return false;
#else
  if (!o.batch) *error = "several ports need --batch";
  return o.batch;
#endif
}

}  // namespace

bool parse_command_line(int argc, char** argv, Options* out, std::string* error) {
  *out = Options{};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // --name=value, the GNU form, as well as --name value.
    std::optional<std::string_view> attached;
    // The first equals sign splits, so "--ini=a=b" names the file "a=b".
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
    bool takes_value = arg == "--port" || arg == "--ports" || arg == "--contrast" ||
                       arg == "--ini" || arg == "--log";
    if (!takes_value) {
      *error = "unknown argument '" + std::string(argv[i]) + "'";
      return false;
    }
    if (!attached && i + 1 >= argc) {
      *error = std::string(arg) + " needs a value";
      return false;
    }
    // Taking the next argument advances i, so the loop does not read the value as an option.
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
      out->ports.push_back(n);
    } else if (arg == "--ports") {
      if (!parse_port_list(value, &out->ports)) {
        *error = "--ports takes ports 1 to 10 and ranges, e.g. 1,3-4";
        return false;
      }
    } else {
      if (!parse_int(value, kContrastRange, &n)) { *error = "--contrast takes 0 to 1000"; return false; }
      // A repeated --contrast replaces the earlier value, whereas repeated ports add up.
      out->contrast = n;
    }
  }
  return ports_usable(*out, error);
}

}  // namespace krx::app
