#include "serial_listing.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace krx::cli {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32

// The first line of a sysfs attribute, "" when there is none.
std::string attribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  return line;
}

std::string subsystem_of(const fs::path& dir) {
  std::error_code ec;
  const fs::path link = fs::read_symlink(dir / "subsystem", ec);
  return ec ? std::string{} : link.filename().string();
}

// A serial8250 port without a UART behind it (type 0, PORT_UNKNOWN): a placeholder.
bool placeholder(const fs::path& tty) {
  std::error_code ec;
  return fs::exists(tty / "type", ec) && attribute(tty / "type") == "0";
}

// Walks up from the tty's device to its hardware: the bus of the first device that is
// not a serial-core port, and the USB device (the one with idVendor) where there is one.
void describe_hardware(const fs::path& sys, const fs::path& device, SerialDevice* out) {
  std::error_code ec;
  for (fs::path at = fs::canonical(device, ec); !ec && !at.empty() && at != sys && at != at.parent_path();
       at = at.parent_path()) {
    const std::string bus = subsystem_of(at);
    if (out->bus.empty() && !bus.empty() && bus != "serial-base") out->bus = bus == "usb-serial" ? "usb" : bus;
    if (fs::exists(at / "idVendor", ec)) {
      out->bus = "usb";
      out->vendor_id = attribute(at / "idVendor");
      out->product_id = attribute(at / "idProduct");
      out->serial = attribute(at / "serial");
      out->manufacturer = attribute(at / "manufacturer");
      out->product = attribute(at / "product");
      return;
    }
  }
}

// The stable names of /dev/serial/by-id, by the device file name they point to.
void add_stable_names(const fs::path& root, std::vector<SerialDevice>* devices) {
  std::error_code ec;
  for (const fs::directory_entry& link : fs::directory_iterator(root / "dev/serial/by-id", ec)) {
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(link.path(), link_ec);
    if (link_ec) continue;
    const std::string name = "/dev/" + target.filename().string();
    for (SerialDevice& d : *devices)
      if (d.device == name) d.by_id.push_back("/dev/serial/by-id/" + link.path().filename().string());
  }
  for (SerialDevice& d : *devices) std::sort(d.by_id.begin(), d.by_id.end());
}

#endif

}  // namespace

#ifdef _WIN32

std::vector<SerialDevice> list_serial_devices(const fs::path&) {
  std::vector<char> names(1 << 16);
  std::vector<SerialDevice> out;
  const DWORD n = ::QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
  for (const char* at = names.data(); n != 0 && *at != '\0'; at += std::strlen(at) + 1) {
    const std::string name = at;
    if (name.size() > 3 && name.compare(0, 3, "COM") == 0 &&
        name.find_first_not_of("0123456789", 3) == std::string::npos) {
      SerialDevice d;
      d.device = name;
      out.push_back(std::move(d));
    }
  }
  // COM2 before COM10: by the number's length, then its digits.
  std::sort(out.begin(), out.end(), [](const SerialDevice& a, const SerialDevice& b) {
    return a.device.size() != b.device.size() ? a.device.size() < b.device.size() : a.device < b.device;
  });
  return out;
}

#else

std::vector<SerialDevice> list_serial_devices(const fs::path& root) {
  const fs::path sys = root / "sys";
  std::vector<SerialDevice> out;
  std::error_code ec;
  for (const fs::directory_entry& tty : fs::directory_iterator(sys / "class/tty", ec)) {
    std::error_code entry_ec;
    const fs::path device = tty.path() / "device";
    if (!fs::exists(device, entry_ec) || placeholder(tty.path())) continue;  // virtual ttys
    SerialDevice d;
    d.device = "/dev/" + tty.path().filename().string();
    describe_hardware(fs::canonical(sys, entry_ec), device, &d);
    out.push_back(std::move(d));
  }
  std::sort(out.begin(), out.end(),
            [](const SerialDevice& a, const SerialDevice& b) { return a.device < b.device; });
  add_stable_names(root, &out);
  return out;
}

#endif

}  // namespace krx::cli
