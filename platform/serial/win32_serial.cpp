// The Win32 serial backend: a COM port opened for overlapped I/O.
//
// Line settings are one DCB written whole on every change, with the fixed fields
// the port table asks for (binary mode, parity checking, DTR low, RTS high, no flow
// control and its characters). Timeouts are COMMTIMEOUTS totals: a read ends when
// all requested bytes are in or after the constant, whatever the byte count.
// A read or write is one overlapped request, waited for together with the stop
// request's events: a stop cancels it, with what it had transferred.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/serial/backends.h"
#include "platform/stop/stop_request.h"
#include "platform/utf8/utf8.h"

namespace krx::serial {
namespace {

// ---- Tables -------------------------------------------------------------------

struct ErrorStatus {
  DWORD error;
  Status status;
};

// Why an open failed: a COM port held by another program is access denied.
constexpr std::array kOpenErrors{
    ErrorStatus{ERROR_FILE_NOT_FOUND, Status::not_found},
    ErrorStatus{ERROR_PATH_NOT_FOUND, Status::not_found},
    ErrorStatus{ERROR_ACCESS_DENIED, Status::busy},
};

// Why a modem-control call failed: a line without modem lines (a pseudo terminal
// mapped as a COM port) refuses the escape function.
constexpr std::array kModemErrors{
    ErrorStatus{ERROR_NOT_SUPPORTED, Status::not_supported},
    ErrorStatus{ERROR_INVALID_FUNCTION, Status::not_supported},
};

// Why a read, write or line change failed: what the drivers of a USB adapter that
// was pulled say (each driver its own; access denied once the device is removed
// under an open handle; an aborted request when the driver tears its queue down),
// and what wine says after the hang-up of the terminal behind a COM port (an
// overlapped read then ends with a broken pipe).
constexpr std::array kIoErrors{
    ErrorStatus{ERROR_DEVICE_REMOVED, Status::gone},
    ErrorStatus{ERROR_BAD_COMMAND, Status::gone},
    ErrorStatus{ERROR_GEN_FAILURE, Status::gone},
    ErrorStatus{ERROR_NOT_READY, Status::gone},
    ErrorStatus{ERROR_ACCESS_DENIED, Status::gone},
    ErrorStatus{ERROR_OPERATION_ABORTED, Status::gone},
    ErrorStatus{ERROR_DEVICE_NOT_CONNECTED, Status::gone},
    ErrorStatus{ERROR_BROKEN_PIPE, Status::gone},
};

template <std::size_t N>
Status status_of(const std::array<ErrorStatus, N>& table, DWORD error) {
  for (const ErrorStatus& e : table)
    if (e.error == error) return e.status;
  return Status::failed;
}

template <std::size_t N>
Status last_status(const std::array<ErrorStatus, N>& table) {
  return status_of(table, ::GetLastError());
}

// The system's words for an error, on one line.
std::string system_text(DWORD error) {
  char text[kFailureTextSize] = {};
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, text, sizeof text, nullptr);
  // The text ends with a full stop and a line break.
  std::size_t end = n;
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == '.')) --end;
  text[end] = '\0';
  if (end == 0) std::snprintf(text, sizeof text, "system error %lu", static_cast<unsigned long>(error));
  return text;
}

// A read or write that failed: the system's words for the error go with its status.
Status io_failure(Device* d) {
  const DWORD error = ::GetLastError();
  set_failure(d, system_text(error).c_str());
  return status_of(kIoErrors, error);
}

// The DCB characters of the port table's line set-up.
constexpr char kXonChar = 0x6E;
constexpr char kXoffChar = 0x66;
constexpr char kErrorChar = 0x72;
constexpr char kEvtChar = 0x76;

// Escape functions by ModemLine, raised and lowered.
constexpr std::array<DWORD, 2> kRaise{SETDTR, SETRTS};
constexpr std::array<DWORD, 2> kLower{CLRDTR, CLRRTS};

constexpr DWORD kPurgeRx = PURGE_RXABORT | PURGE_RXCLEAR;
constexpr DWORD kPurgeTx = PURGE_TXABORT | PURGE_TXCLEAR;

// A write cannot return at once: a zero total means no limit at all, so a zero
// write timeout is the shortest one there is.
constexpr DWORD kShortestWriteMs = 1;

// ---- The device ---------------------------------------------------------------

struct ComDevice : Device {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool gone = false;  // a read or write found the device gone: it does not come back
  HANDLE io_done = nullptr;  // the event of the overlapped request in progress
  bool read_at_once = false;  // a read timeout of 0: return with what has arrived

  ComDevice(const DeviceMethods* m, HANDLE h)
      : Device{m}, handle(h), io_done(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ComDevice(const ComDevice&) = delete;
  ComDevice& operator=(const ComDevice&) = delete;
  ~ComDevice() {
    release();
    if (io_done != nullptr) ::CloseHandle(io_done);
  }

  Status release() {
    if (handle == INVALID_HANDLE_VALUE) return Status::ok;
    const BOOL ok = ::CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    return ok ? Status::ok : Status::failed;
  }
};

ComDevice* dev_of(Device* d) { return static_cast<ComDevice*>(d); }
HANDLE com(Device* d) { return dev_of(d)->handle; }

// A transfer's status, remembered when it says the device went away: later reads
// and writes fail at once instead of waiting out their timeouts on a dead handle.
Status noted(Device* d, Status st) {
  if (st == Status::gone) static_cast<ComDevice*>(d)->gone = true;
  return st;
}

bool gone(Device* d) { return static_cast<ComDevice*>(d)->gone; }

// ---- Line settings ------------------------------------------------------------

bool valid_line(const LineSettings& s) {
  return s.baud != 0 && s.data_bits >= 5 && s.data_bits <= 8 &&
         static_cast<unsigned>(s.parity) <= static_cast<unsigned>(Parity::space) &&
         static_cast<unsigned>(s.stop_bits) <= static_cast<unsigned>(StopBits::two);
}

// The whole DCB of the line set-up; every field not named here stays 0.
DCB dcb_for(const LineSettings& s) {
  DCB d{};
  d.DCBlength = sizeof(DCB);
  d.BaudRate = s.baud;
  d.fBinary = 1;
  d.fParity = 1;
  d.fDtrControl = DTR_CONTROL_DISABLE;
  d.fTXContinueOnXoff = 1;
  d.fRtsControl = RTS_CONTROL_ENABLE;
  d.ByteSize = s.data_bits;
  d.Parity = static_cast<BYTE>(s.parity);
  d.StopBits = static_cast<BYTE>(s.stop_bits);
  d.XonChar = kXonChar;
  d.XoffChar = kXoffChar;
  d.ErrorChar = kErrorChar;
  d.EvtChar = kEvtChar;
  return d;
}

Status com_set_line(Device* d, const LineSettings& s) {
  if (!valid_line(s)) return Status::failed;
  DCB dcb = dcb_for(s);
  return ::SetCommState(com(d), &dcb) ? Status::ok : last_status(kIoErrors);
}

Status com_get_line(Device* d, LineSettings* s) {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  if (!::GetCommState(com(d), &dcb)) return last_status(kIoErrors);
  s->baud = dcb.BaudRate;
  s->data_bits = dcb.ByteSize;
  s->parity = static_cast<Parity>(dcb.Parity);
  s->stop_bits = static_cast<StopBits>(dcb.StopBits);
  return Status::ok;
}

// Totals of T ms and no interval timeout. A read timeout of 0 must not be all
// zeros, which waits forever: a MAXDWORD interval with zero totals returns at
// once with what has arrived.
COMMTIMEOUTS comm_timeouts_for(const Timeouts& t) {
  COMMTIMEOUTS c{};
  if (t.read_ms == 0)
    c.ReadIntervalTimeout = MAXDWORD;
  else
    c.ReadTotalTimeoutConstant = t.read_ms;
  c.WriteTotalTimeoutConstant = t.write_ms == 0 ? kShortestWriteMs : t.write_ms;
  return c;
}

Status com_set_timeouts(Device* d, const Timeouts& t) {
  COMMTIMEOUTS c = comm_timeouts_for(t);
  if (!::SetCommTimeouts(com(d), &c)) return last_status(kIoErrors);
  dev_of(d)->read_at_once = t.read_ms == 0;
  return Status::ok;
}

Status com_set_modem_line(Device* d, ModemLine line, bool on) {
  const auto i = static_cast<std::size_t>(line);
  if (::EscapeCommFunction(com(d), on ? kRaise[i] : kLower[i])) return Status::ok;
  return last_status(kModemErrors);
}

// Clears the line-error state; received bytes stay in the queue.
Status com_clear_errors(Device* d) {
  DWORD errors = 0;
  COMSTAT stat{};
  return ::ClearCommError(com(d), &errors, &stat) ? Status::ok : last_status(kIoErrors);
}

Status com_purge(Device* d, unsigned flags) {
  const DWORD what = ((flags & purge_rx) ? kPurgeRx : 0) | ((flags & purge_tx) ? kPurgeTx : 0);
  if (what == 0) return Status::ok;
  return ::PurgeComm(com(d), what) ? Status::ok : last_status(kIoErrors);
}

// ---- Bytes --------------------------------------------------------------------

// One request of at most a DWORD's worth of bytes.
DWORD request_size(std::size_t n) { return n > MAXDWORD ? MAXDWORD : static_cast<DWORD>(n); }

// Whether the line is still there after a read that brought nothing: a read ends
// with no bytes both when its timeout ran out and (wine, some drivers) when the
// device behind the port hung up; only the second fails the line-state query.
Status line_after_empty_read(Device* d) {
  DWORD errors = 0;
  COMSTAT stat{};
  if (::ClearCommError(com(d), &errors, &stat)) return Status::ok;
  const DWORD error = ::GetLastError();
  if (status_of(kIoErrors, error) != Status::gone) return Status::ok;
  set_failure(d, system_text(error).c_str());
  return Status::gone;
}

// The end of a request: wine ends one that ran into its COMMTIMEOUTS with
// ERROR_TIMEOUT where Windows ends it with what it transferred; both are its timeout.
// A failure keeps the system's words for it.
Status ended(Device* d, BOOL ok) {
  return ok || ::GetLastError() == ERROR_TIMEOUT ? Status::ok : io_failure(d);
}

// Waits for the overlapped request `ov` (begun, pending) and the stop request's events;
// a stop cancels the request. *n gets what it transferred either way.
Status finish_request(ComDevice* d, OVERLAPPED* ov, DWORD* n) {
  std::array<HANDLE, 1 + stop::kMaxWaitObjects> handles{d->io_done};
  const std::size_t stops = stop::add_wait_handles(reinterpret_cast<void**>(handles.data() + 1));
  const DWORD r = ::WaitForMultipleObjects(static_cast<DWORD>(1 + stops), handles.data(), FALSE,
                                           INFINITE);
  if (r > WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + 1 + stops) {
    stop::woken_by(r - WAIT_OBJECT_0 - 1);
    ::CancelIoEx(d->handle, ov);
    ::GetOverlappedResult(d->handle, ov, n, TRUE);  // what came before the cancel
    return Status::interrupted;
  }
  return ended(d, ::GetOverlappedResult(d->handle, ov, n, TRUE));
}

// One overlapped read or write request; `start` issues it (ReadFile or WriteFile).
template <typename Start>
Status overlapped(ComDevice* d, DWORD* n, Start start) {
  *n = 0;
  if (stop::requested()) return Status::interrupted;
  if (d->io_done == nullptr) return Status::failed;
  OVERLAPPED ov{};
  ov.hEvent = d->io_done;
  ::ResetEvent(d->io_done);
  if (start(&ov)) return ended(d, ::GetOverlappedResult(d->handle, &ov, n, TRUE));
  if (::GetLastError() != ERROR_IO_PENDING) return ended(d, FALSE);
  return finish_request(d, &ov, n);
}

// The bytes that have arrived, for a read that returns at once: an overlapped read
// with "return at once" timeouts waits for a byte under wine. A device gone fails it.
Status waiting_bytes(Device* d, std::size_t* n) {
  DWORD errors = 0;
  COMSTAT stat{};
  *n = 0;
  if (!::ClearCommError(com(d), &errors, &stat)) return line_after_empty_read(d);
  *n = stat.cbInQue;
  return Status::ok;
}

// One read request: the driver ends it when all bytes are in or the timeout ran out.
Status com_read(Device* d, std::uint8_t* buf, std::size_t want, std::size_t* got) {
  *got = 0;
  if (gone(d)) return Status::gone;
  if (dev_of(d)->read_at_once) {
    std::size_t waiting = 0;
    const Status st = waiting_bytes(d, &waiting);
    if (st != Status::ok) return noted(d, st);
    want = std::min(want, waiting);
    if (want == 0) return Status::ok;
  }
  DWORD n = 0;
  const Status st = overlapped(dev_of(d), &n, [&](OVERLAPPED* ov) {
    return ::ReadFile(com(d), buf, request_size(want), nullptr, ov);
  });
  *got = n;
  if (st != Status::ok) return noted(d, st);
  return n == 0 && want > 0 ? noted(d, line_after_empty_read(d)) : Status::ok;
}

// One write request; a write that ends short ran out of time.
Status com_write(Device* d, const std::uint8_t* buf, std::size_t len, std::size_t* put) {
  *put = 0;
  if (gone(d)) return Status::gone;
  DWORD n = 0;
  const Status st = overlapped(dev_of(d), &n, [&](OVERLAPPED* ov) {
    return ::WriteFile(com(d), buf, request_size(len), nullptr, ov);
  });
  *put = n;
  if (st != Status::ok) return noted(d, st);
  return n == len ? Status::ok : Status::timeout;
}

// A device that could not be closed stays with its handle; its handle is gone, so
// the next close finishes it.
Status com_close(Device* d) {
  auto* dev = static_cast<ComDevice*>(d);
  const Status st = dev->release();
  if (st == Status::ok) delete dev;
  return st;
}

constexpr DeviceMethods kComMethods{
    "win32 com",      com_close,          com_set_line,     com_get_line,
    com_set_timeouts, com_set_modem_line, com_clear_errors, com_purge,
    com_read,         com_write,
};

// ---- Open ---------------------------------------------------------------------

// "COM10" and above open only in the device namespace; "COM<n>" given plainly is
// put there for every n, and any other name is opened as it is.
std::string device_path(const char* name) {
  const std::string s(name);
  const bool plain_com = s.size() > 3 && _strnicmp(s.c_str(), "COM", 3) == 0 &&
                         s.find_first_not_of("0123456789", 3) == std::string::npos;
  return plain_com ? "\\\\.\\" + s : s;
}

Status com_open(const char* name, Device** out, std::string*) {
  // Exclusive (no sharing), overlapped, not inherited by child processes.
  HANDLE h = ::CreateFileW(utf8::to_wide(device_path(name)).c_str(), GENERIC_READ | GENERIC_WRITE,
                           0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_status(kOpenErrors);
  auto dev = std::make_unique<ComDevice>(&kComMethods, h);
  // DTR is the ignition line: low after open. A line without modem lines still opens.
  const Status st = com_set_modem_line(dev.get(), ModemLine::dtr, false);
  if (st != Status::ok && st != Status::not_supported) return st;
  *out = dev.release();
  return Status::ok;
}

}  // namespace

const Backend kWin32Backend{"", com_open};

}  // namespace krx::serial
