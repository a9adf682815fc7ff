#include "app/command_line.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/run_database.h"

namespace krx::app {
namespace {

struct Range {
  int min, max;
};
constexpr Range kPortRange{1, 10};
constexpr Range kContrastRange{0, 1000};
constexpr Range kRunsRange{1, 1000000};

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

// A database named on the command line: never with its password, which every user
// of the machine could read there (ps, /proc).
bool database_usable(std::string_view target, std::string* error) {
  if (target.empty()) {
    *error = "--db needs an SQLite file or a postgresql:// URL";
    return false;
  }
#ifdef _WIN32
  *error = "--db: databases of runs are not offered on Windows; the run log has every record";
  return false;
#else
  if (!target_has_password(target)) return true;
  *error = "--db " + redacted_target(target) +
           ": a password on the command line can be read by every user of this machine; give it"
           " in PGPASSFILE (~/.pgpass), a service file or PGPASSWORD";
  return false;
#endif
}

// "3=A1B2C3": the port, and the id of the phone there.
bool parse_dut_id(std::string_view value, std::map<int, std::string>* ids, std::string* error) {
  const auto eq = value.find('=');
  int port = 0;
  if (eq == std::string_view::npos || !parse_int(value.substr(0, eq), kPortRange, &port) ||
      eq + 1 == value.size()) {
    *error = "--dut-id takes N=TEXT: a port 1 to 10 and the phone's id";
    return false;
  }
  if (value.size() - eq - 1 > kMaxIdText) {
    *error = "--dut-id: an id has at most " + std::to_string(kMaxIdText) + " bytes";
    return false;
  }
  if (!ids->emplace(port, std::string(value.substr(eq + 1))).second) {
    *error = "--dut-id names COM" + std::to_string(port) + " twice";
    return false;
  }
  return true;
}

// A DUT id names the phone of one batch run on one of its ports; a shift of runs
// has a new phone each time.
bool dut_ids_usable(const Options& o, std::string* error) {
  if (o.continuous && !o.batch) {
    *error = "--continuous needs --batch";
    return false;
  }
  if (o.runs && !o.continuous) {
    *error = "--runs needs --continuous";
    return false;
  }
  for (const auto& [port, id] : o.dut_ids) {
    if (o.continuous) {
      *error = "--dut-id names one phone; --continuous adjusts one after another";
      return false;
    }
    if (!o.batch) {
      *error = "--dut-id needs --batch";
      return false;
    }
    if (std::find(o.ports.begin(), o.ports.end(), port) == o.ports.end()) {
      *error = "--dut-id names COM" + std::to_string(port) + ", which the run does not use: name it with --port";
      return false;
    }
  }
  return true;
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
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      attached = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    const bool flag = arg == "--batch" || arg == "--help" || arg == "-h" || arg == "--version" ||
                      arg == "--user-config" || arg == "--json" || arg == "--continuous" ||
                      arg == "--station-child";
    if (flag && attached) {
      *error = std::string(arg) + " takes no value";
      return false;
    }
    if (arg == "--batch") { out->batch = true; continue; }
    if (arg == "--help" || arg == "-h") { out->help = true; continue; }
    if (arg == "--version") { out->version = true; continue; }
    if (arg == "--user-config") { out->user_config = true; continue; }
    if (arg == "--json") { out->json = true; continue; }
    if (arg == "--continuous") { out->continuous = true; continue; }
    if (arg == "--station-child") { out->station_child = true; continue; }
    bool takes_value = arg == "--port" || arg == "--ports" || arg == "--contrast" ||
                       arg == "--ini" || arg == "--log" || arg == "--operator" || arg == "--dut-id" ||
                       arg == "--runs" || arg == "--db";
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
    } else if (arg == "--operator") {
      if (value.size() > kMaxIdText) {
        *error = "--operator takes at most " + std::to_string(kMaxIdText) + " bytes";
        return false;
      }
      out->operator_name = value;
    } else if (arg == "--dut-id") {
      if (!parse_dut_id(value, &out->dut_ids, error)) return false;
    } else if (arg == "--db") {
      if (!database_usable(value, error)) return false;
      out->databases.emplace_back(value);
    } else if (arg == "--runs") {
      if (!parse_int(value, kRunsRange, &n)) { *error = "--runs takes 1 to 1000000"; return false; }
      out->runs = n;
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
      out->contrast = n;
    }
  }
  return ports_usable(*out, error) && dut_ids_usable(*out, error);
}

}  // namespace krx::app
