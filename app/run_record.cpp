#include "app/run_record.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "app/machine_devices.h"
#include "app/record_outputs.h"
#include "app/texts.h"
#include "krx/krx.h"
#include "platform/clock/clock.h"

namespace krx::app {

RecordSettings gRecordSettings;

namespace {

RunRecord run;
clock::Nanos run_begun = 0;  // on the process clock: a run's duration is never a jump
                             // of the wall clock (and is exact in virtual time)

bool has_popup(const RunRecord& r, const char* text) {
  return std::find(r.popups.begin(), r.popups.end(), text) != r.popups.end();
}

constexpr const char* kHexDigits = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

const char* outcome_name(Outcome o) {
  for (const OutcomeName& n : kOutcomeNames)
    if (n.outcome == o) return n.name;
  return "fail";
}

std::optional<Outcome> outcome_of(std::string_view name) {
  for (const OutcomeName& n : kOutcomeNames)
    if (name == n.name) return n.outcome;
  return std::nullopt;
}

Outcome outcome_of(const RunRecord& r) {
  if (r.success) return has_popup(r, text::kContrastRefused) ? Outcome::refused_type : Outcome::pass;
  if (r.line_gone) return Outcome::line_gone;
  if (has_popup(r, text::kInterrupted)) return Outcome::interrupted;
  if (has_popup(r, text::kNoServiceMode)) return Outcome::no_phone;
  return Outcome::fail;
}

EpochMs now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

long days_from_civil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

std::string utc_text(EpochMs t) {
  const std::time_t seconds = static_cast<std::time_t>(t >= 0 ? t / 1000 : (t - 999) / 1000);
  const int ms = static_cast<int>(t - static_cast<EpochMs>(seconds) * 1000);
  std::tm utc{};
#ifdef _WIN32
  if (gmtime_s(&utc, &seconds) != 0) return "unknown-time";
#else
  if (gmtime_r(&seconds, &utc) == nullptr) return "unknown-time";
#endif
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ms);
  return buf;
}

bool parse_utc(std::string_view text, EpochMs* t) {
  // YYYY-MM-DDTHH:MM:SS.mmmZ, every digit where the form has one.
  constexpr std::string_view kForm = "0000-00-00T00:00:00.000Z";
  if (text.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i)
    if (kForm[i] == '0' ? (text[i] < '0' || text[i] > '9') : text[i] != kForm[i]) return false;
  auto num = [&](std::size_t at, std::size_t n) {
    long v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const long mon = num(5, 2), day = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  if (mon < 1 || mon > 12 || day < 1 || day > 31 || h > 23 || mi > 59 || s > 60) return false;
  const long days = days_from_civil(num(0, 4), static_cast<unsigned>(mon), static_cast<unsigned>(day));
  *t = ((static_cast<EpochMs>(days) * 24 + h) * 60 + mi) * 60000 + s * 1000 + num(20, 3);
  return true;
}

std::string new_run_id() {
  std::random_device source;
  std::array<std::uint8_t, 16> b{};
  for (std::size_t i = 0; i < b.size(); i += 4) {
    const std::uint32_t v = source();
    for (std::size_t k = 0; k < 4; ++k) b[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  std::string id;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += "0123456789abcdef"[b[i] >> 4];
    id += "0123456789abcdef"[b[i] & 0x0F];
  }
  return id;
}

bool is_run_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : hex_value(text[i]) < 0) return false;
  }
  return true;
}

std::string hex_text(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0F];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::string host_name() {
#ifdef _WIN32
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
#else
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
#endif
}

void run_begin(int port) {
  run = RunRecord{};
  run.started = now_ms();
  run_begun = clock::now();
  run.port = port;
  char device[512] = {};
  if (WComGetDeviceName(port - 1, device, sizeof device)) run.device = device;
  run.run_id = new_run_id();
  run.station = gRecordSettings.station;
  run.operator_name = gRecordSettings.operator_name;
  run.usb_serial = usb_serial_of(run.device);
  run.program = std::string("contrast-adjust ") + KRX_VERSION_STRING;
  run.library = WGetLibraryVersion();
  if (const auto dut = gRecordSettings.dut_ids.find(port); dut != gRecordSettings.dut_ids.end())
    run.dut_id = dut->second;
  announce_run(run);
}

void run_popup(const char* text) { run.popups.emplace_back(text); }
void run_ident(std::uint32_t ident) { run.ident = ident; }
void run_identity(int selector, std::optional<std::vector<std::uint8_t>> data) {
  run.identity[selector] = std::move(data);
}
void run_written(std::uint8_t contrast) { run.contrast_written = contrast; }
void run_read_back(std::uint8_t first_byte) { run.contrast_read = first_byte; }
void run_contrast(std::uint8_t contrast) { run.contrast = contrast; }
void run_gone() { run.line_gone = true; }
void run_switched_off() { run.switched_off = true; }

bool run_end(bool success, const std::string& reason, std::string* not_recorded) {
  run.success = success;
  run.reason = reason;
  run.ended = run.started + std::max<clock::Nanos>(clock::now() - run_begun, 0) / clock::kNanosPerMilli;
  run.outcome = outcome_of(run);
  return write_record(run, not_recorded);
}

const RunRecord& current_run() { return run; }

}  // namespace krx::app
