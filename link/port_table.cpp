// Opening, closing and configuring the ports of the port table.
#include "link/port_table.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "link/arguments.h"
#include "link/device_backends.h"
#include "link/error_code.h"
#include "link/trace.h"
#include "link/waits.h"
#include "platform/clock/clock.h"
#include "platform/serial/device_name.h"
#include "platform/serial/device_owner.h"
#include "platform/serial/device_table.h"
#include "platform/stop/stop_request.h"

namespace krx::link {

// Keeps one entry per port, spread over parallel arrays with a common index, and does the opening,
// closing, line set-up and timeouts on them. A handle is the serial device's own number;
// FindDeviceIndex leads from it to the entry, and 0 in ghDevice marks a free one. Line changes go
// through apply_dcb, then raise_rts, then a wait. WComOpen also records how its device open went,
// which WComGetOpenFailure reports later.
std::array<PortHandle, kPortCount> ghDevice{};
std::array<Dcb, kPortCount> dcbDevice{};
std::array<CommTimeouts, kPortCount> ctoDevice{};
std::array<SecurityAttributes, kPortCount> secSecurityAtrib{};
// Milliseconds each port starts with after WComOpen, until WComSetTimeOut changes them.
const std::array<std::uint32_t, kPortCount> dwTimeOut{250, 250, 250, 250, 250,
                                                      250, 250, 250, 250, 250};

namespace {

serial::Status open_status = serial::Status::ok;
std::string open_reason;       // the backend's own words for open_status, if it had any
std::string open_device_name;  // the device the last open tried, for its failure's group

constexpr std::uint32_t kSecurityAttributesLength = 12;

// The starting DCB: 8 data bits, no parity, one stop bit, DTR low. apply_dcb passes on only baud,
// data bits, parity, stop bits and DTR, so fRtsControl has no effect there and raise_rts has to
// follow.
Dcb open_settings(std::uint32_t baud) {
  Dcb d;
  d.DCBlength = sizeof(Dcb);
  d.BaudRate = baud;
  d.fBinary = 1;
  d.fParity = 1;
  d.fDtrControl = kDtrControlDisable;
  d.fTXContinueOnXoff = 1;
  d.fRtsControl = kRtsControlEnable;
  d.ByteSize = 8;
  d.Parity = 0;
  d.StopBits = 0;
  d.XonChar = 0x6E;
  d.XoffChar = 0x66;
  d.ErrorChar = 0x72;
  d.EvtChar = 0x76;
  return d;
}

// Reads and writes get the same limit, which is why WComGetTimeOut can answer with the read value
// alone.
CommTimeouts timeouts_for(std::uint32_t ms) {
  CommTimeouts t;
  t.ReadTotalTimeoutConstant = ms;
  t.WriteTotalTimeoutConstant = ms;
  return t;
}

// A modem line the device does not have (a pseudo terminal) is no failure of the
// line set-up: there is nothing to switch.
bool modem_line_ok(serial::Status st) {
  return st == serial::Status::ok || st == serial::Status::not_supported;
}

// Applies a DCB to entry i's port as SetCommState does: the line settings, then DTR
// as the DCB says. The entry keeps the DCB only once the line has taken it, so a
// setting the line refused leaves the stored one, and every later change, as it was.
bool apply_dcb(int i, const Dcb& dcb) {
  serial::LineSettings ls;
  if (!line_settings_of(dcb, &ls)) return false;
  const serial::Handle device = device_of(ghDevice[i]);
  if (serial::set_line(device, ls) != serial::Status::ok) return false;
  dcbDevice[i] = dcb;
  // DTR follows the DCB, so with the setting from open_settings a later baud or parity change
  // lowers a DTR that WSetIgnition raised. A failure here returns false although the new line
  // settings are already in force and stored.
  return modem_line_ok(serial::set_modem_line(device, serial::ModemLine::dtr,
                                              dcb.fDtrControl != kDtrControlDisable));
}

bool raise_rts(PortHandle h) {
  return modem_line_ok(serial::set_modem_line(device_of(h), serial::ModemLine::rts, true));
}

void close_entry(int i) {
  // The device must be closed before the entry is cleared, since its number is read from the
  // entry.
  serial::close_device(device_of(ghDevice[i]));
  ghDevice[i] = 0;
}

// The line a trial asks for; false for settings no line has.
bool trial_line(std::uint32_t baud, int data_bits, int parity, int stop_bits,
                serial::LineSettings* out) {
  if (baud == 0 || data_bits < 5 || data_bits > 8 || parity < 0 || parity > 4 ||
      (stop_bits != 1 && stop_bits != 2))
    return false;
  *out = {baud, static_cast<std::uint8_t>(data_bits), static_cast<serial::Parity>(parity),
          stop_bits == 1 ? serial::StopBits::one : serial::StopBits::two};
  return true;
}

// For failures after the device was opened. Setting the error last replaces one left by a helper:
// WComSetTimeOut's 0x00100005 becomes 0x00010005, which names WComOpen.
PortHandle fail_open(int i, Msg m) {
  close_entry(i);
  set_error(Fn::WComOpen, m);
  return KRX_INVALID_HANDLE;
}

}  // namespace

// A free entry holds 0, which is never a handle: 0 finds no entry.
int FindDeviceIndex(PortHandle h) {
  if (h == 0) return kNotFound;
  for (int i = 0; i < kPortCount; ++i)
    if (ghDevice[i] == h) return i;
  return kNotFound;
}

// A plain conversion without a table lookup, so callers that need a known port must check with
// FindDeviceIndex first.
std::uint32_t device_of(PortHandle h) { return static_cast<std::uint32_t>(h); }

// False also for a handle that is not in the table, so false does not prove that the device is
// present.
bool device_went_away(PortHandle h) {
  return FindDeviceIndex(h) != kNotFound && serial::went_away(device_of(h));
}

serial::Timeouts device_timeouts(int i) {
  return {ctoDevice[i].ReadTotalTimeoutConstant, ctoDevice[i].WriteTotalTimeoutConstant};
}

bool line_settings_of(const Dcb& dcb, serial::LineSettings* out) {
  // The ranges are checked before the casts to enums and before the device is touched: a parity of
  // 5 from WComParity ends here and leaves the line as it was.
  if (dcb.Parity > 4 || dcb.StopBits > 2 || dcb.ByteSize < 5 || dcb.ByteSize > 8 ||
      dcb.BaudRate == 0)
    return false;
  out->baud = dcb.BaudRate;
  out->data_bits = dcb.ByteSize;
  out->parity = static_cast<serial::Parity>(dcb.Parity);
  out->stop_bits = static_cast<serial::StopBits>(dcb.StopBits);
  return true;
}

serial::Status last_open_status() { return open_status; }

bool clear_line_errors(PortHandle h) {
  return serial::clear_errors(device_of(h)) == serial::Status::ok;
}

// The old timeout is read before the new one is set. With an unknown handle held_ stays false, and
// there is nothing to set or restore.
TemporaryTimeout::TemporaryTimeout(PortHandle h, std::uint32_t ms)
    : h_(h), held_(WComGetTimeOut(h, &saved_) == 1) {
  in_force_ = held_ && WComSetTimeOut(h, ms) == 1;
}

bool TemporaryTimeout::restore() {
  if (!held_) return false;
  // Cleared first, so a second call returns false and does not set the saved timeout again.
  held_ = false;
  return WComSetTimeOut(h_, saved_) == 1;
}

}  // namespace krx::link

using namespace krx;
using namespace krx::link;

extern "C" {

KRX_API PortHandle WComOpen(int index, uint32_t baud) {
  open_status = serial::Status::ok;  // no device reason unless this open reaches its device
  open_reason.clear();
  open_device_name.clear();
  if (index < 0 || index >= kPortCount) {
    set_error(Fn::WComOpen, Msg::CouldNotOpen);
    return KRX_INVALID_HANDLE;
  }
  if (ghDevice[index] != 0) {
    set_error(Fn::WComOpen, Msg::DeviceInUse);
    return KRX_INVALID_HANDLE;
  }
  // Nothing is opened while a stop is requested.
  if (stop::requested()) {
    set_error(Fn::WComOpen, Msg::CouldNotOpen);
    return KRX_INVALID_HANDLE;
  }
  std::string name = serial::com_device_name(index);
  secSecurityAtrib[index] = SecurityAttributes{kSecurityAttributesLength, nullptr, 1};
  serial::Handle device = serial::kNoHandle;
  open_status = open_device(name.c_str(), &device, &open_reason);
  open_device_name = name;
  if (open_status != serial::Status::ok) {
    secSecurityAtrib[index] = SecurityAttributes{};
    ghDevice[index] = 0;
    set_error(Fn::WComOpen, Msg::CouldNotOpen);
    return KRX_INVALID_HANDLE;
  }
  PortHandle h = static_cast<PortHandle>(device);
  ghDevice[index] = h;
  if (!apply_dcb(index, open_settings(baud))) return fail_open(index, Msg::CouldNotConfigure);
  if (!WComSetTimeOut(h, dwTimeOut[index])) return fail_open(index, Msg::CouldNotSetTimeouts);
  if (!raise_rts(h)) return fail_open(index, Msg::CouldNotSetRts);
  // A stop during the settling wait closes the port again.
  if (!clock::sleep_ms(waits::kAfterOpen)) return fail_open(index, Msg::CouldNotOpen);
  return h;
}

KRX_API int WComClose(PortHandle h) {
  int i = FindDeviceIndex(h);
  if (i == kNotFound) return fail(Fn::WComClose, Msg::InvalidHandle);
  // When closing fails the entry stays taken, so the handle remains known and can be closed again.
  if (serial::close_device(device_of(h)) != serial::Status::ok)
    return fail(Fn::WComClose, Msg::CouldNotClose);
  ghDevice[i] = 0;
  stop_trace(i);
  return 1;
}

KRX_API int WComConfigure(PortHandle h, uint32_t baud) {
  int i = FindDeviceIndex(h);
  if (i == kNotFound) return fail(Fn::WComConfigure, Msg::InvalidHandle);
  Dcb dcb = dcbDevice[i];
  dcb.BaudRate = baud;
  if (!apply_dcb(i, dcb)) return fail(Fn::WComConfigure, Msg::CouldNotConfigure);
  if (!raise_rts(h)) return fail(Fn::WComConfigure, Msg::CouldNotSetRts);
  // A stop cuts the settling wait short; the speed is set.
  if (!clock::sleep_ms(waits::kAfterBaudChange) || !clock::sleep_ms(waits::kAfterBaudSettle))
    return fail(Fn::WComConfigure, Msg::CouldNotConfigure);
  return 1;
}

KRX_API int WComParity(PortHandle h, uint8_t parity) {
  int i = FindDeviceIndex(h);
  if (i == kNotFound) return fail(Fn::WComParity, Msg::InvalidHandle);
  Dcb dcb = dcbDevice[i];
  dcb.DCBlength = sizeof(Dcb);
  dcb.Parity = parity;
  if (!apply_dcb(i, dcb)) return fail(Fn::WComParity, Msg::CouldNotConfigure);
  if (!raise_rts(h)) return fail(Fn::WComParity, Msg::CouldNotSetRts);
  if (!clock::sleep_ms(waits::kAfterParityChange))  // the parity is set
    return fail(Fn::WComParity, Msg::CouldNotConfigure);
  return 1;
}

KRX_API int WGetComConfiguration(PortHandle h, uint32_t* baud) {
  if (!given(baud)) return 0;
  serial::LineSettings ls;
  // Asks the device rather than the stored DCB, and does not look the handle up, so InvalidHandle
  // is not reported here.
  if (serial::get_line(device_of(h), &ls) != serial::Status::ok)
    return fail(Fn::WGetComConfiguration, Msg::CouldNotReadDeviceConfig);
  *baud = ls.baud;
  return 1;
}

KRX_API int WComSetTimeOut(PortHandle h, uint32_t timeout_ms) {
  int i = FindDeviceIndex(h);
  if (i == kNotFound) return fail(Fn::WComSetTimeOut, Msg::InvalidHandle);
  // Stored before the device call because device_timeouts reads the values from the entry.
  ctoDevice[i] = timeouts_for(timeout_ms);
  if (serial::set_timeouts(device_of(h), device_timeouts(i)) != serial::Status::ok)
    return fail(Fn::WComSetTimeOut, Msg::CouldNotSetTimeouts);
  return 1;
}

KRX_API int WComGetTimeOut(PortHandle h, uint32_t* timeout_ms) {
  if (!given(timeout_ms)) return 0;
  int i = FindDeviceIndex(h);
  if (i == kNotFound) return fail(Fn::WComGetTimeOut, Msg::InvalidHandle);
  *timeout_ms = ctoDevice[i].ReadTotalTimeoutConstant;
  return 1;
}

// Switches DTR directly and leaves the stored DCB alone. Unlike the set-up steps, it counts a
// device without the line as a failure, and it sets no last error.
KRX_API int WSetIgnition(PortHandle h) {
  return serial::set_modem_line(device_of(h), serial::ModemLine::dtr, true) == serial::Status::ok;
}

KRX_API int WResetIgnition(PortHandle h) {
  return serial::set_modem_line(device_of(h), serial::ModemLine::dtr, false) ==
         serial::Status::ok;
}

// The flag is inverted: 0 raises DTR, other values lower it.
KRX_API int WControlIgnition(PortHandle h, int off) {
  return off == 0 ? WSetIgnition(h) : WResetIgnition(h);
}

KRX_API void WComSetDeviceName(int index, const char* name) {
  serial::set_configured_name(index, name != nullptr ? name : "");
}

KRX_API int WComGetDeviceName(int index, char* name, int size) {
  std::string resolved = serial::com_device_name(index);
  // 0 has two meanings: without a name the buffer is not written, while a name that is too long
  // leaves its beginning there.
  if (resolved.empty()) return 0;
  return copy_out(resolved, name, size) ? 1 : 0;
}

KRX_API int WComDeviceWentAway(PortHandle h) { return device_went_away(h) ? 1 : 0; }

KRX_API int WComTryDeviceWithin(const char* device, uint32_t baud, int data_bits, int parity,
                                int stop_bits, uint32_t bound_ms, char* reason, int reason_size) {
  copy_out("", reason, reason_size);
  if (device == nullptr || *device == '\0') return copy_out("no device named", reason, reason_size), 0;
  serial::LineSettings line;
  if (!trial_line(baud, data_bits, parity, stop_bits, &line))
    return copy_out("no line has these settings", reason, reason_size), 0;
  const serial::ScopedOpenBound bound(bound_ms);
  const std::string name = device;
  serial::Handle h = serial::kNoHandle;
  std::string why;
  const serial::Status st = open_device(name.c_str(), &h, &why);
  if (st != serial::Status::ok)
    return copy_out(why.empty() ? serial::open_failure_text(st, name) : why, reason, reason_size), 0;
  const bool set = serial::set_line(h, line) == serial::Status::ok;
  serial::close_device(h);
  if (!set) copy_out("the device refused the line settings", reason, reason_size);
  return set ? 1 : 0;
}

KRX_API int WComTryDevice(const char* device, uint32_t baud, int data_bits, int parity,
                          int stop_bits, char* reason, int reason_size) {
  return WComTryDeviceWithin(device, baud, data_bits, parity, stop_bits, 0, reason, reason_size);
}

KRX_API int WComGetOpenFailure(char* reason, int reason_size, char* group, int group_size) {
  copy_out("", reason, reason_size);
  copy_out("", group, group_size);
  if (open_status == serial::Status::ok) return 0;
  copy_out(open_reason.empty() ? serial::status_text(open_status) : open_reason, reason, reason_size);
  std::string owner;
  if (open_status == serial::Status::denied && serial::device_group(open_device_name, &owner))
    copy_out(owner, group, group_size);
  return 1;
}

KRX_API int WComGetLineFailure(PortHandle h, char* reason, int reason_size) {
  copy_out("", reason, reason_size);
  if (FindDeviceIndex(h) == kNotFound) return 0;
  const char* why = serial::line_failure(device_of(h));
  if (*why == '\0') return 0;
  copy_out(why, reason, reason_size);
  return 1;
}

}  // extern "C"
