// The serial-port selection dialog.
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/texts.h"
#include "krx/krx.h"
#include "platform/ini/ini.h"

namespace krx::app {
namespace {

// Trial open: 57600 Bd, no parity, 7 data bits, 1 stop bit, 512-byte queues.
constexpr rte::ComSettings kTrialSettings{57600, 0, 7, 1, 512, 512};
// The probe of all ports: about a second, however many do not answer.
constexpr unsigned kProbeBoundMs = 1000;

struct IniDelete {
  void operator()(ini::IniObject* p) const { ini::Ini_Dispose(p); }
};
using Ini = std::unique_ptr<ini::IniObject, IniDelete>;

void record(const char* error) { std::snprintf(cErrorText, sizeof cErrorText, "%s", error); }

// The dialog's panel, discarded on every way out.
struct DialogPanel {
  int handle;
  explicit DialogPanel(int h) : handle(h) {}
  ~DialogPanel() { rte::discard_panel(handle); }
  DialogPanel(const DialogPanel&) = delete;
  DialogPanel& operator=(const DialogPanel&) = delete;
};

// The configuration file: the one start-up reads, made absolute in the working
// directory when it is relative.
bool config_path(std::string* path) {
  if (!gIniPath.empty() && gIniPath.front() == '/') {
    *path = gIniPath;
    return true;
  }
  std::string dir;
  if (!rte::working_dir(&dir)) return record(text::kNoProjectDir), false;
  if (!rte::join_path(dir, gIniPath, path)) return record(text::kBadPathname), false;
  return true;
}

Ini read_ini(const std::string& path, std::string* why = nullptr) {
  Ini ini(ini::Ini_New(1));
  if (ini::Ini_ReadFromFile(ini.get(), path.c_str()) != ini::kIniOk) {
    if (why != nullptr) *why = ini::Ini_FileError(ini.get());
    record(text::kIniReadError);
    return nullptr;
  }
  return ini;
}

void show_devices(int panel) {
  char device[256];
  for (int port = 1; port <= kPortCount; ++port) {
    if (!WComGetDeviceName(port - 1, device, sizeof device)) device[0] = '\0';
    std::string label = "COM" + std::to_string(port) + "   " + device;
    rte::set_ctrl_attr(panel, kPortButtons[port - 1], rte::kAttrLabelText, label.c_str());
  }
}

// The port whose button is on, or 0 unless exactly one is.
int chosen_port(int panel) {
  int chosen = 0, on = 0;
  for (int port = 1; port <= kPortCount; ++port) {
    int v = 0;
    rte::get_value(panel, kPortButtons[port - 1], &v);
    if (v == 1) ++on, chosen = port;
  }
  return on == 1 ? chosen : 0;
}

// Writes the port into the file, changing nothing else of it; false with the error
// recorded and *why set when the file could not be read or written.
bool store_port(const std::string& path, int port, std::string* why) {
  rte::set_file_attrs(path.c_str(), 0, 1, 1, -1);
  Ini ini = read_ini(path, why);
  if (!ini) return false;
  if (int rc = ini::Ini_PutInt(ini.get(), text::kMobileSection, text::kComPortKey, port);
      rc != ini::kIniOk) {
    *why = ini::Ini_ErrorText(rc);
    return record(text::kIniPutError), false;
  }
  if (ini::Ini_WriteToFile(ini.get(), path.c_str()) != ini::kIniOk) {
    *why = ini::Ini_FileError(ini.get());
    return record(text::kIniWriteError), false;
  }
  return true;
}

// The operator learns that the choice holds for this program run only, and why.
void say_not_saved(const std::string& path, int port, const std::string& why) {
  char text[1024];
  std::snprintf(text, sizeof text, text::kPortNotSaved, path.c_str(), why.c_str(), port);
  rte::popup(text::kErrorTitle, text);
}

// The window's close button: Cancel where Cancel is enabled; in the first call,
// where it is not, the way out of a dialog that no port may satisfy: the program
// ends as Quit ends it, and nothing is written.
constexpr int kClosedByWindow = 0;

int close_dialog(int panel) {
  int cancel_dimmed = 0;
  rte::get_ctrl_attr(panel, kCancelButton, rte::kAttrDimmed, &cancel_dimmed);
  if (cancel_dimmed != 0) rte::quit_event_loop(0);
  return kDialogEnded;
}

enum class Ok { stay, accepted, failed };

Ok handle_ok(int panel, const std::string& path) {
  int port = chosen_port(panel);
  if (port == 0) {
    rte::popup(text::kErrorTitle, text::kCheckboxError);
    return Ok::stay;
  }
  if (rte::open_com(port, "", kTrialSettings) != rte::kRteOk) {
    rte::popup(text::kErrorTitle, text::kPortNotAvailable);
    return Ok::stay;
  }
  rte::set_value(panelHandle, kComPortControl, port);
  rte::close_com(port);
  iComPort = port;
  std::string why;
  if (store_port(path, port, &why)) return Ok::accepted;
  say_not_saved(path, port, why);
  return Ok::failed;
}

}  // namespace

int serialconfig(int mode) {
  int handle = rte::load_panel(panel_file_path().c_str(), kConfigPanelNumber);
  if (handle < 0) return kDialogFailed;
  DialogPanel dialog(handle);
  std::string path;
  if (!config_path(&path)) return kDialogFailed;
  {
    Ini ini = read_ini(path);
    if (!ini) return kDialogFailed;
    ini::Ini_GetInt(ini.get(), text::kMobileSection, text::kComPortKey, &iComPort);
  }
  if (is_port_number(iComPort)) rte::set_value(handle, kPortButtons[iComPort - 1], 1);
  show_devices(handle);
  if (mode == kFirstCall) rte::set_ctrl_attr(handle, kCancelButton, rte::kAttrDimmed, 1);
  rte::display_panel(handle);
  for (;;) {
    int panel = 0, control = 0;
    if (rte::next_user_event(&panel, &control) != rte::kRteOk) {
      record(text::kNoMoreEvents);
      return kDialogFailed;
    }
    rte::redraw();
    if (control == kClosedByWindow) return close_dialog(handle);
    chskgui_ToggleRadioButtons(handle, control, 0, nullptr);
    if (control == kCancelButton) return kDialogEnded;
    if (control != kOkButton) continue;
    Ok ok = handle_ok(handle, path);
    if (ok == Ok::accepted) return kDialogEnded;
    if (ok == Ok::failed) return kDialogFailed;
  }
}

// The ten trial opens run side by side within one bound (a port whose trial has
// not ended by then counts as unavailable), and the button says so meanwhile.
int Comavailable(int panel, int control, int event, void*, int, int) {
  if (event != rte::kEventCommit) return 0;
  std::string label;
  const bool labelled = rte::get_ctrl_attr(panel, control, rte::kAttrLabelText, &label) == rte::kRteOk;
  if (labelled) rte::set_ctrl_attr(panel, control, rte::kAttrLabelText, text::kProbing);
  rte::redraw();
  std::array<int, kPortCount> ports{};
  for (int port = 1; port <= kPortCount; ++port) ports[port - 1] = port;
  std::array<bool, kPortCount> available{};
  rte::probe_coms(ports, kTrialSettings, kProbeBoundMs, available);
  for (int port = 1; port <= kPortCount; ++port)
    if (!available[port - 1]) rte::set_ctrl_attr(panel, kPortButtons[port - 1], rte::kAttrDimmed, 1);
  if (labelled) rte::set_ctrl_attr(panel, control, rte::kAttrLabelText, label.c_str());
  rte::redraw();
  return 0;
}

int chskgui_ToggleRadioButtons(int panel, int control, int, void*) {
  if (control < kFirstPortButton || control > kLastPortButton) return 0;
  int value = 0;
  rte::get_value(panel, control, &value);
  if (value == 0) {
    rte::set_value(panel, control, 1);
    return 0;
  }
  for (int button : kPortButtons)
    if (button != control) rte::set_value(panel, button, 0);
  return 0;
}

}  // namespace krx::app
