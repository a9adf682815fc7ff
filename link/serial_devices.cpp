// The serial devices of this machine through the C interface: the platform's
// listing, and a trial open of each, written into the caller's fixed-layout entries.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "krx/krx.h"
#include "platform/serial/device_list.h"
#include "platform/serial/device_owner.h"
#include "platform/utf8/utf8.h"

namespace krx::link {
namespace {

// The first layout's size: an entry smaller than this holds no device.
constexpr std::size_t kFirstLayoutSize = 1064;
static_assert(sizeof(KrxSerialDevice) == kFirstLayoutSize, "the 1.1.0 layout of KrxSerialDevice");
// A stride beyond this is no caller's layout, and could carry the writes out of any array.
constexpr std::uint32_t kMaxEntrySize = 65536;

// A text into its field, cut between two characters, ended with a zero byte.
template <std::size_t N>
void put_text(const std::string& text, char (&field)[N]) {
  const std::size_t n = utf8::fitting_length(text, N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// A name into its field whole, or "" where it does not fit: a name cut short would
// name another device.
template <std::size_t N>
void put_name(const std::string& name, char (&field)[N]) {
  put_text(name.size() < N ? name : std::string(), field);
}

KrxSerialDevice entry_of(const serial::MachineDevice& d, bool probe) {
  KrxSerialDevice e{};
  e.size = sizeof e;
  put_name(d.device, e.device);
  put_name(d.by_id, e.by_id);
  put_text(d.bus, e.bus);
  put_text(d.vendor_id, e.vendor_id);
  put_text(d.product_id, e.product_id);
  put_text(d.serial, e.serial);
  put_text(d.manufacturer, e.manufacturer);
  put_text(d.product, e.product);
  e.opens = -1;
  if (probe) {
    const serial::Status status = serial::probe_machine_device(d.device);
    e.opens = status == serial::Status::ok ? 1 : 0;
    if (status != serial::Status::ok) put_text(serial::open_failure_text(status, d.device), e.open_failure);
  }
  return e;
}

// Entry i of the caller's array, whose entries are `stride` bytes apart: as much of
// `e` as fits, zero bytes after it.
void write_entry(KrxSerialDevice* devices, std::size_t stride, std::size_t i, KrxSerialDevice e) {
  auto* at = reinterpret_cast<unsigned char*>(devices) + i * stride;
  const std::size_t n = std::min(stride, sizeof e);
  e.size = static_cast<std::uint32_t>(n);
  std::memcpy(at, &e, n);
  std::memset(at + n, 0, stride - n);
}

}  // namespace
}  // namespace krx::link

extern "C" {

KRX_API int WComListDevices(KrxSerialDevice* devices, int capacity, int probe) {
  using namespace krx;
  if (capacity < 0 || (capacity > 0 && devices == nullptr)) return -1;
  std::size_t stride = 0;
  if (capacity > 0) {
    stride = devices[0].size;
    if (stride < link::kFirstLayoutSize || stride > link::kMaxEntrySize) return -1;
  }
  std::vector<serial::MachineDevice> found = serial::list_machine_devices();
  std::erase_if(found, [](const serial::MachineDevice& d) {
    return d.device.empty() || d.device.size() >= sizeof(KrxSerialDevice::device);
  });
  const std::size_t written = std::min(found.size(), static_cast<std::size_t>(capacity));
  for (std::size_t i = 0; i < written; ++i)
    link::write_entry(devices, stride, i, link::entry_of(found[i], probe != 0));
  return static_cast<int>(std::min<std::size_t>(found.size(), INT32_MAX));
}

}  // extern "C"
