// Start-up, the main panel and its simple callbacks.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/app.h"
#include "app/command_line.h"
#include "app/run_log.h"
#include "app/texts.h"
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

Configured read_configured_port(int* port) {
  char buf[kProfileBufferSize] = {};
  std::string why;
  ini::read_profile_string(text::kMobileSection, text::kComPortKey, text::kUnreadMarker, buf,
                           sizeof buf, gIniPath.c_str(), &why);
  if (!why.empty()) std::fprintf(stderr, text::kIniUnreadable, gIniPath.c_str(), why.c_str());
  if (buf[0] == 'x' && buf[1] == 'x') return Configured::unreadable;
  // A number that names no port of the tool is no choice, as 0 is: never another port.
  *port = leading_int(buf);
  return is_port_number(*port) ? Configured::port : Configured::none;
}

void set_title(int panel) {
  char title[128];
  std::snprintf(title, sizeof title, text::kTitleFormat, text::kVersion);
  rte::set_panel_attr(panel, rte::kAttrTitle, title);
}

// Batch mode: one run of the start button, its outcome read from the panel colour.
int run_batch(const Options& o) {
  if (o.port) rte::set_value(panelHandle, kComPortControl, *o.port);
  if (o.contrast) rte::set_value(panelHandle, kContrastControl, *o.contrast);
  rte::commit(panelHandle, kStartButton);
  int colour = 0;
  rte::get_panel_attr(panelHandle, rte::kAttrBackColour, &colour);
  bool ok = colour == kColourSuccess;
  std::printf("result: %s\n", ok ? "success" : "failure");
  std::fflush(stdout);
  return ok ? kExitOk : kExitRunFailed;
}

// Start-up after the main panel is loaded; returns false when the program ends
// here with *exit_code.
bool take_configured_port(const Options& o, int* exit_code) {
  if (o.batch && o.port) return true;  // the command line names the port
  int port = 0;
  Configured c = read_configured_port(&port);
  if (c == Configured::unreadable) {
    rte::popup(text::kErrorTitle, text::kCantReadComPort);
    *exit_code = o.batch ? kExitRunFailed : kExitOk;
    return false;
  }
  if (c == Configured::none) {
    rte::popup(text::kFirstCallTitle, text::kSelectFirst);
    if (o.batch) {
      *exit_code = kExitRunFailed;
      return false;
    }
    serialconfig(kFirstCall);
    return true;
  }
  rte::set_value(panelHandle, kComPortControl, port);
  return true;
}

int run_program(const Options& o) {
  panelHandle = rte::load_panel(panel_file_path().c_str(), kMainPanelNumber);
  if (panelHandle < 0) {
    std::fprintf(stderr, "contrast-adjust: %s\n", rte::last_load_error().c_str());
    return kExitNoRuntime;
  }
  set_title(panelHandle);
  apply_device_names(gIniPath.c_str());
  int exit_code = kExitOk;
  if (!take_configured_port(o, &exit_code)) return exit_code;
  if (o.batch) return run_batch(o);
  rte::display_panel(panelHandle);
  rte::run_event_loop();
  return kExitOk;
}

void reset_state(const Options& o) {
  panelHandle = 0;
  iComPort = 0;
  iErrStatus = 0;
  cErrorText[0] = '\0';
  gIniPath = o.ini_path.empty() ? text::kDefaultIniName : o.ini_path;
  gRunLogPath = run_log_path(o.log_path, gIniPath.c_str());
}

}  // namespace

// Where the panel file lies, relative to the program's folder: beside it in the
// build tree, in the share folder once installed.
constexpr std::array<const char*, 2> kPanelFileDirs{"", "../share/krx/"};

std::string panel_file_path() {
  std::string dir, first;
  if (!rte::program_dir(&dir)) return text::kPanelFileName;
  for (const char* sub : kPanelFileDirs) {
    std::string path;
    if (!rte::join_path(dir, sub + std::string(text::kPanelFileName), &path)) continue;
    const std::filesystem::path normal = utf8::to_path(path).lexically_normal();
    path = utf8::from_path(normal);
    std::error_code ec;
    if (std::filesystem::is_regular_file(normal, ec)) return path;
    if (first.empty()) first = path;
  }
  return first.empty() ? text::kPanelFileName : first;  // the load then names the missing file
}

int contrast_adjust(int argc, char** argv, const rte::UiBackend* backend) {
  Options o;
  std::string error;
  if (!parse_command_line(argc, argv, &o, &error)) {
    std::fprintf(stderr, "contrast-adjust: %s\n%s", error.c_str(), kTryHelp);
    return kExitBadArguments;
  }
  if (o.help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (o.version) {
    std::printf(kVersionFormat, text::kVersion);
    return kExitOk;
  }
  reset_state(o);
#ifdef _WIN32
  if (backend == nullptr) backend = o.batch ? &rte::kConsoleBackend : &rte::kWin32UiBackend;
#else
  if (backend == nullptr) backend = o.batch ? &rte::kConsoleBackend : &rte::kFltkBackend;
#endif
  if (rte::start(backend, argc, argv, callback_table()) != rte::kRteOk) {
    std::fprintf(stderr, "contrast-adjust: %s\n", rte::error_text(rte::kRteBackendFailed));
    return kExitNoRuntime;
  }
  int rc = run_program(o);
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
