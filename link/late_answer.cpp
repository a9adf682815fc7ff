#include "link/late_answer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "link/ee_opcodes.h"
#include "link/frame.h"
#include "link/port_table.h"
#include "link/services.h"
#include "link/trace.h"
#include "link/transfer.h"
#include "link/waits.h"
#include "platform/serial/device_table.h"
#include "platform/stop/stop_request.h"

namespace krx::link {
namespace {

constexpr std::size_t kMaxAttempts = 16;  // the oldest is forgotten beyond these

struct Attempt {
  std::uint64_t number = 0;  // requests written on the port before it, plus one
  std::uint8_t service = 0;
  std::uint8_t length = 0;
  std::array<std::uint8_t, kMaxSentData> bytes{};
  clock::Nanos since = 0;         // its send, or its last pending answer
  std::uint32_t timeout_ms = 0;   // the port's timeout when it was sent

  std::uint8_t opcode() const { return bytes[0]; }
  bool same_request(const Attempt& o) const {
    return service == o.service && length == o.length &&
           std::equal(bytes.begin(), bytes.begin() + length, o.bytes.begin());
  }
};

// A Frame as it was read.
struct SeenFrame {
  std::uint8_t service = 0;
  std::uint8_t length = 0;
  std::array<std::uint8_t, kMaxReceivedData> data{};
  clock::Nanos end = 0;  // its last byte was in

  bool same(std::uint8_t s, std::span<const std::uint8_t> d) const {
    return service == s && length == d.size() && std::equal(d.begin(), d.end(), data.begin());
  }
};

// What a port has sent and seen, for the handle it was noted for: a port closed and
// opened again (a new handle) starts afresh.
struct PortRecord {
  PortHandle handle = 0;
  SeenFrame frame{};                // the last Frame read
  bool copy = false;                // it is a copy of the one before it
  std::array<Attempt, kMaxAttempts> attempts{};  // outstanding, oldest first
  std::size_t count = 0;
  Attempt last{};                   // the last request written, answered or not
  std::uint32_t seen_late_ms = 0;   // the largest lateness of an answer so far
  clock::Nanos earliest_answer = 0; // no answer to `last` can be complete before
  bool paced = false;               // the device goes at its line's speed
};

std::array<PortRecord, kPortCount> records{};

PortRecord* record_of(PortHandle h) {
  const int i = FindDeviceIndex(h);
  if (i == kNotFound) return nullptr;
  if (records[i].handle != h) {
    records[i] = PortRecord{h};
    records[i].paced = serial::paced(device_of(h));
  }
  return &records[i];
}

std::uint32_t window_ms(const PortRecord& r, std::uint32_t timeout_ms) {
  const std::uint64_t by_timeout = std::uint64_t{kLateFactor} * timeout_ms;
  const std::uint64_t by_lateness = std::uint64_t{r.seen_late_ms} * 3 / 2;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(kMaxLateMs, std::max(by_timeout, by_lateness)));
}

clock::Nanos window_end(const PortRecord& r, const Attempt& a) {
  return a.since + clock::millis(window_ms(r, a.timeout_ms));
}

// A Frame of `service` starting with `first` may be the answer to `a`: its echo, or on
// the EE service a status byte, which names no opcode.
bool may_answer(const Attempt& a, std::uint8_t service, std::uint8_t first) {
  if (a.service != service) return false;
  return first == a.opcode() || (service == service::kEe && !op::ee::is_opcode(first));
}

// The answer to `a` could be taken for the answer to a request of `service`, `opcode`.
bool confusable(const Attempt& a, std::uint8_t service, std::uint8_t opcode) {
  return a.service == service && (service == service::kEe || a.opcode() == opcode);
}

void remove_at(PortRecord& r, std::size_t i) {
  std::move(r.attempts.begin() + static_cast<std::ptrdiff_t>(i) + 1,
            r.attempts.begin() + static_cast<std::ptrdiff_t>(r.count),
            r.attempts.begin() + static_cast<std::ptrdiff_t>(i));
  --r.count;
}

// Attempts past the longest window any answer is waited for are forgotten.
void forget_old(PortRecord& r, clock::Nanos now) {
  for (std::size_t i = 0; i < r.count;) {
    if (now - r.attempts[i].since > clock::millis(kMaxLateMs))
      remove_at(r, i);
    else
      ++i;
  }
}

// How a Frame came to be read, for the attempt it answers.
enum class Arrival : std::uint8_t {
  waited_for,  // read by the exchange that waits for the attempt's answer
  given_up,    // read while waiting after the attempt's exchange gave up on it
  found,       // found in the input when looked at: it came at some time before
};

// The oldest outstanding attempt the Frame may answer is answered. The attempt being
// waited for is spared when the Frame was not taken as its answer. An attempt whose
// exchange had given up on it came late: its lateness is noted, where its arrival is
// known.
void resolve(PortRecord& r, std::uint8_t service, std::uint8_t first, bool spare_last,
             Arrival arrival) {
  for (std::size_t i = 0; i < r.count; ++i) {
    const Attempt& a = r.attempts[i];
    const bool is_last = a.number == r.last.number;
    if (!may_answer(a, service, first) || (spare_last && is_last)) continue;
    const bool came_late =
        arrival == Arrival::given_up || (arrival == Arrival::waited_for && !is_last);
    if (came_late) {
      const clock::Nanos late = clock::now() - a.since;
      const auto ms = static_cast<std::uint32_t>(std::min<clock::Nanos>(
          late / clock::kNanosPerMilli, kMaxLateMs));
      r.seen_late_ms = std::max(r.seen_late_ms, ms);
    }
    remove_at(r, i);
    return;
  }
}

// The request repeats the last one written, and every outstanding attempt of its kind
// carries the same bytes: whichever of their answers comes is its answer.
bool is_repeat(const PortRecord& r, const Attempt& next) {
  if (r.last.number == 0 || !r.last.same_request(next)) return false;
  for (std::size_t i = 0; i < r.count; ++i) {
    const Attempt& a = r.attempts[i];
    if (confusable(a, next.service, next.opcode()) && !a.same_request(next)) return false;
  }
  return true;
}

// The end of the last window of an attempt whose answer could be taken for the next
// request's; 0 when there is none.
clock::Nanos settle_deadline(const PortRecord& r, std::uint8_t service, std::uint8_t opcode) {
  clock::Nanos end = 0;
  for (std::size_t i = 0; i < r.count; ++i)
    if (confusable(r.attempts[i], service, opcode))
      end = std::max(end, window_end(r, r.attempts[i]));
  return end;
}

// The shortest a character can take on the port's line (start bit, data bits, one
// stop bit, no parity) and the longest (a parity bit and two stop bits more).
clock::Nanos character_time(int i, int extra_bits) {
  const Dcb& d = dcbDevice[i];
  if (d.BaudRate == 0) return 0;
  return static_cast<clock::Nanos>(2 + d.ByteSize + extra_bits) * 1'000'000'000 / d.BaudRate;
}
clock::Nanos shortest_character(int i) { return character_time(i, 0); }
clock::Nanos longest_character(int i) { return character_time(i, 2); }

// A Frame read: a copy when it is the same as the Frame before it and came right behind
// it (its header within the time of a header and a character more), on a line paced by
// its speed, where nothing else comes that close.
void record_frame(PortRecord& r, int i, std::uint8_t service, std::span<const std::uint8_t> data,
                  clock::Nanos header_at) {
  const clock::Nanos right_behind = (kHeaderSize + 1) * longest_character(i);
  r.copy = r.paced && r.frame.end != 0 && r.frame.same(service, data) &&
           header_at - r.frame.end <= right_behind;
  r.frame.service = service;
  r.frame.length = static_cast<std::uint8_t>(std::min(data.size(), kMaxReceivedData));
  std::copy_n(data.begin(), r.frame.length, r.frame.data.begin());
  r.frame.end = clock::now();
}

// Frames in a stream of bytes, found as WComRead finds them: a header whose check byte
// is wrong, or whose length lies outside 1..32, is slid over one byte at a time.
class FrameScanner {
 public:
  // Bytes to read for the Frame begun so far (at least 1).
  std::size_t wanted() const {
    return held_ < kHeaderSize ? kHeaderSize - held_ : kHeaderSize + buf_[1] - held_;
  }
  // Takes one byte, which arrived by now; true when it completed a Frame (service(),
  // data(), header_at()).
  bool push(std::uint8_t b) {
    buf_[held_++] = b;
    if (held_ == kHeaderSize && !header_valid()) {
      buf_[0] = buf_[1];
      buf_[1] = buf_[2];
      held_ = kHeaderSize - 1;
      return false;
    }
    if (held_ == kHeaderSize) header_at_ = clock::now();
    if (held_ < kHeaderSize || held_ < kHeaderSize + buf_[1]) return false;
    held_ = 0;
    return true;
  }
  std::uint8_t service() const { return buf_[0]; }
  std::span<const std::uint8_t> data() const { return std::span(buf_).subspan(kHeaderSize, buf_[1]); }
  clock::Nanos header_at() const { return header_at_; }

 private:
  bool header_valid() const {
    return buf_[2] == check_byte(buf_[0], buf_[1]) && buf_[1] >= 1 && buf_[1] <= kMaxReceivedData;
  }
  std::array<std::uint8_t, kHeaderSize + kMaxReceivedData> buf_{};
  std::size_t held_ = 0;
  clock::Nanos header_at_ = 0;
};

// Whole milliseconds until `t`, rounded down: a read timeout that ends no later.
std::uint32_t whole_ms_until(clock::Nanos t) {
  const clock::Nanos left = t - clock::now();
  if (left <= 0) return 0;
  return static_cast<std::uint32_t>(std::min<clock::Nanos>(left / clock::kNanosPerMilli, UINT32_MAX));
}

// Reads what arrives on the port: what is in already, then, while `deadline` lies
// ahead and some attempt of the next request's kind is outstanding, more. Every Frame
// answers an attempt. The bytes are traced as received; the port's timeouts are set
// back at the end.
class Drain {
 public:
  Drain(PortHandle h, PortRecord& r) : h_(h), r_(r), index_(FindDeviceIndex(h)) {}
  ~Drain() {
    if (timeout_changed_) serial::set_timeouts(device_of(h_), device_timeouts(index_));
  }
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;

  enum class Read : std::uint8_t { all, timed_out, failed };

  // From now on the drain waits: Frames come as they are read.
  void start_waiting() { waited_ = true; }

  // One read, within `ms` (0: what is there), of the bytes the Frame begun needs.
  Read read_for(std::uint32_t ms) {
    if (!set_read_timeout(ms)) return Read::failed;
    std::array<std::uint8_t, kHeaderSize + kMaxReceivedData> bytes{};
    const std::size_t want = scanner_.wanted();
    const int got = read_some(h_, {bytes.data(), want});
    if (got < 0) return Read::failed;
    if (got > 0) TestAndWriteTraceData(h_, bytes.data(), got, kTraceReceived);
    for (int k = 0; k < got; ++k) {
      if (!scanner_.push(bytes[static_cast<std::size_t>(k)])) continue;
      record_frame(r_, index_, scanner_.service(), scanner_.data(), scanner_.header_at());
      if (!r_.copy)
        resolve(r_, scanner_.service(), scanner_.data()[0], false,
                waited_ ? Arrival::given_up : Arrival::found);
    }
    return static_cast<std::size_t>(got) == want ? Read::all : Read::timed_out;
  }

 private:
  bool set_read_timeout(std::uint32_t ms) {
    timeout_changed_ = true;
    return serial::set_timeouts(device_of(h_), {ms, device_timeouts(index_).write_ms}) ==
           serial::Status::ok;
  }

  PortHandle h_;
  PortRecord& r_;
  int index_;
  FrameScanner scanner_;
  bool timeout_changed_ = false;
  bool waited_ = false;
};

Attempt attempt_of(std::uint8_t service, std::span<const std::uint8_t> data) {
  Attempt a;
  a.service = service;
  a.length = static_cast<std::uint8_t>(std::min(data.size(), kMaxSentData));
  std::copy_n(data.begin(), a.length, a.bytes.begin());
  return a;
}

}  // namespace

bool settle_before_request(PortHandle h, std::uint8_t service, std::span<const std::uint8_t> data) {
  PortRecord* r = record_of(h);
  if (r == nullptr || r->count == 0 || data.empty()) return !stop::requested();
  forget_old(*r, clock::now());
  Drain drain(h, *r);
  // What has come already answers whatever it answers, without a wait.
  Drain::Read got = Drain::Read::all;
  while (r->count > 0 && got == Drain::Read::all) got = drain.read_for(0);
  if (got == Drain::Read::failed || is_repeat(*r, attempt_of(service, data)))
    return !stop::requested();
  drain.start_waiting();
  for (clock::Nanos end = settle_deadline(*r, service, data[0]); end > clock::now();
       end = settle_deadline(*r, service, data[0])) {
    // Reads end on whole milliseconds; the rest of one is slept, then read at once.
    const std::uint32_t ms = whole_ms_until(end);
    if (ms == 0 && !clock::sleep_until(end)) return false;
    if (drain.read_for(ms) == Drain::Read::failed) return !stop::requested();
  }
  return !stop::requested();
}

void note_request(PortHandle h, std::uint8_t service, std::span<const std::uint8_t> data,
                  clock::Nanos sent) {
  PortRecord* r = record_of(h);
  if (r == nullptr || data.empty()) return;
  const int i = FindDeviceIndex(h);
  Attempt a = attempt_of(service, data);
  a.number = r->last.number + 1;
  a.since = sent;
  // A wait for an answer lasts one receive step at least, also with a timeout of 0.
  a.timeout_ms = std::max(ctoDevice[i].ReadTotalTimeoutConstant, waits::kReceiveStep);
  // An attempt of this kind whose window is over could only take this one's answer now.
  for (std::size_t k = 0; k < r->count;) {
    const Attempt& old = r->attempts[k];
    if (confusable(old, service, a.opcode()) && window_end(*r, old) <= sent)
      remove_at(*r, k);
    else
      ++k;
  }
  if (r->count == kMaxAttempts) remove_at(*r, 0);
  r->attempts[r->count++] = a;
  r->last = a;
  // On a line that is not paced by its speed an answer may come at once.
  const auto on_line = static_cast<clock::Nanos>(kHeaderSize + a.length + kHeaderSize);
  r->earliest_answer = r->paced ? sent + on_line * shortest_character(i) : sent;
}

void note_frame_read(PortHandle h, std::uint8_t service, std::span<const std::uint8_t> data,
                     clock::Nanos header_at) {
  PortRecord* r = record_of(h);
  if (r == nullptr || data.empty()) return;
  record_frame(*r, FindDeviceIndex(h), service, data, header_at);
}

void note_frame(PortHandle h, std::uint8_t service, std::uint8_t first, Taken how) {
  PortRecord* r = record_of(h);
  if (r == nullptr || r->copy) return;
  resolve(*r, service, first, how == Taken::dropped, Arrival::waited_for);
}

void note_alive(PortHandle h) {
  PortRecord* r = record_of(h);
  if (r == nullptr) return;
  for (std::size_t i = 0; i < r->count; ++i)
    if (r->attempts[i].number == r->last.number) r->attempts[i].since = clock::now();
}

bool may_be_answer(PortHandle h, std::uint8_t service, std::uint8_t first, clock::Nanos header_at) {
  PortRecord* r = record_of(h);
  if (r == nullptr) return true;
  if (r->copy) return false;
  if (header_at >= r->earliest_answer) return true;
  // Too early for the last request: only an earlier attempt of the same bytes (the
  // first try of a repeat) may have sent it.
  for (std::size_t i = 0; i < r->count; ++i) {
    const Attempt& a = r->attempts[i];
    if (a.number != r->last.number && a.same_request(r->last) && may_answer(a, service, first))
      return true;
  }
  return false;
}

std::uint32_t late_window_ms(PortHandle h) {
  PortRecord* r = record_of(h);
  if (r == nullptr) return 0;
  return window_ms(*r, std::max(ctoDevice[FindDeviceIndex(h)].ReadTotalTimeoutConstant,
                                waits::kReceiveStep));
}

int outstanding_attempts(PortHandle h) {
  PortRecord* r = record_of(h);
  if (r == nullptr) return 0;
  forget_old(*r, clock::now());
  return static_cast<int>(r->count);
}

}  // namespace krx::link
