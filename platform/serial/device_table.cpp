#include "platform/serial/device_table.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace krx::serial {
namespace {

struct Slot {
  Handle handle = kNoHandle;
  Device* device = nullptr;
  bool gone = false;  // an operation found the device gone
  char failure[kFailureTextSize + 8] = {};  // of the latest failed read or write
};

// A read or write that did not succeed: its reason is kept, the backend's words first.
Status transfer_noted(Slot* s, const char* what, Status st) {
  if (st == Status::ok) return st;
  const char* why = s->device->failure[0] != '\0' ? s->device->failure : status_text(st);
  std::snprintf(s->failure, sizeof s->failure, "%s: %s", what, why);
  s->device->failure[0] = '\0';
  return st;
}

// Passes the status through unchanged. The mark is sticky: a later successful operation does not
// clear it.
Status noted(Slot* s, Status st) {
  if (st == Status::gone) s->gone = true;
  return st;
}

std::array<Slot, kMaxOpenDevices> slots;
Handle last_issued = 0x00004B00;

Handle issue_handle() {
  // Skips both reserved values when the counter wraps: after 0xFFFFFFFE it steps over 0xFFFFFFFF
  // and 0 and issues 1. The first handle issued is 0x4B01.
  do {
    ++last_issued;
  } while (last_issued == kNoHandle || last_issued == 0xFFFFFFFFu);
  return last_issued;
}

Slot* find(Handle h) {
  // Free slots hold kNoHandle too, so without this test a zero handle would match one and yield a
  // null device.
  if (h == kNoHandle) return nullptr;
  for (Slot& s : slots)
    if (s.handle == h) return &s;
  return nullptr;
}

Slot* free_slot() {
  for (Slot& s : slots)
    if (s.handle == kNoHandle) return &s;
  return nullptr;
}

}  // namespace

const char* status_text(Status s) {
  switch (s) {
    case Status::ok: return "ok";
    case Status::failed: return "operation failed";
    case Status::not_supported: return "not supported by this device";
    case Status::gone: return "device went away";
    case Status::busy: return "device is busy (held by another program)";
    case Status::not_found: return "no such device";
    case Status::denied: return "permission denied";
    case Status::unreachable: return "server cannot be reached";
    case Status::refused: return "connection refused";
    case Status::not_negotiated: return "server did not negotiate";
    case Status::timeout: return "timed out";
    case Status::bad_handle: return "not an open device";
    case Status::interrupted: return "stopped on request";
  }
  return "unknown status";
}

Status open_device(const Backend& backend, const char* name, Handle* out, std::string* why) {
  *out = kNoHandle;
  std::string reason;
  if (why == nullptr) why = &reason;
  why->clear();
  if (name == nullptr || *name == '\0') return Status::not_found;
  Slot* slot = free_slot();
  if (slot == nullptr) return Status::busy;
  Device* device = nullptr;
  Status st = backend.open(name, &device, why);
  if (st != Status::ok) return st;
  slot->handle = issue_handle();
  slot->device = device;
  *out = slot->handle;
  return Status::ok;
}

Status close_device(Handle h) {
  Slot* s = find(h);
  if (s == nullptr) return Status::bad_handle;
  // A device that could not be closed stays open under its handle.
  Status st = s->device->methods->close(s->device);
  // Resetting the slot frees it and also clears gone for the next device.
  if (st == Status::ok) *s = Slot{};
  return st;
}

namespace {
OpenBound bound_of_trial;
}  // namespace

const OpenBound& open_bound() { return bound_of_trial; }

ScopedOpenBound::ScopedOpenBound(std::uint32_t ms) : before_(bound_of_trial) {
  if (ms != 0) bound_of_trial = OpenBound{clock::real_now() + clock::millis(ms), ms};
}

ScopedOpenBound::~ScopedOpenBound() { bound_of_trial = before_; }

bool is_open(Handle h) { return find(h) != nullptr; }

bool went_away(Handle h) {
  const Slot* s = find(h);
  return s != nullptr && s->gone;
}

std::size_t open_device_count() {
  std::size_t n = 0;
  for (const Slot& s : slots) n += s.handle != kNoHandle ? 1 : 0;
  return n;
}

// Forms the whole body of a forwarding function: it declares s, which the call argument then uses,
// and returns on both paths. A bad handle never reaches a backend.
#define KRX_WITH_DEVICE(h, call)             \
  Slot* s = find(h);                         \
  if (s == nullptr) return Status::bad_handle; \
  return noted(s, s->device->methods->call)

Status set_line(Handle h, const LineSettings& ls) { KRX_WITH_DEVICE(h, set_line(s->device, ls)); }
Status get_line(Handle h, LineSettings* ls) { KRX_WITH_DEVICE(h, get_line(s->device, ls)); }
Status set_timeouts(Handle h, const Timeouts& t) {
  KRX_WITH_DEVICE(h, set_timeouts(s->device, t));
}
Status set_modem_line(Handle h, ModemLine line, bool on) {
  KRX_WITH_DEVICE(h, set_modem_line(s->device, line, on));
}
Status clear_errors(Handle h) { KRX_WITH_DEVICE(h, clear_errors(s->device)); }
Status purge(Handle h, unsigned flags) { KRX_WITH_DEVICE(h, purge(s->device, flags)); }

Status read(Handle h, std::span<std::uint8_t> buf, std::size_t* got) {
  *got = 0;
  Slot* s = find(h);
  if (s == nullptr) return Status::bad_handle;
  return transfer_noted(s, "read", noted(s, s->device->methods->read(s->device, buf.data(), buf.size(), got)));
}

Status write(Handle h, std::span<const std::uint8_t> buf, std::size_t* put) {
  *put = 0;
  Slot* s = find(h);
  if (s == nullptr) return Status::bad_handle;
  return transfer_noted(s, "write", noted(s, s->device->methods->write(s->device, buf.data(), buf.size(), put)));
}

bool paced(Handle h) {
  const Slot* s = find(h);
  return s != nullptr && s->device->paced;
}

const char* line_failure(Handle h) {
  const Slot* s = find(h);
  return s == nullptr ? "" : s->failure;
}

void set_failure(Device* d, const char* text) {
  std::snprintf(d->failure, sizeof d->failure, "%s", text);
}

#undef KRX_WITH_DEVICE

}  // namespace krx::serial
