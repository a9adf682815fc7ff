// ports: what each COM port resolves to and whether it opens; with --all the serial
// devices of this machine.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "command_table.h"

namespace krx::cli {
namespace {

// `why_not` has a text only when `opens` is false.
struct PortState {
  std::string device;
  bool opens = false;
  std::string why_not;
};

// A trial open at the run's speed, closed again at once.
PortState try_port(int index, std::uint32_t baud) {
  PortState p;
  p.device = device_name(index);
  const PortHandle h = WComOpen(index, baud);
  if (h != KRX_INVALID_HANDLE) {
    // A port counts as opening only if it also closes again; a failed close is reported with the
    // library's last error as the reason.
    p.opens = WComClose(h) == 1;
    if (!p.opens) p.why_not = error_text(WComGetLastError());
    return p;
  }
  // Asked for before the next port is tried, since the library reports on its latest failure.
  p.why_not = last_open_failure().why;
  return p;
}

int list_com_ports(Session& s) {
  Json ports = Json::array();
  // The library counts ports from 0 and users from 1, so index 0 is shown as COM1.
  for (int index = 0; index < KRX_PORT_COUNT; ++index) {
    const PortState p = try_port(index, s.baud);
    std::string com = "COM" + std::to_string(index + 1);
    com.resize(7, ' ');  // "COM10" and two blanks
    s.report.line(com + p.device + "  " + (p.opens ? "opens" : "does not open: " + p.why_not));
    Json entry{{"port", index + 1}, {"device", p.device}, {"opens", p.opens}};
    if (!p.opens) entry["reason"] = p.why_not;
    ports.push_back(entry);
  }
  s.report.data()["ports"] = ports;
  // Ports that do not open are a finding, not a failure, so the command succeeds even if none
  // opens.
  return kExitOk;
}

std::string hardware_text(const KrxSerialDevice& d) {
  std::string text = d.bus;
  if (d.vendor_id[0] != '\0') text += std::string(" ") + d.vendor_id + ":" + d.product_id;
  if (d.serial[0] != '\0') text += std::string(" serial ") + d.serial;
  std::string name = d.manufacturer;
  if (d.product[0] != '\0') name += (name.empty() ? "" : " ") + std::string(d.product);
  if (!name.empty()) text += " (" + name + ")";
  return text;
}

// The machine's serial devices, each tried now. The count asked for first leaves
// room for a few that appear meanwhile; those beyond it wait for the next run.
std::vector<KrxSerialDevice> machine_devices() {
  constexpr int kSpare = 8;
  const int count = WComListDevices(nullptr, 0, 0);
  if (count <= 0) return {};
  std::vector<KrxSerialDevice> devices(static_cast<std::size_t>(count) + kSpare);
  devices[0].size = sizeof(KrxSerialDevice);
  const int n = WComListDevices(devices.data(), static_cast<int>(devices.size()), 1);
  devices.resize(static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(devices.size()))));
  return devices;
}

int list_machine_devices(Session& s) {
  const std::vector<KrxSerialDevice> devices = machine_devices();
  std::size_t width = 0;
  for (const KrxSerialDevice& d : devices) width = std::max(width, std::strlen(d.device));
  Json list = Json::array();
  for (const KrxSerialDevice& d : devices) {
    std::string head = d.device;
    head.resize(width + 2, ' ');
    const std::string hardware = hardware_text(d);
    const bool opens = d.opens == 1;
    s.report.line(head + hardware + (hardware.empty() ? "" : "  ") +
                  (opens ? "opens" : "does not open: " + std::string(d.open_failure)));
    if (d.by_id[0] != '\0') s.report.line(std::string(width + 2, ' ') + d.by_id);
    Json entry{{"device", d.device}, {"bus", d.bus}, {"opens", opens}};
    entry["by_id"] = d.by_id[0] != '\0' ? Json::array({d.by_id}) : Json::array();
    if (!opens) entry["reason"] = d.open_failure;
    if (d.vendor_id[0] != '\0') {
      entry["usb"] = Json{{"vendor_id", d.vendor_id},       {"product_id", d.product_id},
                          {"serial", d.serial},             {"manufacturer", d.manufacturer},
                          {"product", d.product}};
    }
    list.push_back(entry);
  }
  if (devices.empty()) s.report.line("no serial devices found");
  s.report.data()["devices"] = list;
  return kExitOk;
}

}  // namespace

void define_ports(CLI::App& command, Args& args) {
  command.add_flag("--all", args.all,
                   "the serial devices present on this machine instead (by-id names, USB "
                   "vendor:product and serial, whether each opens now)");
}

int run_ports(Session& s) { return s.args.all ? list_machine_devices(s) : list_com_ports(s); }

}  // namespace krx::cli
