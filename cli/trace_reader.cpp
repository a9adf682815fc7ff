#include "trace_reader.h"

#include <cctype>
#include <charconv>
#include <cstdio>

#include "frame_names.h"
#include "krx/krx.h"
#include "numbers.h"

namespace krx::cli {
namespace {

constexpr std::size_t kMaxReceivedData = KRX_MAX_RX_DATA;
constexpr std::size_t kMaxSentData = KRX_MAX_TX_DATA;

// A scanner over one text line of a trace.
class LineScanner {
 public:
  explicit LineScanner(std::string_view s) : s_(s) {}
  bool done() const { return at_ == s_.size(); }
  bool take(std::string_view word) {
    if (s_.substr(at_).starts_with(word)) return at_ += word.size(), true;
    return false;
  }
  bool hex_byte(std::uint8_t* v) {
    if (at_ + 2 > s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[at_])) ||
        !std::isxdigit(static_cast<unsigned char>(s_[at_ + 1])))
      return false;
    unsigned n = 0;
    std::from_chars(s_.data() + at_, s_.data() + at_ + 2, n, 16);
    *v = static_cast<std::uint8_t>(n);
    at_ += 2;
    return true;
  }
  bool number(long* v) {
    const char* first = s_.data() + at_;
    const auto [end, ec] = std::from_chars(first, s_.data() + s_.size(), *v);
    if (ec != std::errc{}) return false;
    at_ += static_cast<std::size_t>(end - first);
    return true;
  }
  // Whether the next transfer starts here: "1: T:" or "2: T:".
  bool at_entry() const {
    const std::string_view rest = s_.substr(at_);
    return rest.size() >= 5 && (rest[0] == '1' || rest[0] == '2') && rest.substr(1, 4) == ": T:";
  }

 private:
  std::string_view s_;
  std::size_t at_ = 0;
};

// "XX,XX,...,XX" up to the end of the line; none when the next transfer follows at once.
bool read_bytes(LineScanner& in, std::vector<std::uint8_t>* data) {
  if (in.done() || in.at_entry()) return true;
  for (;;) {
    std::uint8_t b = 0;
    if (!in.hex_byte(&b)) return false;
    data->push_back(b);
    if (in.done()) return true;
    if (!in.take(",")) return false;
  }
}

bool read_entry(LineScanner& in, TraceEntry* e) {
  if (!in.at_entry()) return false;
  e->direction = in.take("1") ? kToPhone : (in.take("2"), kFromPhone);
  if (!in.take(": T:") || !in.number(&e->time_ms) || !in.take(" ")) return false;
  if (in.take("S:")) {
    e->frame = true;
    if (!in.hex_byte(&e->service) || !in.take(" L:") || !in.hex_byte(&e->length) ||
        !in.take(" C:") || !in.hex_byte(&e->check) || !in.take(" D:"))
      return false;
  } else if (!in.take("D:")) {
    return false;
  }
  if (!read_bytes(in, &e->data)) return false;
  e->cut = e->frame && e->data.empty();
  return e->frame || !e->data.empty();
}

std::string hex2(unsigned v) { return hex_value(v, 2); }

std::string ee_text(int number) {
  std::string t = GiveEeErrorStringToErrorNum(number);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

void check_frame(const TraceEntry& e, EntryMeaning* m) {
  if (e.check != (e.service ^ e.length))
    m->problems.push_back("check byte " + hex2(e.check) + " where " + hex2(e.service ^ e.length) +
                          " belongs (service XOR length)");
  const std::size_t most = e.direction == kToPhone ? kMaxSentData : kMaxReceivedData;
  if (e.length == 0 || e.length > most)
    m->problems.push_back("length " + std::to_string(e.length) + ": a Frame carries 1 to " +
                          std::to_string(most) + " data bytes");
  if (e.cut)
    m->problems.push_back("its data did not arrive (the read failed after the header)");
  else if (e.data.size() != e.length)
    m->problems.push_back(std::to_string(e.data.size()) + " data bytes where the length says " +
                          std::to_string(e.length));
}

}  // namespace

Trace parse_trace(std::string_view text) {
  Trace t;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    LineScanner in(line);
    while (!in.done()) {
      TraceEntry e;
      e.line = number;
      if (!read_entry(in, &e)) {
        t.unreadable.push_back({number, std::string(line)});
        break;
      }
      t.entries.push_back(std::move(e));
    }
  }
  return t;
}

bool starts_like_trace(std::string_view text) {
  if (text.empty()) return true;
  const std::size_t end = text.find('\n');
  const Trace t = parse_trace(text.substr(0, end));
  return !t.entries.empty() && t.unreadable.empty();
}

EntryMeaning TraceReader::read(const TraceEntry& e) {
  EntryMeaning m;
  const bool sent = e.direction == kToPhone;
  if (!e.frame) {
    const char* name = e.data.size() == 1 ? loader_byte_name(e.direction, e.data[0]) : "";
    m.name = *name != '\0' ? name : sent ? "raw bytes to the phone" : "raw bytes from the phone";
    return m;
  }
  check_frame(e, &m);
  const std::uint8_t first = e.data.empty() ? 0 : e.data[0];
  const std::string service = hex2(e.service);
  if (e.service == kEeService) {
    if (!e.data.empty() && !ee_check_holds(e.data))
      m.problems.push_back("EE check byte " + hex2(e.data.back()) + " does not hold");
    if (sent) {
      ee_request_ = first;
      const auto op = ee_operation(first);
      m.name = op ? (*op->store == '\0' ? std::string() : std::string(op->store) + " ") + op->name + " request"
                  : "EE request of opcode " + hex2(first);
    } else {
      const auto op = ee_operation(ee_request_);
      const std::string what = op ? (*op->store == '\0' ? std::string() : std::string(op->store) + " ") + op->name
                                  : "EE request";
      if (e.data.empty()) m.name = what + " answer";
      else if (first == ee_request_) m.name = what + " answer";
      else if (first == kEePending) m.name = what + ": pending (the phone needs more time)";
      else {
        const int number = ee_error_of_status(first);
        m.name = what + " refused: " + ee_text(number) + " (status " + hex2(first) + ", EE error " +
                 std::to_string(number) + ")";
      }
    }
  } else if (const RequestName* r = request_name(e.service, first); r != nullptr) {
    m.name = std::string(r->name) + (sent ? " request" : " answer");
    if (sent) m.function = r->function;
  } else {
    m.name = std::string(sent ? "request" : "Frame") + " of service " + service + ", opcode " + hex2(first);
  }
  if (sent) {
    have_request_ = true;
    request_service_ = e.service;
    request_opcode_ = first;
    request_time_ = e.time_ms;
  } else if (have_request_ && request_service_ == e.service &&
             (e.service == kEeService || request_opcode_ == first)) {
    m.answer_ms = e.time_ms - request_time_;
  }
  return m;
}

}  // namespace krx::cli
