// Dispatch: the global options, the command tree built from the command table, the
// port set up as each command's flags ask, and the exit status.
#include "tool.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "command_table.h"
#include "numbers.h"
#include "report.h"
#include "stop_signal.h"
#include "trace_file.h"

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
constexpr const char* kNetworkName = "rfc2217://";

// Whether the library takes network device names on this system: the Windows build
// may not, and then its help does not offer them.
bool network_lines_supported() {
  std::array<char, 128> reason{};
  WComTryDevice(kNetworkName, kDefaultBaud, 8, 0, 1, reason.data(), static_cast<int>(reason.size()));
  return std::string_view(reason.data()) != "not supported by this device";
}

std::string footer_text() {
  std::string text =
      "COM n is the device named by the environment variable KRX_COM<n>, else by key\n"
      "COM<n> of section Devices of --ini FILE, else /dev/ttyS<n-1> (\\\\.\\COM<n> on Windows).\n"
      "--device NAME names COM1's device and wins over KRX_COM1; \"sim:\" is the virtual\n";
  text += network_lines_supported() ? "phone, rfc2217://HOST:PORT a network serial server.\n" : "phone.\n";
  text +=
      "\n"
      "Exit status: 0 success, 1 the phone or the line failed (or the output could not be\n"
      "written), 2 bad arguments, 128 + N when signal N stopped the run (130 Ctrl-C).\n"
      "'krx COMMAND --help' describes a command.";
  return text;
}

constexpr const char* kCommandFooter =
    "The options of 'krx --help' (--port, --device, --json, ...) go before or after the\n"
    "command. Numbers are decimal, or hex after 0x.";

struct Globals {
  unsigned port = 1;
  std::string device;
  std::string ini;
  std::uint32_t baud = kDefaultBaud;
  std::string trace;
  bool replace_trace = false;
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
  // CLI11 asks for Sub mode when a command is printed inside its parent's expanded help; that
  // layout stays CLI11's own, and only a page of its own puts the usage line first.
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

// A CLI11 validator returns the error text, and an empty result accepts the value. The empty
// second argument keeps the check out of the option's help.
const CLI::Validator kNotEmpty(
    [](std::string& text) -> std::string { return text.empty() ? "needs a name, not an empty one" : ""; }, "");

void define_globals(CLI::App& app, Globals& g) {
  auto* port = app.add_option("-p,--port", g.port, "COM port N, 1 to 10 (default 1)")
                   ->option_text("N")
                   ->transform(number_from(1, KRX_PORT_COUNT));
  app.add_option("-d,--device", g.device, "the device of COM1, used for this run: /dev/ttyUSB0, sim:, ...")
      ->option_text("NAME")
      ->check(kNotEmpty)
      ->excludes(port);
  app.add_option("--ini", g.ini, "read the devices of the ports from section Devices of FILE")
      ->option_text("FILE")
      ->check(kNotEmpty);
  app.add_option("--baud", g.baud, "line speed (default 57600)")
      ->option_text("B")
      ->transform(number_from(50, 4'000'000));
  app.add_option("--trace", g.trace,
                 "write the library's trace of the port to FILE (- for standard error); a file "
                 "that exists must be a trace already")
      ->option_text("FILE")
      ->check(kNotEmpty);
  app.add_flag("--replace-trace", g.replace_trace, "let --trace replace a file that holds something else");
  app.add_flag("-j,--json", g.json, "one JSON object on stdout");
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
    sub->group(parent == &app ? c.module : "Commands");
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
  // Without an argument get_subcommands returns just the commands met in parsing, so this also
  // works after a failed parse and stops at the last command recognised. Each level requires
  // exactly one, hence front().
  while (!at->get_subcommands().empty()) {
    at = at->get_subcommands().front();
    *path += " " + at->get_name();
  }
  return at;
}

// CLI11's texts where they are its own words, in the tool's.
struct Rewording {
  const char* pattern;
  const char* replacement;
};
const std::array kRewordings{
    Rewording{R"(^(-[^:]+): \d+ required \S+ missing$)", "$1 needs a value"},
    Rewording{R"(^(-[^:]+): At Most \d+ required but received \d+$)", "$1 is given more than once"},
    Rewording{R"(^([^:]+): At Most (\d+) required but received (\d+)$)", "$1: at most $2 value, $3 given"},
    Rewording{R"(^([^:]+): (\d+) required \S+ missing$)", "$1 needs $2 value"},
    Rewording{R"(^([^:]+): (.*) not in \{(.*)\}$)", "$1: '$2' is not one of {$3}"},
    Rewording{R"(^(-\S+): This option does not take a value$)", "$1 takes no value"},
};

std::string reworded(std::string text) {
  for (const Rewording& r : kRewordings) {
    const std::regex re(r.pattern);
    if (std::regex_match(text, re)) {
      text = std::regex_replace(text, re, r.replacement);
      break;
    }
  }
  // "{lite,full}" reads "lite, full".
  const std::size_t open = text.find('{'), close = text.rfind('}');
  if (open != std::string::npos && close != std::string::npos && close > open) {
    std::string inner = std::regex_replace(text.substr(open + 1, close - open - 1), std::regex(","), ", ");
    text = text.substr(0, open) + inner + text.substr(close + 1);
  }
  return text;
}

// CLI11's message, but for a missing or unknown command or argument the tool's own words.
std::string parse_error_text(const CLI::App& root, const CLI::App& at, const std::string& path,
                             const CLI::ParseError& e) {
  const std::vector<std::string> rest = root.remaining(true);
  std::smatch extra;
  const std::string what = e.what();
  if (std::regex_match(what, extra, std::regex(R"(^The following arguments? (?:was|were) not expected: (\S+).*$)")))
    return "'" + extra[1].str() + "' is not an argument of '" + path + "'";
  if (e.get_name() != "RequiredError" || at.get_subcommands({}).empty() ||
      !at.get_subcommands().empty())
    return reworded(e.what());
  if (rest.empty()) return "'" + path + "' needs a command";
  return "'" + rest.front() + "' is not a command of '" + path + "'";
}

// Whether --json is among the arguments, for a report on arguments that did not parse.
bool json_asked(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--") return false;
    if (a == "--json" || a == "-j") return true;
  }
  return false;
}

bool is_command(const CLI::App& app, const std::string& word) {
  for (const CLI::App* sub : app.get_subcommands({}))
    if (sub->get_name() == word) return true;
  return false;
}

// The arguments after the program, with a "--" that only ends the options before the
// command ("krx -- ping") taken out, as getopt takes it.
std::vector<std::string> arguments(int argc, const char* const* argv, const CLI::App& app) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (is_command(app, args[i])) break;
    if (args[i] == "--" && i + 1 < args.size() && is_command(app, args[i + 1])) {
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  return args;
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
    // On Windows an empty value removes the variable, so null and "" come to the same here;
    // elsewhere a variable set to "" is restored as such.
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
bool open_port(Session& s, const Globals& g, const TraceTarget& trace, bool* traced, int* status) {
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
  if (!g.trace.empty() && WComStartDebugging(s.port, trace.file().c_str()) == 0) {
    *status = s.report.fail_line("could not write the trace to " + g.trace);
    return false;
  }
  *traced = !g.trace.empty();
  return true;
}

// The open port of a run: closed (its trace first) when the run ends, whatever ends
// it; a close that fails fails a run that had succeeded.
class PortInUse {
 public:
  PortInUse(Session& s, TraceTarget& trace) : s_(s), trace_(trace) {}
  ~PortInUse() { close(kExitOk); }
  PortInUse(const PortInUse&) = delete;
  PortInUse& operator=(const PortInUse&) = delete;
  bool traced = false;
  int close(int status) {
    if (s_.port == KRX_INVALID_HANDLE) return status;
    if (traced) WComSopDebugging(s_.port);
    const bool closed = WComClose(s_.port) == 1;
    s_.port = KRX_INVALID_HANDLE;
    trace_.finish(traced, s_.io.err);
    if (!closed && status == kExitOk)
      status = s_.report.fail_line("could not close COM" + std::to_string(s_.com));
    return status;
  }

 private:
  Session& s_;
  TraceTarget& trace_;
};

// Silence is reported with the library's last error after it, normal mode without, since there the
// library itself did not fail. Any other mode passes.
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
  const bool needs_port = (row.flags & kNeedsPort) != 0;
  if (!needs_port && !g.trace.empty())
    return report.usage_error("--trace: 'krx " + report.data()["command"].get<std::string>() +
                                  "' sends nothing to a phone, so there is nothing to trace",
                              "krx");
  DeviceNaming naming;
  if (std::string error; !g.ini.empty() && !naming.load(g.ini, &error))
    return report.usage_error("--ini " + g.ini + ": " + error, "krx");
  TraceTarget trace;
  if (std::string error; needs_port && !g.trace.empty() && !trace.prepare(g.trace, g.replace_trace, &error))
    return report.usage_error("--trace " + g.trace + ": " + error, "krx");
  report.before_output([&trace, &io] { trace.pump(io.err); });
  if (!g.device.empty()) {
    naming.hide_com1_variable();
    naming.name(0, g.device);
  }
  Session s{args, command, report, io, KRX_INVALID_HANDLE, 1, {}, 0};
  s.com = g.device.empty() ? static_cast<int>(g.port) : 1;
  s.device = device_name(s.com - 1);
  s.baud = g.baud;
  if (needs_port) {
    report.data()["port"] = s.com;
    report.data()["device"] = s.device;
  }
  PortInUse port(s, trace);
  int status = kExitOk;
  const int result = [&] {
    if (!needs_port) return row.run(s);
    if (!open_port(s, g, trace, &port.traced, &status)) return status;
    if ((row.flags & kNeedsServiceMode) != 0 && !in_service_mode(s, &status)) return status;
    return row.run(s);
  }();
  status = port.close(result);
  if (!port.traced) trace.finish(false, io.err);
  report.before_output(nullptr);
  return status;
}

// --help and --version: their text, or with --json an object that holds it.
int show_text(Report& report, const std::string& key, const std::string& text) {
  if (!report.json()) {
    report.text(text);
    return report.finish(kExitOk);
  }
  report.data()[key] = text;
  return report.finish(kExitOk);
}

}  // namespace

// The starting point of this clock is arbitrary, so only differences between two readings mean
// anything.
std::int64_t steady_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// In slices, so that a stop ends the sleep within one.
void steady_sleep(std::int64_t ns) {
  constexpr std::int64_t kSlice = 20'000'000;
  const std::int64_t until = steady_now() + ns;
  for (std::int64_t left = ns; left > 0 && !stop_requested(); left = until - steady_now())
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(left, kSlice)));
}

int run(int argc, const char* const* argv, const Io& io) {
  Globals g;
  Args args;
  CLI::App app("Service commands for a phone on a serial line, over the KRX library.", "krx");
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_help_flag("-h,--help", "display this help and exit");
  app.set_version_flag("--version", version_text(), "output version information and exit");
  app.footer(footer_text());
  app.require_subcommand(1);
  app.fallthrough();
  define_globals(app, g);
  RowOf rows;
  build_commands(app, args, rows);

  if (argc >= 2 && std::string_view(argv[1]) == kCompleteWord) {
    complete(app, args.choices, std::vector<std::string>(argv + 2, argv + argc), io.out);
    return kExitOk;
  }
  std::vector<std::string> words = arguments(argc, argv, app);
  Report report(io, json_asked(words));
  std::string path;
  std::reverse(words.begin(), words.end());  // CLI11 takes them last first
  try {
    app.parse(words);
  } catch (const CLI::CallForHelp&) {
    const CLI::App* at = chosen(app, &path);
    if (path != "krx") report.set_command(path.substr(4));
    (void)at;
    return show_text(report, "help", app.help());
  } catch (const CLI::CallForAllHelp&) {
    return show_text(report, "help", app.help("", CLI::AppFormatMode::All));
  } catch (const CLI::CallForVersion& e) {
    if (!report.json()) return show_text(report, "version", std::string(e.what()) + "\n");
    report.data()["version"] = KRX_VERSION_STRING;
    report.data()["library"] = WGetLibraryVersion();
    return report.finish(kExitOk);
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
