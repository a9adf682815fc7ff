// The serial devices of a Linux machine, from sysfs and /dev/serial/by-id.
//
// /sys/class/tty holds every tty; those with a "device" link have hardware behind
// them (virtual terminals and pseudo terminals have none). A serial8250 port without
// a UART (type 0) is a placeholder and left out. Walking up from a tty's device
// finds its bus and, for a USB adapter, the USB device with its ids and strings.
// Everything read there is bounded, and the strings a USB device gives are made
// printable: a device may send anything.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <system_error>

#include "platform/serial/device_list.h"
#include "platform/serial/posix_errno.h"
#include "platform/utf8/utf8.h"

namespace krx::serial {
namespace {

namespace fs = std::filesystem;

fs::path machine_root = "/";

// An attribute's first line is all we read of it, and at most this much.
constexpr std::size_t kAttributeBytes = 256;
// Hardware sits a few levels above a tty's device; a tree deeper than this is no
// machine's.
constexpr int kMaxDepth = 32;

// The first line of a sysfs attribute, without trailing blanks; "" when there is none.
std::string attribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<char, kAttributeBytes> buf{};
  in.read(buf.data(), buf.size());
  std::string line(buf.data(), static_cast<std::size_t>(in.gcount()));
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// A USB id as sysfs writes it: four hex digits, else "".
std::string usb_id(const fs::path& file) {
  std::string id = attribute(file);
  const bool hex4 = id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) {
                      return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                    });
  return hex4 ? id : std::string();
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

void describe_usb(const fs::path& usb, MachineDevice* out) {
  out->bus = "usb";
  out->vendor_id = usb_id(usb / "idVendor");
  out->product_id = usb_id(usb / "idProduct");
  out->serial = utf8::printable(attribute(usb / "serial"));
  out->manufacturer = utf8::printable(attribute(usb / "manufacturer"));
  out->product = utf8::printable(attribute(usb / "product"));
}

// Walks up from the tty's device to its hardware: the bus of the first device that is
// not a serial-core port, and the USB device (the one with idVendor) where there is one.
void describe_hardware(const fs::path& sys, const fs::path& device, MachineDevice* out) {
  std::error_code ec;
  fs::path at = fs::canonical(device, ec);
  for (int depth = 0; !ec && depth < kMaxDepth && !at.empty() && at != sys && at != at.parent_path();
       ++depth, at = at.parent_path()) {
    const std::string bus = subsystem_of(at);
    if (out->bus.empty() && !bus.empty() && bus != "serial-base") out->bus = bus == "usb-serial" ? "usb" : bus;
    if (fs::exists(at / "idVendor", ec)) return describe_usb(at, out);
  }
}

// The stable names of /dev/serial/by-id, each given to the device it points to; a
// device that several name gets the first of them.
void add_stable_names(const fs::path& dev, std::vector<MachineDevice>* devices) {
  std::vector<fs::path> links;
  std::error_code ec;
  for (const fs::directory_entry& link : fs::directory_iterator(dev / "serial/by-id", ec))
    links.push_back(link.path());
  std::sort(links.begin(), links.end());
  for (const fs::path& link : links) {
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(link, link_ec);
    if (link_ec) continue;
    const std::string name = (dev / target.filename()).string();
    for (MachineDevice& d : *devices)
      if (d.device == name && d.by_id.empty()) d.by_id = link.string();
  }
}

}  // namespace

void set_machine_root(const fs::path& root) { machine_root = root.empty() ? fs::path("/") : root; }

std::vector<MachineDevice> list_machine_devices() {
  const fs::path sys = machine_root / "sys", dev = machine_root / "dev";
  std::vector<MachineDevice> out;
  std::error_code ec;
  const fs::path real_sys = fs::canonical(sys, ec);
  for (const fs::directory_entry& tty : fs::directory_iterator(sys / "class/tty", ec)) {
    std::error_code entry_ec;
    const fs::path device = tty.path() / "device";
    if (!fs::exists(device, entry_ec) || placeholder(tty.path())) continue;  // virtual ttys
    MachineDevice d;
    d.device = (dev / tty.path().filename()).string();
    describe_hardware(real_sys, device, &d);
    out.push_back(std::move(d));
  }
  std::sort(out.begin(), out.end(),
            [](const MachineDevice& a, const MachineDevice& b) { return device_name_less(a.device, b.device); });
  add_stable_names(dev, &out);
  return out;
}

// Only a character device is opened: a name that is anything else is no tty of
// this machine. The lock is the one every open of the library takes (flock), and
// TIOCGEXCL tells a device another program holds exclusively (which root may
// still open).
Status probe_machine_device(const std::string& device) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) return status_of(kOpenErrors, errno);
  if (!S_ISCHR(st.st_mode)) return Status::not_found;
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return status_of(kOpenErrors, errno);
  Status status = Status::ok;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) status = status_of(kOpenErrors, errno);
#ifdef TIOCGEXCL
  int exclusive = 0;
  if (status == Status::ok && ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
    status = Status::busy;
#endif
  ::close(fd);  // gives up the lock
  return status;
}

}  // namespace krx::serial
