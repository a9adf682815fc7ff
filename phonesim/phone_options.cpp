#include "phonesim/phone_options.h"

#include <array>
#include <charconv>
#include <utility>

#include "phonesim/phone_state.h"
#include "phonesim/phone_types.h"

namespace krx::phonesim {
namespace {

struct PowerName {
  std::string_view name;
  Power power;
  // Empty where no firmware runs; the phone's mode word is then left as it is.
  std::optional<std::uint16_t> mode_word;
};

constexpr std::array kPowerNames{
    PowerName{"off", Power::off, std::nullopt},
    PowerName{"loader", Power::loader, std::nullopt},
    PowerName{"normal", Power::firmware, kNormalModeWord},
    PowerName{"service", Power::firmware, kServiceModeWord},
};

struct ParityName {
  std::string_view name;
  serial::Parity parity;
};

constexpr std::array kParityNames{
    ParityName{"none", serial::Parity::none}, ParityName{"odd", serial::Parity::odd},
    ParityName{"even", serial::Parity::even}, ParityName{"mark", serial::Parity::mark},
    ParityName{"space", serial::Parity::space},
};

constexpr std::uint32_t kMaxBaud = 4'000'000;
// 60 seconds.
constexpr std::uint32_t kMaxAnswerDelayUs = 60'000'000;

// Decimal, or hexadecimal after "0x".
std::optional<std::uint32_t> parse_number(std::string_view v, std::uint32_t max) {
  int base = 10;
  // The prefix is cut off here because std::from_chars does not accept it, even in base 16.
  if (v.starts_with("0x") || v.starts_with("0X")) {
    v.remove_prefix(2);
    base = 16;
  }
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n, base);
  // The whole text must be used up: "0x1F" gives 31, while "12k", "-1", an empty text and a number
  // too big for 32 bits are refused.
  if (ec != std::errc{} || end != v.data() + v.size() || n > max) return std::nullopt;
  return n;
}

bool set_power(std::string_view v, PhoneOptions& o) {
  for (const PowerName& p : kPowerNames) {
    if (p.name != v) continue;
    o.power = p.power;
    // Assigned even when empty, so a later "power=loader" also takes back the mode word of an
    // earlier "power=service".
    o.mode_word = p.mode_word;
    return true;
  }
  return false;
}

bool set_parity(std::string_view v, PhoneOptions& o) {
  for (const ParityName& p : kParityNames) {
    if (p.name != v) continue;
    o.parity = p.parity;
    return true;
  }
  return false;
}

bool set_baud(std::string_view v, PhoneOptions& o) {
  o.baud = parse_number(v, kMaxBaud);
  // 0 passes parse_number but is no usable rate. `o.baud` may already hold it by then, so a caller
  // must drop the options when a setter fails, as parse_phone_options does.
  return o.baud.has_value() && *o.baud > 0;
}

bool set_answer_delay(std::string_view v, PhoneOptions& o) {
  const auto us = parse_number(v, kMaxAnswerDelayUs);
  if (!us) return false;
  // Widened before multiplying: the largest delay is 60,000,000,000 ns, more than 32 bits hold.
  o.answer_delay = static_cast<Nanos>(*us) * clock::kNanosPerMicro;
  return true;
}

bool set_identification(std::string_view v, PhoneOptions& o) {
  const auto id = parse_number(v, 0xFFFF);
  if (!id) return false;
  o.identification = static_cast<std::uint16_t>(*id);
  return true;
}

// "SEL:REST": the selector (0 to 255, decimal or 0x hex) and what follows the colon.
std::optional<std::uint8_t> split_selector(std::string_view v, std::string_view* rest) {
  // Splits at the first colon: "0x10:7" gives selector 16 and rest "7". `rest` is written only on
  // success.
  const auto colon = v.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto sel = parse_number(v.substr(0, colon), 0xFF);
  if (!sel) return std::nullopt;
  *rest = v.substr(colon + 1);
  return static_cast<std::uint8_t>(*sel);
}

bool set_hw_info(std::string_view v, PhoneOptions& o) {
  std::string_view rest;
  const auto sel = split_selector(v, &rest);
  const auto info = sel ? parse_number(rest, 0xFF) : std::nullopt;
  if (!info) return false;
  // A selector given again replaces its earlier value; different selectors add up.
  o.hw_info[*sel] = static_cast<std::uint8_t>(*info);
  return true;
}

// The hardware data answer holds the echo, one byte and the data, and the library takes
// one of at most 31 bytes: 29 of data. A phone given more would answer what no reader
// takes.
constexpr std::size_t kMaxHardwareData = 29;

bool set_hw_data(std::string_view v, PhoneOptions& o) {
  std::string_view hex;
  const auto sel = split_selector(v, &hex);
  // The data is plain hex digits in pairs, without "0x": "5:0A1B" stores the bytes 0A and 1B for
  // selector 5. "5:" is accepted and stores empty data.
  if (!sel || hex.size() % 2 != 0 || hex.size() / 2 > kMaxHardwareData) return false;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    std::uint8_t b = 0;
    const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, b, 16);
    // Both digits must be used: "1G" converts the 1 and stops early, so it is refused.
    if (ec != std::errc{} || end != hex.data() + i + 2) return false;
    bytes.push_back(b);
  }
  o.hw_data[*sel] = std::move(bytes);
  return true;
}

bool set_secure(std::string_view v, PhoneOptions& o) {
  if (v != "on" && v != "off") return false;
  o.secure = v == "on";
  return true;
}

constexpr std::uint32_t kMaxStartUpBytes = 255;
constexpr std::uint32_t kMaxTxFifo = 4096;

bool set_start_up_bytes(std::string_view v, PhoneOptions& o) {
  const auto n = parse_number(v, kMaxStartUpBytes);
  if (!n) return false;
  // A count, not the bytes themselves; apply_phone_options makes the bytes.
  o.start_up_bytes = *n;
  return true;
}

bool set_tx_fifo(std::string_view v, PhoneOptions& o) {
  const auto n = parse_number(v, kMaxTxFifo);
  if (!n) return false;
  // 0 is a valid size and differs from leaving the option out: a write then returns only when its
  // last character has left, instead of at once.
  o.tx_fifo = *n;
  return true;
}

// One hour.
constexpr std::uint32_t kMaxNextPhoneMs = 3'600'000;

bool set_next_phone(std::string_view v, PhoneOptions& o) {
  const auto ms = parse_number(v, kMaxNextPhoneMs);
  if (!ms) return false;
  o.next_phone_pause = clock::millis(*ms);
  return true;
}

bool set_serial_data(std::string_view v, PhoneOptions& o) {
  const auto sel = parse_number(v, 0xFF);
  if (!sel) return false;
  o.serial_selector = static_cast<std::uint8_t>(*sel);
  return true;
}

constexpr std::uint32_t kMaxBlockSize = 4096;

bool set_eefull_block(std::string_view v, PhoneOptions& o) {
  const auto colon = v.find(':');
  if (colon == std::string_view::npos) return false;
  const auto id = parse_number(v.substr(0, colon), 0xFFFF);
  const auto size = parse_number(v.substr(colon + 1), kMaxBlockSize);
  if (!id || !size) return false;
  o.eefull_blocks[static_cast<std::uint16_t>(*id)] = static_cast<std::uint16_t>(*size);
  return true;
}

constexpr std::uint32_t kMaxRecordLimit = 1'000'000;

// "full", or the entries each list of the record keeps at least.
bool set_record(std::string_view v, PhoneOptions& o) {
  if (v == "full") {
    o.record_limit = 0;
    return true;
  }
  const auto n = parse_number(v, kMaxRecordLimit);
  if (!n || *n == 0) return false;
  o.record_limit = *n;
  return true;
}

constexpr Nanos kMaxLateAnswer = clock::millis(60'000);

// "MIN:MAX" in milliseconds: every answer goes out later by a time drawn from the range.
bool set_late_answers(std::string_view v, PhoneOptions& o) {
  const auto colon = v.find(':');
  if (colon == std::string_view::npos) return false;
  const auto min = parse_number(v.substr(0, colon), kMaxLateAnswer / clock::kNanosPerMilli);
  const auto max = parse_number(v.substr(colon + 1), kMaxLateAnswer / clock::kNanosPerMilli);
  if (!min || !max || *min > *max) return false;
  o.late_answers = {clock::millis(*min), clock::millis(*max)};
  return true;
}

constexpr std::uint32_t kMaxFaultCount = 1'000'000;

bool set_write_data_lost(std::string_view v, PhoneOptions& o) {
  const auto colon = v.find(':');
  if (colon == std::string_view::npos) return false;
  const auto answered = parse_number(v.substr(0, colon), kMaxFaultCount);
  const auto lost = parse_number(v.substr(colon + 1), kMaxFaultCount);
  if (!answered || !lost) return false;
  o.write_data_lost = {static_cast<int>(*answered), static_cast<int>(*lost)};
  return true;
}

struct OptionKey {
  std::string_view key;
  bool (*set)(std::string_view value, PhoneOptions&);
  const char* values = nullptr;  // what the values may be, where a bad one needs telling
};

constexpr std::array kOptionKeys{
    OptionKey{"power", set_power},
    OptionKey{"baud", set_baud},
    OptionKey{"parity", set_parity},
    OptionKey{"answer_delay_us", set_answer_delay},
    OptionKey{"ident", set_identification},
    OptionKey{"hw_info", set_hw_info},
    OptionKey{"hw_data", set_hw_data, "SEL:HEX, at most 29 bytes of data"},
    OptionKey{"secure", set_secure},
    OptionKey{"start_up_bytes", set_start_up_bytes},
    OptionKey{"tx_fifo", set_tx_fifo},
    OptionKey{"next_phone_ms", set_next_phone},
    OptionKey{"serial_data", set_serial_data},
    OptionKey{"eefull_block", set_eefull_block},
    OptionKey{"late_answers_ms", set_late_answers, "MIN:MAX in milliseconds"},
    OptionKey{"record", set_record, "full, or the entries to keep, 1 to 1000000"},
    OptionKey{"ee_write_data_lost", set_write_data_lost},
};

// Keys a phone refuses, and why: what lies beyond the phone is not the phone's to do.
struct RefusedKey {
  std::string_view key;
  std::string_view why;
};

constexpr std::array kRefusedKeys{
    RefusedKey{"report", "report= is written by krx-phonesim only (krx-phonesim --report PATH)"},
};

// One "key=value"; false with *why set when it is none the phone takes.
bool parse_one(std::string_view item, PhoneOptions& o, std::string* why) {
  const auto eq = item.find('=');
  const std::string_view key = item.substr(0, eq);
  for (const RefusedKey& r : kRefusedKeys)
    if (r.key == key) return *why = r.why, false;
  if (eq == std::string_view::npos) return *why = "phone option '" + std::string(key) + "' has no value", false;
  for (const OptionKey& k : kOptionKeys) {
    if (k.key != key) continue;
    if (k.set(item.substr(eq + 1), o)) return true;
    *why = "phone option " + std::string(item) + " has a bad value";
    if (k.values != nullptr) *why += std::string(" (") + k.values + ")";
    return false;
  }
  *why = "no phone option '" + std::string(key) + "'";
  return false;
}

}  // namespace

std::optional<PhoneOptions> parse_phone_options(std::string_view text, std::string* why) {
  PhoneOptions o;
  std::string reason;
  while (!text.empty()) {
    const auto comma = text.find(',');
    if (!parse_one(text.substr(0, comma), o, &reason)) {
      if (why != nullptr) *why = std::move(reason);
      return std::nullopt;
    }
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  return o;
}

void apply_phone_options(Phone& phone, const PhoneOptions& o) {
  if (o.power) phone.set_power(*o.power);
  if (o.mode_word) phone.set_mode_word(*o.mode_word);
  LineSettings listen = phone.listen();
  if (o.baud) listen.baud = *o.baud;
  if (o.parity) listen.parity = *o.parity;
  phone.set_listen(listen);
  if (o.answer_delay) phone.set_answer_delay(*o.answer_delay);
  if (o.identification) become_phone_of_type(phone.state(), *o.identification);
  for (const auto& [sel, info] : o.hw_info) phone.state().ident.info[sel] = info;
  for (const auto& [sel, data] : o.hw_data) phone.state().ident.data[sel] = data;
  if (o.secure) phone.state().memory.refuse_reads = *o.secure;
  if (o.start_up_bytes) phone.state().boot.start_up_bytes.assign(*o.start_up_bytes, 0xFF);
  if (o.tx_fifo) phone.state().boot.pc_tx_fifo = *o.tx_fifo;
  for (const auto& [id, size] : o.eefull_blocks)
    phone.state().ee.eefull().blocks[id].data.assign(size, 0);
  if (o.serial_selector) phone.set_serial_selector(*o.serial_selector);
  if (o.late_answers) {
    AnswerFaults& f = phone.state().answer_faults;
    f.late_min = o.late_answers->first;
    f.late_max = o.late_answers->second;
    f.late_count = -1;
  }
  if (o.write_data_lost) {
    phone.state().ee.faults.write_data_answered = o.write_data_lost->first;
    phone.state().ee.faults.write_data_lost = o.write_data_lost->second;
  }
  // Last: the next phone is this one as every other option made it.
  if (o.next_phone_pause) phone.set_next_phone(*o.next_phone_pause);
}

}  // namespace krx::phonesim
