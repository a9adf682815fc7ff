// ports: what each COM port resolves to and whether it opens; with --all the serial
// devices of this machine.
#include <algorithm>
#include <string>

#include "command_table.h"
#include "serial_listing.h"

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

// Builds text like "BUS 1234:5678 serial 42 (Maker Product)". Empty parts are dropped together
// with their punctuation, so a device with nothing but a bus shows the bus alone.
std::string hardware_text(const SerialDevice& d) {
  std::string text = d.bus;
  if (!d.vendor_id.empty()) text += " " + d.vendor_id + ":" + d.product_id;
  if (!d.serial.empty()) text += " serial " + d.serial;
  std::string name = d.manufacturer;
  if (!d.product.empty()) name += (name.empty() ? "" : " ") + d.product;
  if (!name.empty()) text += " (" + name + ")";
  return text;
}

int list_machine_devices(Session& s) {
  const std::vector<SerialDevice> devices = list_serial_devices();
  // A first pass finds the longest device name so that the second can align the columns: with
  // names of 12 and 7 characters, the hardware text starts after 14. The by-id names are indented
  // by the same width.
  std::size_t width = 0;
  for (const SerialDevice& d : devices) width = std::max(width, d.device.size());
  Json list = Json::array();
  for (const SerialDevice& d : devices) {
    std::string head = d.device;
    head.resize(width + 2, ' ');
    s.report.line(head + hardware_text(d));
    for (const std::string& id : d.by_id) s.report.line(std::string(width + 2, ' ') + id);
    Json entry{{"device", d.device}, {"bus", d.bus}, {"by_id", d.by_id}};
    // The "usb" object is present only with a vendor ID; readers of the JSON must allow for its
    // absence.
    if (!d.vendor_id.empty()) {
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
                   "vendor:product and serial)");
}

int run_ports(Session& s) { return s.args.all ? list_machine_devices(s) : list_com_ports(s); }

}  // namespace krx::cli
