#include "app/run_log.h"

#include <algorithm>
#include <cstdio>

#include "app/app.h"
#include "app/texts.h"
#include "krx/krx.h"
#include "platform/file/file.h"
#include "platform/ini/ini.h"

namespace krx::app {

std::string gRunLogPath;

namespace {

RunRecord run;

bool local_and_utc(std::time_t t, std::tm* local, std::tm* utc) {
#ifdef _WIN32
  return localtime_s(local, &t) == 0 && gmtime_s(utc, &t) == 0;
#else
  return localtime_r(&t, local) != nullptr && gmtime_r(&t, utc) != nullptr;
#endif
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long days_from_civil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

long minutes_of(const std::tm& t) {
  const long days = days_from_civil(t.tm_year + 1900L, static_cast<unsigned>(t.tm_mon + 1),
                                    static_cast<unsigned>(t.tm_mday));
  return (days * 24 + t.tm_hour) * 60 + t.tm_min;
}

// 2024-03-05T07:07:08+01:00: the local time and how far it is from UTC (not
// strftime's %z, which some C libraries fill with a zone name).
std::string iso_local_time(std::time_t t) {
  std::tm local{}, utc{};
  if (!local_and_utc(t, &local, &utc)) return "unknown-time";
  const long offset = minutes_of(local) - minutes_of(utc);
  const long magnitude = offset < 0 ? -offset : offset;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', magnitude / 60,
                magnitude % 60);
  return buf;
}

// A text in double quotes; quotes, backslashes and control characters escaped, so
// one run stays one line.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + '"';
}

std::string hex_or_none(const char* format, std::optional<unsigned> v) {
  if (!v) return text::kLogNone;
  char buf[16];
  std::snprintf(buf, sizeof buf, format, *v);
  return buf;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += (out.empty() ? "" : text::kLogPopupSeparator) + t;
  return out;
}

}  // namespace

std::string ident_text(const RunRecord& r) { return hex_or_none("0x%X", r.ident); }

std::string contrast_text(const RunRecord& r) {
  std::optional<unsigned> contrast;
  if (r.contrast) contrast = *r.contrast;
  return hex_or_none("0x%02X", contrast);
}

std::string popups_text(const RunRecord& r) { return joined(r.popups); }

std::string run_log_line(const RunRecord& r) {
  return iso_local_time(r.started) + " port=COM" + std::to_string(r.port) +
         " device=" + quoted(r.device) + " ident=" + ident_text(r) +
         " contrast=" + contrast_text(r) + " outcome=" + (r.success ? "success" : "failure") +
         " popups=" + quoted(popups_text(r));
}

namespace {

// Reads a text that quoted() wrote, from s[*pos] on; *pos ends behind it.
bool unquote(const std::string& s, std::size_t* pos, std::string* out) {
  std::size_t i = *pos;
  if (i >= s.size() || s[i] != '"') return false;
  out->clear();
  for (++i; i < s.size(); ++i) {
    if (s[i] == '"') {
      *pos = i + 1;
      return true;
    }
    if (s[i] != '\\') {
      *out += s[i];
      continue;
    }
    if (++i >= s.size()) return false;
    if (s[i] == '"' || s[i] == '\\') {
      *out += s[i];
    } else if (s[i] == 'x' && i + 2 < s.size()) {
      unsigned v = 0;
      if (std::sscanf(s.c_str() + i + 1, "%2x", &v) != 1) return false;
      *out += static_cast<char>(v);
      i += 2;
    } else {
      return false;
    }
  }
  return false;
}

// Reads " key=" at s[*pos]; *pos ends behind it.
bool key(const std::string& s, std::size_t* pos, const char* name) {
  const std::string k = std::string(" ") + name + "=";
  if (s.compare(*pos, k.size(), k) != 0) return false;
  *pos += k.size();
  return true;
}

std::string word(const std::string& s, std::size_t* pos) {
  const std::size_t end = std::min(s.find(' ', *pos), s.size());
  std::string w = s.substr(*pos, end - *pos);
  *pos = end;
  return w;
}

// "0x1E" or "none"; false for anything else.
bool read_hex_or_none(const std::string& w, unsigned max, std::optional<unsigned>* out) {
  out->reset();
  if (w == text::kLogNone) return true;
  unsigned v = 0;
  int used = 0;
  if (std::sscanf(w.c_str(), "0x%x%n", &v, &used) != 1 || used != static_cast<int>(w.size()) ||
      v > max)
    return false;
  *out = v;
  return true;
}

std::vector<std::string> split_popups(const std::string& joined_text) {
  std::vector<std::string> out;
  const std::string sep = text::kLogPopupSeparator;
  for (std::size_t from = 0; !joined_text.empty();) {
    const std::size_t at = joined_text.find(sep, from);
    out.push_back(joined_text.substr(from, at - from));
    if (at == std::string::npos) break;
    from = at + sep.size();
  }
  return out;
}

}  // namespace

// The line end of the system's text files, which the log is one of.
#ifdef _WIN32
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

bool parse_run_log_line(const std::string& line, RunRecord* r) {
  *r = RunRecord{};
  std::size_t pos = line.find(' ');
  if (pos == std::string::npos || !key(line, &pos, "port")) return false;
  int port = 0, used = 0;
  const std::string p = word(line, &pos);
  if (std::sscanf(p.c_str(), "COM%d%n", &port, &used) != 1 || used != static_cast<int>(p.size()))
    return false;
  r->port = port;
  std::optional<unsigned> ident, contrast;
  std::string outcome, popups;
  if (!key(line, &pos, "device") || !unquote(line, &pos, &r->device)) return false;
  if (!key(line, &pos, "ident") || !read_hex_or_none(word(line, &pos), 0xFFFFFFFFu, &ident)) return false;
  if (!key(line, &pos, "contrast") || !read_hex_or_none(word(line, &pos), 0xFF, &contrast)) return false;
  if (!key(line, &pos, "outcome")) return false;
  outcome = word(line, &pos);
  if (outcome != "success" && outcome != "failure") return false;
  if (!key(line, &pos, "popups") || !unquote(line, &pos, &popups) || pos != line.size()) return false;
  if (ident) r->ident = *ident;
  if (contrast) r->contrast = static_cast<std::uint8_t>(*contrast);
  r->success = outcome == "success";
  r->popups = split_popups(popups);
  return true;
}

// One write of the whole record, cut off again if it falls short: a full disk never
// leaves half a record for the next run's to be glued onto.
bool append_run_log(const std::string& path, const std::string& line, std::string* error) {
  return file::append_record(path.c_str(), line + kLineEnd, error);
}

std::string run_log_path(const std::string& from_command_line, const char* ini_path) {
  if (!from_command_line.empty()) return from_command_line;
  char buf[1024] = {};
  ini::read_profile_string(text::kLogSection, text::kLogFileKey, "", buf, sizeof buf, ini_path);
  return buf;
}

void run_begin(int port) {
  run = RunRecord{};
  run.started = std::time(nullptr);
  run.port = port;
  char device[512] = {};
  if (WComGetDeviceName(port - 1, device, sizeof device)) run.device = device;
}

void run_popup(const char* text) { run.popups.emplace_back(text); }
void run_ident(std::uint32_t ident) { run.ident = ident; }
void run_contrast(std::uint8_t contrast) { run.contrast = contrast; }

void write_run_log(const std::string& line) {
  if (gRunLogPath.empty()) return;
  if (gRunLogPath == kRunLogToStdout) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return;
  }
  std::string error;
  if (!append_run_log(gRunLogPath, line, &error))
    std::fprintf(stderr, text::kLogWriteFailed, gRunLogPath.c_str(), error.c_str());
}

void run_end(bool success) {
  run.success = success;
  if (!gRunLogPath.empty()) write_run_log(run_log_line(run));
}

const RunRecord& current_run() { return run; }

}  // namespace krx::app
