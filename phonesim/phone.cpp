#include "phonesim/phone.h"

#include <algorithm>
#include <deque>
#include <optional>

#include "phonesim/frame_codec.h"
#include "phonesim/loader.h"
#include "phonesim/phone_state.h"
#include "phonesim/phone_types.h"
#include "phonesim/services.h"
#include "phonesim/wire.h"

namespace krx::phonesim {
namespace {

// A byte on its way to the PC, with the settings the phone sent it with.
struct OutByte {
  Nanos at;
  std::uint8_t value;
  LineSettings sent;
};

// Drops the oldest entries of a record past twice `limit`, an even number of them so
// that records kept in pairs stay in pairs.
template <typename T>
void keep_recent(std::vector<T>& record, std::size_t limit) {
  if (limit == 0 || record.size() <= 2 * limit) return;
  const std::size_t drop = (record.size() - limit) & ~std::size_t{1};
  record.erase(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(drop));
}

}  // namespace

struct Phone::Impl {
  Impl() { become_phone_of_type(state, kDefaultIdentification); }

  PhoneState state;
  WireLine to_phone;
  WireLine to_pc;
  std::deque<OutByte> on_the_way;
  FrameParser parser;
  std::vector<TimedByte> received_bytes;
  std::vector<SimFrame> received_frames;
  std::vector<SimFrame> sent_frames;
  std::vector<TimedByte> sent_bytes;
  std::size_t record_limit = 0;
  // The next phone (set_next_phone): its state, how long the bench stays empty, and
  // since when it is.
  std::optional<PhoneState> next_phone;
  Nanos next_phone_pause = 0;
  std::optional<Nanos> switched_off_at;
  int next_phones = 0;
  std::optional<std::uint8_t> serial_selector;

  void put_serial_number();
  void bound_record();
  void put_next_phone_if_due(Nanos t);
  void receive(std::uint8_t b, Nanos at);
  void on_request(const Request& r);
  void answer(const Request& r);
  void send_script(const ScriptedReply& reply, Nanos request_end);
  Nanos send_held(Nanos start);
  void release_held_if_due(Nanos t);
  Nanos send_bytes(std::span<const std::uint8_t> bytes, Nanos start);
  Nanos send_bytes(std::span<const std::uint8_t> bytes, Nanos start, const LineSettings& line);
  Nanos write_returns_at(Nanos send_time, const LineSettings& pc) const;
  Nanos send_frame(std::uint8_t service, std::span<const std::uint8_t> data, Nanos start);
};

// Every list the phone and its areas record into, a record of a new area among them.
void Phone::Impl::bound_record() {
  const std::size_t n = record_limit;
  keep_recent(received_bytes, n);
  keep_recent(received_frames, n);
  keep_recent(sent_frames, n);
  keep_recent(sent_bytes, n);
  keep_recent(state.boot.blocks, n);
  keep_recent(state.boot.starts, n);
  keep_recent(state.boot.pc_lines, n);
  keep_recent(state.display.refreshes, n);
  keep_recent(state.dsp.alloc_sizes, n);
  keep_recent(state.dsp.freed, n);
  keep_recent(state.dsp.boot_addresses, n);
  keep_recent(state.dsp.commands, n);
  keep_recent(state.dsp.qmr_requests, n);
  keep_recent(state.dsp.redirects, n);
}

// A fresh phone takes the place of one switched off, once the pause is over. The
// records go with the old phone, so a phone served for long does not grow.
void Phone::Impl::put_next_phone_if_due(Nanos t) {
  if (!next_phone || !switched_off_at || t < *switched_off_at + next_phone_pause) return;
  const ModemArea modem = state.modem;  // the PC's lines, not the phone's
  state = *next_phone;
  state.modem = modem;
  parser.clear();
  received_bytes.clear();
  received_frames.clear();
  sent_frames.clear();
  sent_bytes.clear();
  switched_off_at.reset();
  ++next_phones;
  put_serial_number();
}

void Phone::Impl::put_serial_number() {
  if (!serial_selector) return;
  const auto n = static_cast<std::uint32_t>(next_phones + 1);
  state.ident.data[*serial_selector] = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                        static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

// The firmware reads Frames, the bootstrap loader single bytes (loader.h); a
// switched-off phone reads nothing.
void Phone::Impl::receive(std::uint8_t b, Nanos at) {
  if (state.power.power == Power::loader) {
    parser.clear();
    for (const ByteRun& run : loader_receive(state, b, at)) send_bytes(run.bytes, run.start, run.line);
    return;
  }
  if (state.power.power != Power::firmware) return;
  if (!parser.push(b)) return;
  on_request(Request{parser.service(), parser.data(), at});
  if (state.power.power == Power::off) switched_off_at = at;
}

void Phone::Impl::on_request(const Request& r) {
  received_frames.push_back({r.service, {r.data.begin(), r.data.end()}, r.at});
  if (state.faults.silent) return;
  if (!state.faults.scripts.empty()) {
    const ScriptedReply reply = std::move(state.faults.scripts.front());
    state.faults.scripts.pop_front();
    send_script(reply, r.at);
    return;
  }
  answer(r);
}

void Phone::Impl::answer(const Request& r) {
  const std::optional<Nanos> late = state.unanswered.take(r.service, r.opcode());
  if (late == kNoAnswer) return;  // unanswered_area.h
  const ServiceEntry* entry = find_service(state, r);
  if (entry == nullptr) return;
  Answer a;
  entry->handler(state, r, a);
  if (a.frames.empty()) return;
  AnswerFaults& faults = state.answer_faults;
  Nanos start = r.at + state.port.answer_delay + late.value_or(0) + faults.next_lateness();
  release_held_if_due(start);
  if (faults.held.empty() && faults.draw.chance(faults.reorder)) {
    for (const Answer::Frame& f : a.frames) faults.held.emplace_back(f.service, f.data);
    faults.held_until = start + faults.up_to(faults.reorder_hold);
    return;
  }
  for (const Answer::Frame& f : a.frames) {
    start = send_frame(f.service, f.data, start + f.delay);
    if (faults.draw.chance(faults.duplicate)) start = send_frame(f.service, f.data, start);
  }
  // An answer held back that is not due yet goes out right behind this one.
  send_held(start);
}

// The held answer's Frames from `start` on; the end of the last.
Nanos Phone::Impl::send_held(Nanos start) {
  AnswerFaults& faults = state.answer_faults;
  for (const auto& [service, data] : faults.held) start = send_frame(service, data, start);
  faults.held.clear();
  return start;
}

// A held answer whose time has come by `t` goes out at its time.
void Phone::Impl::release_held_if_due(Nanos t) {
  const AnswerFaults& faults = state.answer_faults;
  if (!faults.held.empty() && faults.held_until <= t) send_held(faults.held_until);
}

void Phone::Impl::send_script(const ScriptedReply& reply, Nanos request_end) {
  Nanos start = request_end + reply.delay;
  for (const auto& chunk : reply.chunks) start = send_bytes(chunk, start) + reply.gap;
}

// Returns the arrival time of the last byte (or `start` when there is none).
Nanos Phone::Impl::send_bytes(std::span<const std::uint8_t> bytes, Nanos start) {
  return send_bytes(bytes, start, line_of(state));
}

Nanos Phone::Impl::send_bytes(std::span<const std::uint8_t> bytes, Nanos start,
                              const LineSettings& line) {
  Nanos end = start;
  for (std::uint8_t b : bytes) {
    const ByteFate fate = line_to_pc(state.line, b);
    if (fate.stall > 0) start = std::max(start, to_pc.free_at()) + fate.stall;
    for (std::uint8_t v : fate.bytes()) {
      end = to_pc.send(start, line);
      on_the_way.push_back({end, v, line});
      sent_bytes.push_back({end, v});
    }
  }
  return end;
}

Nanos Phone::Impl::send_frame(std::uint8_t service, std::span<const std::uint8_t> data,
                              Nanos start) {
  const Nanos end = send_bytes(encode_frame(service, data), start);
  sent_frames.push_back({service, {data.begin(), data.end()}, end});
  return end;
}

Phone::Phone() : impl_(std::make_unique<Impl>()) {}
Phone::~Phone() = default;

Nanos Phone::feed(const std::uint8_t* bytes, std::size_t n, Nanos send_time,
                  const LineSettings& pc) {
  impl_->put_next_phone_if_due(send_time);
  pull_cable_if_due(send_time);
  impl_->release_held_if_due(send_time);
  if (impl_->state.faults.unplugged) return send_time;
  note_pc_line(impl_->state.boot, pc);
  for (std::size_t i = 0; i < n; ++i) {
    const LineSettings listen = line_of(impl_->state);  // a byte may start the firmware
    const Nanos at = impl_->to_phone.send(send_time, pc);
    std::uint8_t b = bytes[i];
    if (!line_to_phone(impl_->state.line, impl_->state.faults.unplugged, b)) continue;
    const bool line_error = !(pc == listen);
    impl_->received_bytes.push_back({at, garble(b, pc, listen), line_error});
    if (!line_error) impl_->receive(b, at);
  }
  impl_->bound_record();
  return impl_->write_returns_at(send_time, pc);
}

// With a transmit FIFO of F characters a write returns once at most F are still waiting.
Nanos Phone::Impl::write_returns_at(Nanos send_time, const LineSettings& pc) const {
  const auto& fifo = state.boot.pc_tx_fifo;
  if (!fifo) return send_time;
  const Nanos queued_end = to_phone.free_at() - static_cast<Nanos>(*fifo) * byte_time(pc);
  return std::max(send_time, queued_end);
}

std::size_t Phone::fed_by(Nanos send_time, Nanos deadline, std::size_t n,
                          const LineSettings& pc) const {
  const auto& fifo = impl_->state.boot.pc_tx_fifo;
  const Nanos c = byte_time(pc);
  if (!fifo || c <= 0 || impl_->state.faults.unplugged) return n;
  // A write of k bytes returns at start + (k - fifo) character times.
  const Nanos start = std::max(impl_->to_phone.free_at(), send_time);
  const Nanos room = deadline - start + static_cast<Nanos>(*fifo) * c;
  if (room < 0) return 0;
  return std::min<std::size_t>(n, static_cast<std::size_t>(room / c));
}

void Phone::set_dtr(bool on, Nanos t) {
  impl_->put_next_phone_if_due(t);
  loader_on_dtr(impl_->state, on);
  impl_->state.modem.dtr = on;
  impl_->state.modem.dtr_changed = t;
}

void Phone::set_rts(bool on, Nanos t) {
  impl_->put_next_phone_if_due(t);
  impl_->state.modem.rts = on;
  impl_->state.modem.rts_changed = t;
}

std::vector<TimedByte> Phone::take_output(Nanos until, const LineSettings& pc) {
  impl_->put_next_phone_if_due(until);
  impl_->release_held_if_due(until);
  std::vector<TimedByte> out;
  auto& queue = impl_->on_the_way;
  const Nanos pulled = impl_->state.line.unplug_at;
  while (!queue.empty() && queue.front().at <= until) {
    const OutByte& b = queue.front();
    const bool line_error = !(b.sent == pc);
    // A pulled cable loses what the phone sends, and what was on the wire then.
    if (!impl_->state.faults.unplugged && (pulled < 0 || b.at <= pulled))
      out.push_back({b.at, garble(b.value, b.sent, pc), line_error});
    queue.pop_front();
  }
  pull_cable_if_due(until);
  return out;
}

// A held answer counts from its time on: take_output() then puts it on the line.
Nanos Phone::next_output_time() const {
  const Nanos queued = impl_->on_the_way.empty() ? -1 : impl_->on_the_way.front().at;
  const AnswerFaults& faults = impl_->state.answer_faults;
  if (faults.held.empty()) return queued;
  return queued < 0 ? faults.held_until : std::min(queued, faults.held_until);
}
Nanos Phone::input_free_at() const { return impl_->to_phone.free_at(); }
Nanos Phone::output_free_at() const { return impl_->to_pc.free_at(); }

// A bound on the record is the driver's, not the phone's: it outlives the reset.
void Phone::reset() {
  const std::size_t limit = impl_->record_limit;
  impl_ = std::make_unique<Impl>();
  impl_->record_limit = limit;
}
void Phone::set_power(Power p) {
  impl_->state.power.power = p;
  impl_->parser.clear();
}
void Phone::set_mode_word(std::uint16_t w) { impl_->state.power.mode_word = w; }
void Phone::set_listen(const LineSettings& s) { impl_->state.port.listen = s; }
const LineSettings& Phone::listen() const { return impl_->state.port.listen; }
void Phone::set_answer_delay(Nanos d) { impl_->state.port.answer_delay = d; }
void Phone::set_silent(bool on) { impl_->state.faults.silent = on; }
void Phone::script(ScriptedReply r) { impl_->state.faults.scripts.push_back(std::move(r)); }
void Phone::inject(std::vector<std::uint8_t> bytes, Nanos t) { impl_->send_bytes(bytes, t); }
void Phone::set_unplugged(bool on) { impl_->state.faults.unplugged = on; }
void Phone::pull_cable_if_due(Nanos now) {
  const Nanos pulled = impl_->state.line.unplug_at;
  if (pulled >= 0 && now >= pulled) impl_->state.faults.unplugged = true;
}
void Phone::set_record_limit(std::size_t entries) { impl_->record_limit = entries; }
void Phone::set_next_phone(Nanos pause) {
  impl_->next_phone = impl_->state;
  impl_->next_phone_pause = pause;
}
int Phone::next_phones() const { return impl_->next_phones; }
void Phone::set_serial_selector(std::uint8_t selector) {
  impl_->serial_selector = selector;
  impl_->put_serial_number();
}

Power Phone::power() const { return impl_->state.power.power; }
std::uint16_t Phone::mode_word() const { return impl_->state.power.mode_word; }
bool Phone::dtr() const { return impl_->state.modem.dtr; }
bool Phone::rts() const { return impl_->state.modem.rts; }
bool Phone::unplugged() const { return impl_->state.faults.unplugged; }
const std::vector<TimedByte>& Phone::received_bytes() const { return impl_->received_bytes; }
const std::vector<SimFrame>& Phone::received_frames() const { return impl_->received_frames; }
const std::vector<SimFrame>& Phone::sent_frames() const { return impl_->sent_frames; }
const std::vector<TimedByte>& Phone::sent_bytes() const { return impl_->sent_bytes; }
PhoneState& Phone::state() { return impl_->state; }
const PhoneState& Phone::state() const { return impl_->state; }

}  // namespace krx::phonesim
