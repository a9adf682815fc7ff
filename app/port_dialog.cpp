// The serial-port selection dialog.
//
// Beside the ten ports it offers the serial devices of this computer (a USB adapter
// among them): choosing one makes it the device of the port that is on, or of the
// port that already names it, and OK stores it in the file's [Devices] section with
// the port. The probe says why each greyed port did not open.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/machine_devices.h"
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

// The computer's devices the dialog offers, one per device button, and the device
// the operator chose in it for each port ("": the port keeps the one it has). Set
// when the dialog opens, emptied when it ends.
struct Choice {
  std::vector<KrxSerialDevice> devices;
  std::array<std::string, kPortCount> device_of;
};
Choice choice;

class ChoiceHeld {
 public:
  ChoiceHeld() { choice = Choice{}; }
  ~ChoiceHeld() { choice = Choice{}; }
  ChoiceHeld(const ChoiceHeld&) = delete;
  ChoiceHeld& operator=(const ChoiceHeld&) = delete;
};

// The device of COM `port`: the one chosen in the dialog, else the library's.
std::string port_device(int port) {
  if (!choice.device_of[port - 1].empty()) return choice.device_of[port - 1];
  char device[256];
  return WComGetDeviceName(port - 1, device, sizeof device) ? device : "";
}

// The name a device is stored under: its stable name where it has one, which stays
// when the adapter is plugged into another socket.
std::string stored_name(const KrxSerialDevice& d) { return d.by_id[0] != '\0' ? d.by_id : d.device; }

// KRX_COM<n> names the port's device, whatever the file says.
bool fixed_by_environment(int port) { return std::getenv(("KRX_COM" + std::to_string(port)).c_str()) != nullptr; }

void show_port(int panel, int port) {
  const std::string label = "COM" + std::to_string(port) + "   " + port_device(port);
  rte::set_ctrl_attr(panel, kPortButtons[port - 1], rte::kAttrLabelText, label.c_str());
}

void show_devices(int panel) {
  for (int port = 1; port <= kPortCount; ++port) show_port(panel, port);
}

// "/dev/ttyUSB0   FTDI FT232R USB UART, serial A9XK3C1B"; "/dev/ttyS0   pnp"; "COM3".
std::string device_label(const KrxSerialDevice& d) {
  std::string about = d.manufacturer;
  if (d.product[0] != '\0') about += (about.empty() ? "" : " ") + std::string(d.product);
  if (about.empty()) about = d.bus;
  if (d.serial[0] != '\0') about += (about.empty() ? "serial " : ", serial ") + std::string(d.serial);
  return about.empty() ? std::string(d.device) : std::string(d.device) + "   " + about;
}

void show_machine_devices(int panel) {
  for (std::size_t row = 0; row < kDeviceButtons.size(); ++row) {
    const bool used = row < choice.devices.size();
    if (used) rte::set_ctrl_attr(panel, kDeviceButtons[row], rte::kAttrLabelText, device_label(choice.devices[row]).c_str());
    rte::set_ctrl_attr(panel, kDeviceButtons[row], rte::kAttrVisible, used ? 1 : 0);
  }
  if (choice.devices.empty()) rte::set_ctrl_attr(panel, kDevicesHeading, rte::kAttrLabelText, text::kNoMachineDevices);
}

// The device button of the device COM `port` opens is on, every other one off.
void mark_device_of(int panel, int port) {
  const std::string device = is_port_number(port) ? port_device(port) : std::string();
  for (std::size_t row = 0; row < choice.devices.size(); ++row)
    rte::set_value(panel, kDeviceButtons[row], names_device(device, choice.devices[row]) ? 1 : 0);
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

// The port a device chosen in the dialog goes to: the port that already opens it,
// else the port that is on, else the first one; never one whose device KRX_COM<n>
// names. 0 when every port's is.
int port_for_device(int panel, const KrxSerialDevice& d) {
  for (int port = 1; port <= kPortCount; ++port)
    if (names_device(port_device(port), d)) return port;
  const int on = chosen_port(panel);
  if (on != 0 && !fixed_by_environment(on)) return on;
  for (int port = 1; port <= kPortCount; ++port)
    if (!fixed_by_environment(port)) return port;
  return 0;
}

// The radio-group rule of the device buttons, and the choice: the device's port gets
// the device (a port the probe greyed for the device it had is no longer greyed) and
// its button is switched on.
void choose_device(int panel, int control) {
  const auto row = static_cast<std::size_t>(
      std::find(kDeviceButtons.begin(), kDeviceButtons.end(), control) - kDeviceButtons.begin());
  int value = 0;
  rte::get_value(panel, control, &value);
  if (value == 0) {  // a button cannot be switched off by clicking it
    rte::set_value(panel, control, 1);
    return;
  }
  if (row >= choice.devices.size()) return;
  const KrxSerialDevice& d = choice.devices[row];
  const int port = port_for_device(panel, d);
  if (port == 0) return mark_device_of(panel, chosen_port(panel));
  if (!names_device(port_device(port), d)) {
    choice.device_of[port - 1] = stored_name(d);
    show_port(panel, port);
    rte::set_ctrl_attr(panel, kPortButtons[port - 1], rte::kAttrDimmed, 0);
  }
  rte::set_value(panel, kPortButtons[port - 1], 1);
  chskgui_ToggleRadioButtons(panel, kPortButtons[port - 1], 0, nullptr);
  mark_device_of(panel, port);
}

bool is_port_button(int control) { return control >= kFirstPortButton && control <= kLastPortButton; }
bool is_device_button(int control) {
  return std::find(kDeviceButtons.begin(), kDeviceButtons.end(), control) != kDeviceButtons.end();
}

// The devices chosen in the dialog become the ports' devices for this program run.
void apply_chosen_devices() {
  for (int port = 1; port <= kPortCount; ++port)
    if (!choice.device_of[port - 1].empty()) WComSetDeviceName(port - 1, choice.device_of[port - 1].c_str());
}

// Writes the port, and the devices chosen in the dialog, into the file, changing
// nothing else of it; false with the error recorded and *why set when the file could
// not be read or written.
bool store_port(const std::string& path, int port, std::string* why) {
  rte::set_file_attrs(path.c_str(), 0, 1, 1, -1);
  Ini ini = read_ini(path, why);
  if (!ini) return false;
  int rc = ini::Ini_PutInt(ini.get(), text::kMobileSection, text::kComPortKey, port);
  for (int n = 1; n <= kPortCount && rc == ini::kIniOk; ++n) {
    const std::string& device = choice.device_of[n - 1];
    if (!device.empty())
      rc = ini::Ini_PutString(ini.get(), text::kDevicesSection, ("COM" + std::to_string(n)).c_str(), device.c_str());
  }
  if (rc != ini::kIniOk) {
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

// Why COM `port` did not open, where the dialog says why ports are greyed and as its
// button's tooltip: "COM3 (/dev/ttyUSB0) did not open: permission denied (group dialout)".
void say_why_not_available(int panel, int port, const std::string& why) {
  char line[1024];
  std::snprintf(line, sizeof line, text::kStepOpenFailed, port, port_device(port).c_str(), why.c_str());
  rte::set_ctrl_attr(panel, kProbeReasons, rte::kAttrLabelText, line);
  rte::set_ctrl_attr(panel, kPortButtons[port - 1], rte::kAttrTooltipText, why.c_str());
}

enum class Ok { stay, accepted, failed };

Ok handle_ok(int panel, const std::string& path) {
  int port = chosen_port(panel);
  if (port == 0) {
    rte::popup(text::kErrorTitle, text::kCheckboxError);
    return Ok::stay;
  }
  std::string why;
  if (rte::open_com(port, choice.device_of[port - 1].c_str(), kTrialSettings, &why) != rte::kRteOk) {
    say_why_not_available(panel, port, why);
    rte::popup(text::kErrorTitle, text::kPortNotAvailable);
    return Ok::stay;
  }
  rte::set_value(panelHandle, kComPortControl, port);
  rte::close_com(port);
  iComPort = port;
  const bool stored = store_port(path, port, &why);
  apply_chosen_devices();
  if (stored) return Ok::accepted;
  say_not_saved(path, port, why);
  return Ok::failed;
}

}  // namespace

int serialconfig(int mode) {
  int handle = rte::load_panel(panel_file_path().c_str(), kConfigPanelNumber);
  if (handle < 0) return kDialogFailed;
  DialogPanel dialog(handle);
  ChoiceHeld held;
  std::string path;
  if (!config_path(&path)) return kDialogFailed;
  {
    Ini ini = read_ini(path);
    if (!ini) return kDialogFailed;
    ini::Ini_GetInt(ini.get(), text::kMobileSection, text::kComPortKey, &iComPort);
  }
  if (is_port_number(iComPort)) rte::set_value(handle, kPortButtons[iComPort - 1], 1);
  show_devices(handle);
  choice.devices = machine_devices(kDeviceButtons.size());
  show_machine_devices(handle);
  mark_device_of(handle, iComPort);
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
    if (is_port_button(control)) mark_device_of(handle, chosen_port(handle));
    if (is_device_button(control)) choose_device(handle, control);
    if (control == kCancelButton) return kDialogEnded;
    if (control != kOkButton) continue;
    Ok ok = handle_ok(handle, path);
    if (ok == Ok::accepted) return kDialogEnded;
    if (ok == Ok::failed) return kDialogFailed;
  }
}

namespace {

// "COM1, COM3 to COM10": runs of three and more as ranges.
std::string port_list(const std::vector<int>& ports) {
  std::string text;
  for (std::size_t i = 0; i < ports.size();) {
    std::size_t end = i;
    while (end + 1 < ports.size() && ports[end + 1] == ports[end] + 1) ++end;
    const bool range = end - i >= 2;
    text += (text.empty() ? "" : ", ") + std::string("COM") + std::to_string(ports[i]);
    if (range) text += " to COM" + std::to_string(ports[end]);
    i = range ? end + 1 : i + 1;
  }
  return text;
}

// Why a greyed port did not open.
std::string why_greyed(const rte::ProbeResult& r) { return r.why.empty() ? text::kProbeNoAnswer : r.why; }

// Why the greyed ports did not open: a line per reason, "COM3 to COM10: no such device".
std::string probe_reasons(const std::array<rte::ProbeResult, kPortCount>& results) {
  std::vector<std::pair<std::string, std::vector<int>>> reasons;
  for (int port = 1; port <= kPortCount; ++port) {
    const rte::ProbeResult& r = results[port - 1];
    if (r.available) continue;
    const std::string why = why_greyed(r);
    auto it = std::find_if(reasons.begin(), reasons.end(), [&](const auto& e) { return e.first == why; });
    if (it == reasons.end()) it = reasons.insert(reasons.end(), {why, {}});
    it->second.push_back(port);
  }
  std::string text;
  for (const auto& [why, ports] : reasons) text += (text.empty() ? "" : "\n") + port_list(ports) + ": " + why;
  return text;
}

}  // namespace

// The ten trial opens run side by side within one bound (a port whose trial has
// not ended by then counts as unavailable), and the button says so meanwhile. A port
// tries the device chosen for it in the dialog. Below the buttons, why each greyed
// port did not open.
int Comavailable(int panel, int control, int event, void*, int, int) {
  if (event != rte::kEventCommit) return 0;
  std::string label;
  const bool labelled = rte::get_ctrl_attr(panel, control, rte::kAttrLabelText, &label) == rte::kRteOk;
  if (labelled) rte::set_ctrl_attr(panel, control, rte::kAttrLabelText, text::kProbing);
  rte::redraw();
  std::array<int, kPortCount> ports{};
  for (int port = 1; port <= kPortCount; ++port) ports[port - 1] = port;
  std::array<rte::ProbeResult, kPortCount> results{};
  rte::probe_coms(ports, choice.device_of, kTrialSettings, kProbeBoundMs, results);
  for (int port = 1; port <= kPortCount; ++port) {
    const rte::ProbeResult& r = results[port - 1];
    if (!r.available) rte::set_ctrl_attr(panel, kPortButtons[port - 1], rte::kAttrDimmed, 1);
    // The pointer on a greyed port says why it is greyed.
    const std::string tooltip = r.available ? std::string() : why_greyed(r);
    rte::set_ctrl_attr(panel, kPortButtons[port - 1], rte::kAttrTooltipText, tooltip.c_str());
  }
  rte::set_ctrl_attr(panel, kProbeReasons, rte::kAttrLabelText, probe_reasons(results).c_str());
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
