// The sim: device: a serial device whose other end is a virtual phone on the bench.
//
// Name: sim:[NAME][,key=value...]   (phone_options.h lists the keys)
//   sim:                      the phone named "default"
//   sim:second                the phone named "second"
//   sim:,power=off            the default phone, switched off when it is put on the bench
// Options apply only when the named phone is first put on the bench; later opens
// take the phone as it is. A name with an unknown key or a bad value is not found,
// and the open's reason names the option.
// A phone takes one open device at a time; a second open of it is busy.
//
// Reads wait on the process clock: in virtual time a read advances the clock to the
// arrival of the last byte asked for, or to the end of its timeout; a stop ends the
// wait at once (at the moment clock::stop_at names).
#include <algorithm>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "phonesim/sim_device.h"

#include "phonesim/bench.h"
#include "phonesim/phone_options.h"
#include "phonesim/port_faults.h"

namespace krx::phonesim {
namespace {

using serial::Device;
using serial::DeviceMethods;
using serial::LineSettings;
using serial::ModemLine;
using serial::Parity;
using serial::Status;
using serial::StopBits;
using serial::Timeouts;

constexpr std::string_view kPrefix = "sim:";
constexpr const char* kDefaultPhone = "default";

struct SimDevice {
  Device base;  // first member: the device table holds a pointer to it
  std::shared_ptr<Phone> phone;
  std::string phone_name;
  LineSettings line{};
  Timeouts timeouts{};
  std::deque<std::uint8_t> received;  // arrived, not yet read
};

SimDevice* as_sim(Device* d) { return reinterpret_cast<SimDevice*>(d); }

PortFaults& faults(Device* d) { return port_faults(as_sim(d)->phone_name); }

// Moves what has reached the PC by `t` into the receive buffer, read with the
// device's current settings.
void collect(SimDevice& s, Nanos t) {
  for (const TimedByte& b : s.phone->take_output(t, s.line))
    s.received.push_back(b.value);
}

bool valid_line(const LineSettings& ls) {
  return ls.baud > 0 && ls.data_bits >= 5 && ls.data_bits <= 8 &&
         ls.parity <= Parity::space && ls.stop_bits <= StopBits::two;
}

// Phones a sim: device holds open. A phone takes one port at a time, as a tty opened
// exclusively does: a second open of it is busy until the first closes.
std::set<const Phone*>& held_phones() {
  static std::set<const Phone*> held;
  return held;
}

Status sim_close(Device* d) {
  if (faults(d).fail_close) return Status::failed;
  held_phones().erase(as_sim(d)->phone.get());
  delete as_sim(d);
  return Status::ok;
}

Status sim_set_line(Device* d, const LineSettings& ls) {
  if (!valid_line(ls) || faults(d).fail_set_line) return Status::failed;
  if (faults(d).set_line_calls.fails()) return Status::failed;
  as_sim(d)->line = ls;
  return Status::ok;
}

Status sim_get_line(Device* d, LineSettings* ls) {
  if (faults(d).fail_get_line) return Status::failed;
  *ls = as_sim(d)->line;
  return Status::ok;
}

Status sim_set_timeouts(Device* d, const Timeouts& t) {
  if (faults(d).fail_set_timeouts || faults(d).set_timeouts_calls.fails()) return Status::failed;
  as_sim(d)->timeouts = t;
  return Status::ok;
}

Status sim_set_modem_line(Device* d, ModemLine line, bool on) {
  const PortFaults& f = faults(d);
  if (f.no_modem_lines) return Status::not_supported;
  if (line == ModemLine::dtr ? f.fail_dtr : f.fail_rts) return Status::failed;
  Phone& phone = *as_sim(d)->phone;
  if (line == ModemLine::dtr)
    phone.set_dtr(on, clock::now());
  else
    phone.set_rts(on, clock::now());
  return Status::ok;
}

// The model keeps no error state of the line, and clearing never drops received bytes.
Status sim_clear_errors(Device*) { return Status::ok; }

// Receive purge drops what has arrived by now; bytes still on the wire come later.
// Written bytes are on the phone's side at once, so a transmit purge has nothing to drop.
Status sim_purge(Device* d, unsigned flags) {
  SimDevice& s = *as_sim(d);
  if (flags & serial::purge_rx) {
    collect(s, clock::now());
    s.received.clear();
  }
  return Status::ok;
}

// Waits on the process clock until `want` bytes are in or the read timeout ends;
// false when a stop ended the wait (what came by then is collected).
bool wait_for_bytes(SimDevice& s, std::size_t want) {
  const Nanos deadline = clock::now() + clock::millis(s.timeouts.read_ms);
  collect(s, clock::now());
  while (s.received.size() < want) {
    const Nanos next = s.phone->next_output_time();
    const bool slept = clock::sleep_until(next < 0 || next > deadline ? deadline : next);
    collect(s, clock::now());
    if (!slept) return false;
    if (next < 0 || next > deadline) return true;
  }
  return true;
}

constexpr const char* kUnplugged = "the virtual phone's cable is pulled";

Status sim_read(Device* d, std::uint8_t* buf, std::size_t want, std::size_t* got) {
  SimDevice& s = *as_sim(d);
  *got = 0;
  s.phone->pull_cable_if_due(clock::now());
  if (s.phone->unplugged()) {
    serial::set_failure(d, kUnplugged);
    return Status::gone;
  }
  const bool waited = wait_for_bytes(s, want);
  const std::size_t n = std::min(want, s.received.size());
  std::copy_n(s.received.begin(), n, buf);
  s.received.erase(s.received.begin(), s.received.begin() + static_cast<std::ptrdiff_t>(n));
  *got = n;
  return waited || n == want ? Status::ok : Status::interrupted;
}

// A write gives up at its timeout: the bytes the transmitter took by then are on the
// line, the rest are not sent. A stop ends the wait for the FIFO, and the write
// stands: its bytes are on the line.
Status sim_write(Device* d, const std::uint8_t* buf, std::size_t len, std::size_t* put) {
  SimDevice& s = *as_sim(d);
  *put = 0;
  if (s.phone->unplugged()) {
    serial::set_failure(d, kUnplugged);
    return Status::gone;
  }
  if (faults(d).write_calls.fails()) {
    serial::set_failure(d, "the write fails (a fault of the test)");
    return Status::failed;
  }
  const Nanos now = clock::now();
  const Nanos deadline = now + clock::millis(s.timeouts.write_ms);
  const std::size_t n = s.phone->fed_by(now, deadline, len, s.line);
  const Nanos returns = s.phone->feed(buf, n, now, s.line);
  *put = n;
  if (n < len) {
    clock::sleep_until(deadline);
    return Status::timeout;
  }
  clock::sleep_until(returns);
  return Status::ok;
}

constexpr DeviceMethods kSimMethods{
    "sim",           sim_close,        sim_set_line, sim_get_line, sim_set_timeouts,
    sim_set_modem_line, sim_clear_errors, sim_purge,    sim_read,     sim_write,
};

Status sim_open(const char* name, Device** out, std::string* why) {
  *out = nullptr;
  std::string_view rest = std::string_view(name).substr(kPrefix.size());
  const auto comma = rest.find(',');
  std::string phone_name(rest.substr(0, comma));
  if (phone_name.empty()) phone_name = kDefaultPhone;
  const auto options = parse_phone_options(
      comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1), why);
  if (!options) return Status::not_found;
  if (port_faults(phone_name).fail_open) return Status::failed;

  bool created = false;
  auto phone = bench_phone(phone_name, &created);
  if (held_phones().contains(phone.get())) return Status::busy;
  if (created) {
    phone->set_record_limit(options->record_limit.value_or(kSimRecordLimit));
    apply_phone_options(*phone, *options);
  }
  held_phones().insert(phone.get());
  auto* device = new SimDevice{};
  device->base.methods = &kSimMethods;
  device->base.paced = true;  // the model puts every byte on the line at its speed
  device->phone = std::move(phone);
  device->phone_name = phone_name;
  *out = &device->base;
  return Status::ok;
}

}  // namespace

const serial::Backend kSimBackend{"sim:", sim_open};

}  // namespace krx::phonesim
