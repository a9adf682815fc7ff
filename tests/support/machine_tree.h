// A copy of a Linux machine's serial devices, as sysfs and /dev show them, made in a
// scratch folder and set as the machine of the library's device listing while it
// lives: a USB adapter behind a usb-serial port (ttyUSB0), a USB modem (cdc_acm: the
// interface is the tty's device; ttyACM0), a 16550 on pnp (ttyS0), a serial8250
// placeholder without a UART (ttyS1) and a virtual terminal (tty0), with the stable
// names of /dev/serial/by-id. No device file is made: a test links the ones it needs
// (dev/NAME) to a pseudo terminal of its own.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/serial/device_list.h"

namespace krx::test {

class MachineTree {
 public:
  explicit MachineTree(std::filesystem::path root) : root_(std::move(root)) {
    std::filesystem::remove_all(root_);
    for (const char* bus : {"usb-serial", "usb", "pnp", "platform", "serial-base"})
      dir(std::string("sys/bus/") + bus);
    // FTDI adapter: usb device 1-1, interface 1-1:1.0, port ttyUSB0.
    file("sys/devices/pci0/usb1/1-1/idVendor", "0403\n");
    file("sys/devices/pci0/usb1/1-1/idProduct", "6001\n");
    file("sys/devices/pci0/usb1/1-1/serial", "A9XK3C1B\n");
    file("sys/devices/pci0/usb1/1-1/manufacturer", "FTDI\n");
    file("sys/devices/pci0/usb1/1-1/product", "FT232R USB UART\n");
    link("sys/devices/pci0/usb1/1-1/subsystem", "../../../../bus/usb");
    link("sys/devices/pci0/usb1/1-1/1-1:1.0/subsystem", "../../../../../bus/usb");
    link("sys/devices/pci0/usb1/1-1/1-1:1.0/ttyUSB0/subsystem", "../../../../../../bus/usb-serial");
    tty("ttyUSB0", "../../devices/pci0/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0", "../../../ttyUSB0");
    // cdc_acm modem without a serial number.
    file("sys/devices/pci0/usb1/1-2/idVendor", "1546\n");
    file("sys/devices/pci0/usb1/1-2/idProduct", "01a7\n");
    link("sys/devices/pci0/usb1/1-2/1-2:1.0/subsystem", "../../../../../bus/usb");
    tty("ttyACM0", "../../devices/pci0/usb1/1-2/1-2:1.0/tty/ttyACM0", "../../../1-2:1.0");
    // 16550 on pnp, behind a serial-core port device; and a placeholder ttyS1.
    link("sys/devices/pnp0/00:01/subsystem", "../../../bus/pnp");
    link("sys/devices/pnp0/00:01/00:01:0/00:01:0.0/subsystem", "../../../../../bus/serial-base");
    tty("ttyS0", "../../devices/pnp0/00:01/00:01:0/00:01:0.0/tty/ttyS0", "../../../00:01:0.0");
    file("sys/devices/pnp0/00:01/00:01:0/00:01:0.0/tty/ttyS0/type", "4\n");
    link("sys/devices/platform/serial8250/subsystem", "../../../bus/platform");
    tty("ttyS1", "../../devices/platform/serial8250/tty/ttyS1", "../../../serial8250");
    file("sys/devices/platform/serial8250/tty/ttyS1/type", "0\n");
    // A virtual terminal: no device link.
    dir("sys/devices/virtual/tty/tty0");
    link("sys/class/tty/tty0", "../../devices/virtual/tty/tty0");
    // The stable names.
    link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XK3C1B-if00-port0", "../../ttyUSB0");
    link("dev/serial/by-id/usb-u-blox_modem-if00", "../../ttyACM0");
    serial::set_machine_root(root_);
  }
  ~MachineTree() {
    serial::set_machine_root("/");
    std::filesystem::remove_all(root_);
  }
  MachineTree(const MachineTree&) = delete;
  MachineTree& operator=(const MachineTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // The name the listing gives dev/NAME of this tree.
  std::string device(const std::string& name) const { return (root_ / "dev" / name).string(); }

  void dir(const std::string& p) { std::filesystem::create_directories(root_ / p); }
  void file(const std::string& p, const std::string& text) {
    dir(std::filesystem::path(p).parent_path().string());
    std::ofstream(root_ / p, std::ios::binary) << text;
  }
  void link(const std::string& p, const std::string& target) {
    dir(std::filesystem::path(p).parent_path().string());
    std::filesystem::create_symlink(target, root_ / p);
  }
  // /sys/class/tty/NAME -> its folder under devices, whose "device" link is given.
  void tty(const std::string& name, const std::string& folder, const std::string& device) {
    const std::filesystem::path real = (root_ / "sys/class/tty" / folder).lexically_normal();
    std::filesystem::create_directories(real);
    std::filesystem::create_symlink(device, real / "device");
    link("sys/class/tty/" + name, folder);
  }

 private:
  std::filesystem::path root_;
};

// A pseudo terminal: its slave's path stands for a serial device; closed at the end.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      if (const char* name = ::ptsname(master_)) slave_ = name;
    }
  }
  ~Pty() {
    if (master_ >= 0) ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  const std::string& slave() const { return slave_; }

 private:
  int master_ = -1;
  std::string slave_;
};

}  // namespace krx::test
