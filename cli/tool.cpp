// Dispatch: the global options, the command tree built from the command table, the
// port set up as each command's flags ask, and the exit status.
#include "tool.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>

#include "command_table.h"
#include "numbers.h"
#include "report.h"

namespace krx::cli {
namespace {

// The tool's version is the library's it was built with; the library it runs with
// may be a later one.
std::string version_text() {
  return std::string("krx (KRX) ") + KRX_VERSION_STRING +
         "\nThe command-line service tool of the KRX library (libkrx " + WGetLibraryVersion() +
         " loaded).";
}
constexpr std::uint32_t kDefaultBaud = 57600;
constexpr const char* kFooter =
    "COM n is the device named by the environment variable KRX_COM<n>, else by key\n"
    "COM<n> of section Devices of --ini FILE, else /dev/ttyS<n-1> (\\\\.\\COM<n> on Windows).\n"
    "--device NAME names COM1's device and wins over KRX_COM1; \"sim:\" is the virtual\n"
    "phone, rfc2217://HOST:PORT a network serial server.\n"
    "\n"
    "Exit status: 0 success, 1 the phone or the line failed, 2 bad arguments.\n"
    "'krx COMMAND --help' describes a command.";

constexpr const char* kCommandFooter =
    "The options of 'krx --help' (--port, --device, --json, ...) go before or after the\n"
    "command. Numbers are decimal, or hex after 0x.";

struct Globals {
  unsigned port = 1;
  std::string device;
  std::string ini;
  std::uint32_t baud = kDefaultBaud;
  std::string trace;
  bool json = false;
  unsigned timeout_ms = 0;  // 0: the library's own
};

// Help with the usage line first, then what the command does.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() {
    label("SUBCOMMAND", "COMMAND");
    label("SUBCOMMANDS", "COMMAND");
    column_width(26);
  }
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    std::stringstream out;
    out << make_usage(app, name) << make_description(app) << make_positionals(app)
        << make_groups(app, mode) << make_subcommands(app, mode);
    const std::string footer = make_footer(app);
    if (!footer.empty()) out << '\n' << footer;
    return out.str();
  }
  // An option's value by its placeholder alone ("--port N"); a positional's name and
  // description say all there is.
  std::string make_option_opts(const CLI::Option* opt) const override {
    if (opt->get_positional() || opt->get_option_text().empty()) return {};
    return " " + opt->get_option_text();
  }
};

const CLI::Validator kNotEmpty(
    [](std::string& text) -> std::string { return text.empty() ? "needs a name, not an empty one" : ""; }, "");

void define_globals(CLI::App& app, Globals& g) {
  auto* port = app.add_option("--port", g.port, "COM port N, 1 to 10 (default 1)")
                   ->option_text("N")
                   ->transform(number_from(1, KRX_PORT_COUNT));
  app.add_option("--device", g.device, "the device of COM1, used for this run: /dev/ttyUSB0, sim:, ...")
      ->option_text("NAME")
      ->check(kNotEmpty)
      ->excludes(port);
  app.add_option("--ini", g.ini, "read the devices of the ports from section Devices of FILE")
      ->option_text("FILE")
      ->check(kNotEmpty);
  app.add_option("--baud", g.baud, "line speed (default 57600)")
      ->option_text("B")
      ->transform(number_from(50, 4'000'000));
  app.add_option("--trace", g.trace, "write the library's trace of the port to FILE")
      ->option_text("FILE")
      ->check(kNotEmpty);
  app.add_flag("--json", g.json, "one JSON object on stdout");
  app.add_option("--timeout", g.timeout_ms, "answer timeout of the port in ms (default 250)")
      ->option_text("MS")
      ->transform(number_from(1, 600'000));
}

// The command tree: a group row makes a command with subcommands, the rows after it
// named "group sub" go under it.
using RowOf = std::map<const CLI::App*, const Command*>;

void build_commands(CLI::App& app, Args& args, RowOf& rows) {
  std::map<std::string, CLI::App*> groups;
  for (const Command& c : commands()) {
    const std::string name = c.name;
    const auto space = name.find(' ');
    CLI::App* parent = &app;
    std::string leaf = name;
    if (space != std::string::npos) {
      parent = groups.at(name.substr(0, space));
      leaf = name.substr(space + 1);
    }
    CLI::App* sub = parent->add_subcommand(leaf, c.summary);
    sub->group("Commands");
    sub->footer(kCommandFooter);
    if (c.run == nullptr) {
      sub->require_subcommand(1);
      groups[name] = sub;
      continue;
    }
    if (c.define != nullptr) c.define(*sub, args);
    rows[sub] = &c;
  }
}

// The innermost command that was named, and its full name ("krx ee read").
const CLI::App* chosen(const CLI::App& app, std::string* path) {
  const CLI::App* at = &app;
  *path = "krx";
  while (!at->get_subcommands().empty()) {
    at = at->get_subcommands().front();
    *path += " " + at->get_name();
  }
  return at;
}

// CLI11's message, but for a missing or unknown command the tool's own words.
std::string parse_error_text(const CLI::App& root, const CLI::App& at, const std::string& path,
                             const CLI::ParseError& e) {
  if (e.get_name() != "RequiredError" || at.get_subcommands({}).empty() ||
      !at.get_subcommands().empty())
    return e.what();
  const std::vector<std::string> rest = root.remaining(true);
  if (rest.empty()) return "'" + path + "' needs a command";
  return "'" + rest.front() + "' is not a command of '" + path + "'";
}

// Whether --json is among the arguments, for a report on arguments that did not parse.
bool json_asked(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") return false;
    if (a == "--json") return true;
  }
  return false;
}

// The device names of this run (--ini, --device), taken back when it ends; --device
// also hides KRX_COM1 from the library for the run, so that what the command line names
// wins over the environment.
class DeviceNaming {
 public:
  ~DeviceNaming() {
    for (int i = 0; i < KRX_PORT_COUNT; ++i)
      if (named_[i]) WComSetDeviceName(i, "");
    if (hidden_) restore_environment();
  }
  void name(int index, const std::string& device) {
    WComSetDeviceName(index, device.c_str());
    named_[index] = true;
  }
  // The devices section Devices of `ini` names (WComLoadDeviceNames, as the
  // application reads it); false with *why set when the file cannot be read.
  bool load(const std::string& ini, std::string* why) {
    std::array<char, 256> reason{};
    if (WComLoadDeviceNames(ini.c_str(), reason.data(), static_cast<int>(reason.size())) == 0) {
      *why = reason.data();
      return false;
    }
    named_.fill(true);  // whichever the file named: each is taken back at the end
    return true;
  }
  void hide_com1_variable() {
    if (const char* v = std::getenv(kCom1Variable)) saved_ = std::string(v);
    hidden_ = true;
    set_variable(nullptr);
  }

 private:
  static constexpr const char* kCom1Variable = "KRX_COM1";
  void restore_environment() { set_variable(saved_ ? saved_->c_str() : nullptr); }
  static void set_variable(const char* value) {
#ifdef _WIN32
    _putenv_s(kCom1Variable, value != nullptr ? value : "");
#else
    if (value != nullptr) ::setenv(kCom1Variable, value, 1);
    else ::unsetenv(kCom1Variable);
#endif
  }
  std::array<bool, KRX_PORT_COUNT> named_{};
  bool hidden_ = false;
  std::optional<std::string> saved_;
};

// Opens the port as the globals say; false after reporting why not.
bool open_port(Session& s, const Globals& g, int* status) {
  s.port = WComOpen(s.com - 1, s.baud);
  if (s.port == KRX_INVALID_HANDLE) {
    *status = s.report.fail_open(s.com, s.device);
    return false;
  }
  s.report.watch_port(s.port, s.com, s.device);
  if (g.timeout_ms != 0 && WComSetTimeOut(s.port, g.timeout_ms) == 0) {
    *status = s.report.fail_line("could not set the timeout of COM" + std::to_string(s.com));
    return false;
  }
  if (!g.trace.empty() && WComStartDebugging(s.port, g.trace.c_str()) == 0) {
    *status = s.report.fail_line("could not write the trace to " + g.trace);
    return false;
  }
  return true;
}

// The open port of a run: closed (its trace first) when the run ends, whatever ends
// it; a close that fails fails a run that had succeeded.
class PortInUse {
 public:
  PortInUse(Session& s, const Globals& g) : s_(s), g_(g) {}
  ~PortInUse() { close(kExitOk); }
  PortInUse(const PortInUse&) = delete;
  PortInUse& operator=(const PortInUse&) = delete;
  int close(int status) {
    if (s_.port == KRX_INVALID_HANDLE) return status;
    if (!g_.trace.empty()) WComSopDebugging(s_.port);
    const bool closed = WComClose(s_.port) == 1;
    s_.port = KRX_INVALID_HANDLE;
    if (!closed && status == kExitOk)
      status = s_.report.fail_line("could not close COM" + std::to_string(s_.com));
    return status;
  }

 private:
  Session& s_;
  const Globals& g_;
};

bool in_service_mode(Session& s, int* status) {
  const Mode mode = phone_mode(s.port);
  if (mode == Mode::none) {
    *status = s.report.fail_line(
        "the phone does not answer: it is switched off, or not on this line ('krx boot' "
        "starts a phone that is off)");
    return false;
  }
  if (mode == Mode::normal) {
    *status = s.report.fail_plain(
        "the phone is in normal mode; this command needs service mode ('krx boot' restarts "
        "the phone into it)");
    return false;
  }
  return true;
}

int run_command(const Command& row, const CLI::App& command, const Args& args, const Globals& g,
                Report& report, const Io& io) {
  DeviceNaming naming;
  if (std::string error; !g.ini.empty() && !naming.load(g.ini, &error))
    return report.usage_error("--ini " + g.ini + ": " + error, "krx");
  if (!g.device.empty()) {
    naming.hide_com1_variable();
    naming.name(0, g.device);
  }
  Session s{args, command, report, io, KRX_INVALID_HANDLE, 1, {}, 0};
  s.com = g.device.empty() ? static_cast<int>(g.port) : 1;
  s.device = device_name(s.com - 1);
  s.baud = g.baud;
  if ((row.flags & kNeedsPort) != 0) {
    report.data()["port"] = s.com;
    report.data()["device"] = s.device;
  }
  PortInUse port(s, g);
  int status = kExitOk;
  if ((row.flags & kNeedsPort) != 0 && !open_port(s, g, &status)) return port.close(status);
  if ((row.flags & kNeedsServiceMode) != 0 && !in_service_mode(s, &status)) return port.close(status);
  return port.close(row.run(s));
}

}  // namespace

std::int64_t steady_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int run(int argc, const char* const* argv, const Io& io) {
  Globals g;
  Args args;
  CLI::App app("Service commands for a phone on a serial line, over the KRX library.", "krx");
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_help_flag("-h,--help", "display this help and exit");
  app.set_version_flag("--version", version_text(), "output version information and exit");
  app.footer(kFooter);
  app.require_subcommand(1);
  app.fallthrough();
  define_globals(app, g);
  RowOf rows;
  build_commands(app, args, rows);

  Report report(io, json_asked(argc, argv));
  std::string path;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    io.out << app.help();
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    io.out << app.help("", CLI::AppFormatMode::All);
    return kExitOk;
  } catch (const CLI::CallForVersion& e) {
    io.out << e.what() << '\n';
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    const CLI::App* at = chosen(app, &path);
    if (path != "krx") report.set_command(path.substr(4));
    return report.finish(report.usage_error(parse_error_text(app, *at, path, e), path));
  }
  report.set_json(g.json);
  const CLI::App* command = chosen(app, &path);
  report.set_command(path.substr(4));
  const auto row = rows.find(command);
  if (row == rows.end()) return report.finish(report.usage_error("no command given", path));
  try {
    return report.finish(run_command(*row->second, *command, args, g, report, io));
  } catch (const std::exception& e) {  // nothing of the library throws; this is the tool's own
    return report.finish(report.fail_plain(std::string("internal error: ") + e.what()));
  }
}

}  // namespace krx::cli
