// The port table: ten entries, index = COM number - 1, in parallel process-wide
// arrays. An entry is free while its handle is 0.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "krx/krx.h"
#include "platform/serial/device.h"

namespace krx::link {

constexpr int kPortCount = KRX_PORT_COUNT;
constexpr int kNotFound = kPortCount;

// Line settings in the layout of a Windows DCB, as far as the library uses them.
struct Dcb {
  std::uint32_t DCBlength = 0;
  std::uint32_t BaudRate = 0;
  std::uint8_t fBinary = 0, fParity = 0, fOutxCtsFlow = 0, fOutxDsrFlow = 0;
  std::uint8_t fDtrControl = 0, fDsrSensitivity = 0, fTXContinueOnXoff = 0;
  std::uint8_t fOutX = 0, fInX = 0, fErrorChar = 0, fNull = 0, fRtsControl = 0,
               fAbortOnError = 0;
  std::uint16_t XonLim = 0, XoffLim = 0;
  std::uint8_t ByteSize = 0, Parity = 0, StopBits = 0;
  char XonChar = 0, XoffChar = 0, ErrorChar = 0, EofChar = 0, EvtChar = 0;
};

constexpr std::uint8_t kDtrControlDisable = 0;
constexpr std::uint8_t kRtsControlEnable = 1;

struct CommTimeouts {
  std::uint32_t ReadIntervalTimeout = 0;
  std::uint32_t ReadTotalTimeoutMultiplier = 0;
  std::uint32_t ReadTotalTimeoutConstant = 0;
  std::uint32_t WriteTotalTimeoutMultiplier = 0;
  std::uint32_t WriteTotalTimeoutConstant = 0;
};

struct SecurityAttributes {
  std::uint32_t nLength = 0;
  void* lpSecurityDescriptor = nullptr;
  int bInheritHandle = 0;
};

extern std::array<PortHandle, kPortCount> ghDevice;
extern std::array<Dcb, kPortCount> dcbDevice;
extern std::array<CommTimeouts, kPortCount> ctoDevice;
extern std::array<SecurityAttributes, kPortCount> secSecurityAtrib;
extern const std::array<std::uint32_t, kPortCount> dwTimeOut;

// Index 0..9 of the first entry whose handle equals h, or kNotFound (10).
int FindDeviceIndex(PortHandle h);

// The device layer's own handle behind a PortHandle.
std::uint32_t device_of(PortHandle h);

// True once the device behind the open port h was found gone (unplugged, its
// connection closed): for telling the operator why the exchanges fail.
bool device_went_away(PortHandle h);

// Entry i's timeouts (ctoDevice) as the device layer takes them.
serial::Timeouts device_timeouts(int i);

// The line settings a DCB asks for; false when the DCB holds codes no line has.
bool line_settings_of(const Dcb& dcb, serial::LineSettings* out);

// Why the last WComOpen could not open its device (for messages to the operator);
// Status::ok when it failed before reaching the device (bad index, port in use) or
// after opening it (line set-up): the last error says why.
serial::Status last_open_status();

// Clears the line's error state, as ClearCommError does; false when the device did not.
bool clear_line_errors(PortHandle h);

// The port's timeout set to `ms` for a while. The timeout before is set back by
// restore() or at the end of this object, also when the port refused `ms` (a refused
// timeout is still stored). A port whose timeout cannot be read is left as it is.
class TemporaryTimeout {
 public:
  TemporaryTimeout(PortHandle h, std::uint32_t ms);
  ~TemporaryTimeout() { restore(); }
  TemporaryTimeout(const TemporaryTimeout&) = delete;
  TemporaryTimeout& operator=(const TemporaryTimeout&) = delete;

  // True when the port took `ms`.
  bool in_force() const { return in_force_; }
  // The timeout before.
  std::uint32_t saved() const { return saved_; }
  // Sets the timeout before back (once); true when the port took it.
  bool restore();

 private:
  PortHandle h_;
  std::uint32_t saved_ = 0;
  bool held_ = false;  // saved_ was read and is not set back yet
  bool in_force_ = false;
};

}  // namespace krx::link
