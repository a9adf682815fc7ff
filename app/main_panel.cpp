// Start-up, the main panel and its simple callbacks.
#include <algorithm>
#include <array>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/app.h"
#include "app/command_line.h"
#ifndef _WIN32
#include "app/station.h"
#endif
#include "app/record_outputs.h"
#include "app/run_counts.h"
#include "app/run_log.h"
#include "app/shift.h"
#include "app/station_config.h"
#include "app/stop_request.h"
#include "app/texts.h"
#include "app/user_config.h"
#include "platform/console/console.h"
#include "platform/ini/ini.h"
#include "platform/rte/backend.h"
#include "platform/utf8/utf8.h"
#ifdef _WIN32
#include "platform/rte/win32/win32_backend.h"
#else
#include "platform/rte/fltk/fltk_backend.h"
#endif

namespace krx::app {

int panelHandle = 0;
int iComPort = 0;
int iErrStatus = 0;
char cErrorText[kErrorTextSize] = {};
std::string gIniPath;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNoRuntime = -1;
constexpr int kExitRunFailed = 1;
constexpr std::size_t kProfileBufferSize = 512;

// What the configuration file says about the port.
enum class Configured { unreadable, none, port };

// The decimal conversion of atoi (leading blanks, a sign, digits; none gives 0), but
// a number beyond an int saturates instead of keeping its low bits.
int leading_int(const char* text) {
  const long v = std::strtol(text, nullptr, 10);
  return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

// Why a file that was read gives no port: it has no such item, or its value begins
// with "xx" (`value`).
std::string why_no_port(const char* value) {
  ini::IniObject* ini = ini::Ini_New(0);
  char item[2] = {};
  const bool found = ini::Ini_ReadFromFile(ini, gIniPath.c_str()) == ini::kIniOk &&
                     ini::Ini_GetString(ini, text::kMobileSection, text::kComPortKey, item, sizeof item) == 1;
  ini::Ini_Dispose(ini);
  if (!found) return text::kNoComPortItem;
  char why[kProfileBufferSize + 64];
  std::snprintf(why, sizeof why, text::kComPortUnread, value);
  return why;
}

// *why says why the port is unreadable.
Configured read_configured_port(int* port, std::string* why) {
  char buf[kProfileBufferSize] = {};
  ini::read_profile_string(text::kMobileSection, text::kComPortKey, text::kUnreadMarker, buf,
                           sizeof buf, gIniPath.c_str(), why);
  if (buf[0] == 'x' && buf[1] == 'x') {
    if (why->empty()) *why = why_no_port(buf);
    return Configured::unreadable;
  }
  // A number that names no port of the tool is no choice, as 0 is: never another port.
  *port = leading_int(buf);
  return is_port_number(*port) ? Configured::port : Configured::none;
}

void set_title(int panel) {
  char title[128];
  std::snprintf(title, sizeof title, text::kTitleFormat, text::kVersion);
  rte::set_panel_attr(panel, rte::kAttrTitle, title);
}

struct NeededControl {
  int id;
  const char* what;
};
// The main-panel controls a run cannot do without.
constexpr std::array<NeededControl, 3> kRunControls{{
    {kStartButton, "the start button"},
    {kComPortControl, "the COM port"},
    {kContrastControl, "the contrast"},
}};

// Why the main panel cannot run, or nullptr when it can.
const NeededControl* missing_run_control() {
  for (const NeededControl& c : kRunControls) {
    int v = 0;
    if (rte::get_value(panelHandle, c.id, &v) != rte::kRteOk) return &c;
  }
  return nullptr;
}

// Batch mode: one run of the start button, its outcome read from the panel colour;
// with --continuous, a shift of runs.
int run_batch(const Options& o) {
  bool ok = false;
  RunCounts counts;
  if (const NeededControl* c = missing_run_control()) {
    console::print(console::Stream::err, "contrast-adjust: %s: the main panel has no control %d (%s)\n",
                 panel_file_path().c_str(), c->id, c->what);
  } else if (o.continuous) {
    return run_shift(o.runs);
  } else {
    rte::commit(panelHandle, kStartButton);
    int colour = 0;
    rte::get_panel_attr(panelHandle, rte::kAttrBackColour, &colour);
    ok = colour == kColourSuccess;
    counts.add(current_run());
  }
  if (gJsonOutput) {
    console::print(console::Stream::out, "%s\n", json_line(counts.json()).c_str());
  } else {
    console::print(console::Stream::out, "result: %s\n", ok ? "success" : "failure");
  }
  std::fflush(stdout);
  if (gRunRecordLost) return kExitNotRecorded;
  return ok ? kExitOk : kExitRunFailed;
}

// The command line's port and contrast, in the window as in batch mode.
void apply_options(const Options& o) {
  if (!o.ports.empty()) rte::set_value(panelHandle, kComPortControl, o.ports.front());
  if (o.contrast) rte::set_value(panelHandle, kContrastControl, *o.contrast);
}

// A configuration file whose devices could not be read (`why`) ends the program, as
// one whose port cannot be read does: a port must never run on a device the file did
// not mean. Returns the exit code.
int end_for_unread_devices(const Options& o, const std::string& why) {
  char text[1024];
  std::snprintf(text, sizeof text, text::kCantReadDevices, gIniPath.c_str(), why.c_str());
  rte::popup(text::kErrorTitle, text);
  return o.batch ? kExitRunFailed : kExitOk;
}

// A batch run whose output nobody reads any more (its station is gone, a pipe to a
// program that ended) finishes its run and writes its record: its writes to the
// pipe fail instead of ending it.
void ignore_broken_pipes() {
#ifndef _WIN32
  ::signal(SIGPIPE, SIG_IGN);
#endif
}

// The [Station] section, read as the devices are: one that cannot be used ends the
// program before any run. Returns false with *exit_code set then.
bool station_config_taken(const Options& o, int* exit_code) {
  std::string text;
  if (take_station_config(o, &text)) return true;
  rte::popup(text::kErrorTitle, text.c_str());
  *exit_code = o.batch ? kExitRunFailed : kExitOk;
  return false;
}

// Why the configuration cannot be read before its file is (--user-config without a
// folder); "" when it can.
std::string config_problem;

// The file's full path, for the operator.
std::string full_ini_path() {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(utf8::to_path(gIniPath), ec);
  return ec ? gIniPath : utf8::from_path(p.lexically_normal());
}

// "Can't read ComPort in INI-File", with the file and why, ends the program.
int end_for_unread_port(const Options& o, const std::string& why) {
  char text[2048];
  if (!gIniPath.empty())
    std::snprintf(text, sizeof text, text::kCantReadComPortIn, full_ini_path().c_str(), why.c_str());
  else  // no file was meant
    std::snprintf(text, sizeof text, "%s: %s", text::kCantReadComPort, why.c_str());
  rte::popup(text::kErrorTitle, text);
  return o.batch ? kExitRunFailed : kExitOk;
}

// Start-up after the main panel is loaded; returns false when the program ends
// here with *exit_code.
bool take_configured_port(const Options& o, int* exit_code) {
  if (!config_problem.empty()) {  // no file to read, not even for the devices
    *exit_code = end_for_unread_port(o, config_problem);
    return false;
  }
  if (!o.ports.empty()) return true;  // the command line names the port
  int port = 0;
  std::string why;
  Configured c = read_configured_port(&port, &why);
  if (c == Configured::unreadable) {
    *exit_code = end_for_unread_port(o, why);
    return false;
  }
  if (c == Configured::none) {
    rte::popup(text::kFirstCallTitle, text::kSelectFirst, rte::PopupKind::information);
    if (o.batch) {
      *exit_code = kExitRunFailed;
      return false;
    }
    serialconfig(kFirstCall);
    return !rte::quit_pending();  // closed: the program ends as Quit ends it
  }
  rte::set_value(panelHandle, kComPortControl, port);
  return true;
}

int run_program(const Options& o) {
  panelHandle = rte::load_panel(panel_file_path().c_str(), kMainPanelNumber);
  if (panelHandle < 0) {
    console::print(console::Stream::err, "contrast-adjust: %s\n", rte::last_load_error().c_str());
    return kExitNoRuntime;
  }
  set_title(panelHandle);
  std::string devices_why;
  const bool devices_read = apply_device_names(gIniPath.c_str(), &devices_why);
  apply_options(o);
  int exit_code = kExitOk;
  // Reading the port says why a file cannot be read; with the port on the command
  // line the devices say it.
  if (!take_configured_port(o, &exit_code)) return exit_code;
  if (!devices_read) return end_for_unread_devices(o, devices_why);
  if (!station_config_taken(o, &exit_code)) return exit_code;
  if (o.batch) {
    ignore_broken_pipes();
    return run_batch(o);
  }
  rte::display_panel(panelHandle);
  const int rc = rte::run_event_loop();
  return rc > 0 ? rc : kExitOk;  // Quit and the close give 0; a stop signal its status
}

// Started from the menu: the program works in the user's configuration folder,
// which the first start gives the template default.ini. When that fails, the file
// it meant is the one the start-up cannot read, and the reason is why; with no
// folder at all there is no file, and the program does not start (never from the
// working directory's default.ini instead).
void enter_user_config() {
  std::filesystem::path dir;
  if (!user_config_dir(&dir)) {
    config_problem = text::kNoUserConfigDir;
    gIniPath.clear();
    return;
  }
  gIniPath = utf8::from_path(dir / utf8::to_path(gIniPath));
  std::string error;
  if (!provide_config_file(dir, config_template_path(), &error)) {
    config_problem = error;
    return;
  }
  std::error_code ec;
  std::filesystem::current_path(dir, ec);
  if (ec) config_problem = "cannot work in " + utf8::from_path(dir) + ": " + ec.message();
}

void reset_state(const Options& o) {
  panelHandle = 0;
  iComPort = 0;
  iErrStatus = 0;
  cErrorText[0] = '\0';
  gRunRecordLost = false;
  config_problem.clear();
  gIniPath = o.ini_path.empty() ? text::kDefaultIniName : o.ini_path;
  if (o.user_config) enter_user_config();
  gRunLogPath = run_log_path(o.log_path, gIniPath.c_str());
  gJsonOutput = o.json;
  gStationChild = o.station_child;
}

}  // namespace

// Where the program's own files lie, relative to its folder: beside it in the
// build tree, in the share folder once installed.
constexpr std::array<const char*, 2> kSharedFileDirs{"", "../share/krx/"};

std::string shared_file_path(const char* name) {
  std::string dir, first;
  if (!rte::program_dir(&dir)) return name;
  for (const char* sub : kSharedFileDirs) {
    std::string path;
    if (!rte::join_path(dir, sub + std::string(name), &path)) continue;
    const std::filesystem::path normal = utf8::to_path(path).lexically_normal();
    path = utf8::from_path(normal);
    std::error_code ec;
    if (std::filesystem::is_regular_file(normal, ec)) return path;
    if (first.empty()) first = path;
  }
  return first.empty() ? name : first;  // the caller's open then names the missing file
}

std::string panel_file_path() { return shared_file_path(text::kPanelFileName); }

int contrast_adjust(int argc, char** argv, const rte::UiBackend* backend) {
  Options o;
  std::string error;
  if (!parse_command_line(argc, argv, &o, &error)) {
    console::print(console::Stream::err, "contrast-adjust: %s\n%s", error.c_str(), kTryHelp);
    return kExitBadArguments;
  }
  if (o.help) {
    console::write(console::Stream::out, kUsage);
    return kExitOk;
  }
  if (o.version) {
    console::print(console::Stream::out, kVersionFormat, text::kVersion);
    return kExitOk;
  }
  reset_state(o);
#ifdef _WIN32
  if (backend == nullptr) backend = o.batch ? &rte::kConsoleBackend : &rte::kWin32UiBackend;
#else
  if (o.ports.size() > 1) {  // command_line.cpp: batch only
    const int rc = run_station(o);
    end_records();
    return rc;
  }
  if (backend == nullptr) backend = o.batch ? &rte::kConsoleBackend : &rte::kFltkBackend;
#endif
  if (rte::start(backend, argc, argv, callback_table()) != rte::kRteOk) {
    console::print(console::Stream::err, "contrast-adjust: %s\n", rte::error_text(rte::kRteBackendFailed));
    return kExitNoRuntime;
  }
  int rc = 0;
  {
    const StopSignals signals(o.batch ? StopMode::batch : StopMode::window);
    rc = run_program(o);
  }
  end_records();
  rte::stop();
  return rc;
}

int Quit(int, int, int event, void*, int, int) {
  if (event == rte::kEventCommit) rte::quit_event_loop(0);
  return 0;
}

int PanelExit(int, int event, void*, int, int) {
  if (event == rte::kEventClose) rte::quit_event_loop(0);
  return 0;
}

int SCONFIG(int, int, int event, void*, int, int) {
  if (event == rte::kEventCommit) serialconfig(kNormalCall);
  return 0;
}

}  // namespace krx::app
