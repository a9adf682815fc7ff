/*
 * Turns a run record into one line of text, writes that line to the run log and reads such lines
 * back into records. run_log_line and parse_run_log_line are mirror images: fields, their order,
 * quoting and separators must be changed in both, and lines already in a log must stay readable.
 * write_run_log sends a finished line to the place gRunLogPath names, so that path has to be set
 * before the first run ends. A failed write is reported through *error and also remembered in
 * gRunRecordLost.
 */
#include "app/run_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "app/app.h"
#include "app/texts.h"
#include "krx/krx.h"
#include "platform/console/console.h"
#include "platform/file/file.h"
#include "platform/ini/ini.h"
#include "platform/utf8/utf8.h"

namespace krx::app {

std::string gRunLogPath;
bool gRunRecordLost = false;

namespace {

bool local_and_utc(std::time_t t, std::tm* local, std::tm* utc) {
#ifdef _WIN32
  // The Windows functions take the result first and return 0 on success; the POSIX ones below take
  // the time first and return null on failure.
  return localtime_s(local, &t) == 0 && gmtime_s(utc, &t) == 0;
#else
  return localtime_r(&t, local) != nullptr && gmtime_r(&t, utc) != nullptr;
#endif
}

// Counts minutes from the calendar date on, so that local time and UTC can be subtracted even when
// they fall on different days: 00:30 on 1 January less 23:30 on 31 December is 60.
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
  // The sign is printed apart from the digits. An offset of -210 minutes gives '-', 210 / 60 = 03
  // and 210 % 60 = 30, while dividing the negative number would put a minus into both parts.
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
    // char may be signed, and then the bytes of a UTF-8 text from 0x80 on would be negative and
    // pass for control characters.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      // Room for the backslash, the x, two hex digits and the closing null.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + '"';
}

// The format must hold exactly one conversion for an unsigned, and its result must fit 15
// characters, or it is cut.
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

std::string reason_text(const RunRecord& r) { return r.reason.empty() ? popups_text(r) : r.reason; }

namespace {

// identity=3:0102A0,5:none; "none" when no selector was read.
std::string identity_text(const IdentityData& identity) {
  std::string out;
  for (const auto& [selector, data] : identity)
    out += (out.empty() ? "" : ",") + std::to_string(selector) + ":" +
           (data ? hex_text(*data) : std::string(text::kLogNone));
  return out.empty() ? text::kLogNone : out;
}

std::string byte_text(std::optional<std::uint8_t> b) {
  std::optional<unsigned> v;
  if (b) v = *b;
  return hex_or_none("0x%02X", v);
}

}  // namespace

std::string run_log_line(const RunRecord& r) {
  // started is in milliseconds, time_t in seconds here. This first time is for people; start=
  // further on carries the exact one, which the parser reads.
  std::string line = iso_local_time(static_cast<std::time_t>(r.started / 1000)) + " port=COM" +
                     std::to_string(r.port) + " device=" + quoted(r.device) + " ident=" +
                     ident_text(r) + " contrast=" + contrast_text(r) +
                     " outcome=" + (r.success ? "success" : "failure") +
                     " popups=" + quoted(popups_text(r));
  // parse_record_fields expects these fields in this order. Values without quotes must not contain
  // a space, since word() ends at the first one; free text therefore goes through quoted().
  const std::pair<const char*, std::string> fields[] = {
      {"result", outcome_name(r.outcome)},
      {"run_id", r.run_id},
      {"station", quoted(r.station)},
      {"operator", quoted(r.operator_name)},
      {"usb_serial", quoted(r.usb_serial)},
      {"program", quoted(r.program)},
      {"library", quoted(r.library)},
      {"start", utc_text(r.started)},
      {"end", utc_text(r.ended)},
      {"duration_ms", std::to_string(r.ended - r.started)},
      {"identity", identity_text(r.identity)},
      {"dut_id", quoted(r.dut_id)},
      {"contrast_written", byte_text(r.contrast_written)},
      {"contrast_read", byte_text(r.contrast_read)},
      {"reason", quoted(r.reason)},
  };
  for (const auto& [name, value] : fields) line += std::string(" ") + name + "=" + value;
  return line;
}

namespace {

// Reads a text that quoted() wrote, from s[*pos] on; *pos ends behind it.
bool unquote(const std::string& s, std::size_t* pos, std::string* out) {
  // Works on a copy of the position: *pos moves only when the closing quote is found, though *out
  // may hold part of the text after a failure.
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
      // Reads two digits at most, so that a digit belonging to the text behind the escape stays
      // there: \x0A5 is the byte 10 followed by '5'.
      unsigned v = 0;
      if (std::sscanf(s.c_str() + i + 1, "%2x", &v) != 1) return false;
      *out += static_cast<char>(v);
      // Stops on the second digit; the loop's own step then moves past it.
      i += 2;
    } else {
      return false;
    }
  }
  return false;
}

// Reads " key=" at s[*pos]; *pos ends behind it.
bool key(const std::string& s, std::size_t* pos, const char* name) {
  // The leading space is part of the key, which is why word() and unquote() leave the position on
  // the space and not behind it.
  const std::string k = std::string(" ") + name + "=";
  if (s.compare(*pos, k.size(), k) != 0) return false;
  *pos += k.size();
  return true;
}

std::string word(const std::string& s, std::size_t* pos) {
  // The last field has no space behind it, so the end of the line ends it.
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
  // %n stores how many characters were read, so a word with anything left over, such as "0x1Eg",
  // is refused.
  if (std::sscanf(w.c_str(), "0x%x%n", &v, &used) != 1 || used != static_cast<int>(w.size()) ||
      v > max)
    return false;
  *out = v;
  return true;
}

std::vector<std::string> split_popups(const std::string& joined_text) {
  std::vector<std::string> out;
  const std::string sep = text::kLogPopupSeparator;
  // An empty text means no popups, not one empty popup.
  for (std::size_t from = 0; !joined_text.empty();) {
    const std::size_t at = joined_text.find(sep, from);
    // For the last piece at is npos, and substr cuts the huge length to what is left. In "a | b"
    // the separator is found at 1, and the next piece starts at 4.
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
// Only lines appended to a file end this way; standard output gets "\n" from write_run_log.
constexpr const char* kLineEnd = "\n";
#endif

namespace {

bool read_identity(const std::string& w, IdentityData* out) {
  out->clear();
  if (w == text::kLogNone) return true;
  // from may equal the size, so that a comma at the end yields an empty item and is refused. For
  // "3:0102A0,5:none" the items start at 0 and 9, and from = 16 then ends the loop.
  for (std::size_t from = 0; from <= w.size();) {
    const std::size_t comma = std::min(w.find(',', from), w.size());
    const std::string item = w.substr(from, comma - from);
    const std::size_t colon = item.find(':');
    int selector = 0, used = 0;
    if (colon == std::string::npos ||
        std::sscanf(item.substr(0, colon).c_str(), "%d%n", &selector, &used) != 1 ||
        used != static_cast<int>(colon))
      return false;
    const std::string data = item.substr(colon + 1);
    if (data == text::kLogNone) {
      (*out)[selector] = std::nullopt;
    } else if (auto bytes = hex_bytes(data); bytes && !bytes->empty()) {
      (*out)[selector] = std::move(*bytes);
    } else {
      // Empty data lands here as well: a selector with nothing read has to say "none".
      return false;
    }
    from = comma + 1;
  }
  return true;
}

bool read_byte(const std::string& w, std::optional<std::uint8_t>* out) {
  std::optional<unsigned> v;
  // The limit of 0xFF makes the cast below lossless.
  if (!read_hex_or_none(w, 0xFF, &v)) return false;
  out->reset();
  if (v) *out = static_cast<std::uint8_t>(*v);
  return true;
}

bool read_utc(const std::string& w, EpochMs* t) { return parse_utc(w, t); }

// The fields after popups=, in their order.
bool parse_record_fields(const std::string& line, std::size_t pos, RunRecord* r) {
  std::string w;
  // Leaves the value in w, which the next call overwrites, so each value has to be checked or
  // copied before another field is read.
  auto bare = [&](const char* name) {
    if (!key(line, &pos, name)) return false;
    w = word(line, &pos);
    return true;
  };
  auto text_field = [&](const char* name, std::string* out) {
    return key(line, &pos, name) && unquote(line, &pos, out);
  };
  if (!bare("result")) return false;
  const std::optional<Outcome> outcome = outcome_of(std::string_view(w));
  if (!outcome) return false;
  r->outcome = *outcome;
  if (!bare("run_id") || !is_run_id(w)) return false;
  r->run_id = w;
  if (!text_field("station", &r->station) || !text_field("operator", &r->operator_name) ||
      !text_field("usb_serial", &r->usb_serial) || !text_field("program", &r->program) ||
      !text_field("library", &r->library))
    return false;
  if (!bare("start") || !read_utc(w, &r->started) || !bare("end") || !read_utc(w, &r->ended))
    return false;
  // The duration is not stored but computed again and compared as text: an end 1500 ms after the
  // start must read "1500". A damaged time is noticed this way.
  if (!bare("duration_ms") || w != std::to_string(r->ended - r->started)) return false;
  if (!bare("identity") || !read_identity(w, &r->identity)) return false;
  if (!text_field("dut_id", &r->dut_id)) return false;
  if (!bare("contrast_written") || !read_byte(w, &r->contrast_written)) return false;
  if (!bare("contrast_read") || !read_byte(w, &r->contrast_read)) return false;
  if (pos == line.size()) return true;  // written before the reason was recorded
  // Nothing may follow the reason, so a line with another one glued to it is refused.
  return text_field("reason", &r->reason) && pos == line.size();
}

}  // namespace

bool parse_run_log_line(const std::string& line, RunRecord* r) {
  *r = RunRecord{};
  // Skips the local time unread and stops on the space that key() needs. On false, *r may be
  // partly filled and must not be used.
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
  if (!key(line, &pos, "popups") || !unquote(line, &pos, &popups)) return false;
  if (ident) r->ident = *ident;
  if (contrast) r->contrast = static_cast<std::uint8_t>(*contrast);
  r->success = outcome == "success";
  r->popups = split_popups(popups);
  // This form has no result= field, so the outcome is worked out from the record itself; that is
  // why success, popups, ident and contrast are set before this.
  if (pos == line.size()) {  // the first form
    r->outcome = outcome_of(*r);
    return true;
  }
  return parse_record_fields(line, pos, r);
}

// One write of the whole record, cut off again if it falls short: a full disk never
// leaves half a record for the next run's to be glued onto.
bool append_run_log(const std::string& path, const std::string& line, std::string* error) {
  return file::append_record(path.c_str(), line + kLineEnd, error);
}

bool run_log_holds(const std::string& path, const std::string& run_id) {
  constexpr std::streamoff kTail = 1 << 20;
  // Binary mode, so that the offsets below count bytes of the file as it is.
  std::ifstream in(utf8::to_path(path), std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // A file shorter than the tail gives a negative start, which becomes 0. In a longer one the
  // first line is probably cut, and a record whose run_id= lies before the cut is not found.
  in.seekg(std::max<std::streamoff>(size - kTail, 0));
  const std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The spaces on both sides make the whole id match and not just the beginning of a longer one;
  // station= follows it in the line, so the second space is there. An empty id is never found.
  return !run_id.empty() && tail.find(" run_id=" + run_id + " ") != std::string::npos;
}

std::string run_log_path(const std::string& from_command_line, const char* ini_path) {
  // The command line wins without the configuration file being read.
  if (!from_command_line.empty()) return from_command_line;
  char buf[1024] = {};
  ini::read_profile_string(text::kLogSection, text::kLogFileKey, "", buf, sizeof buf, ini_path);
  return buf;
}

bool write_run_log(const std::string& line, std::string* error) {
  // No log wanted counts as success, so the caller has nothing to report.
  if (gRunLogPath.empty()) return true;
  if (gRunLogPath == kRunLogToStdout) {
#ifdef _WIN32
    // The console's own writer, which reaches a console that start /wait attached.
    console::print(console::Stream::out, "%s\n", line.c_str());
    return true;
#else
    // printf may only fill a buffer; the flush makes a failing output show now and gets the record
    // out before the program goes on.
    if (std::printf("%s\n", line.c_str()) >= 0 && std::fflush(stdout) == 0) return true;
    *error = std::strerror(errno);
#endif
  } else if (append_run_log(gRunLogPath, line, error)) {
    return true;
  }
  // Reached when either kind of write has failed. Nothing here resets the flag, so a later
  // successful write does not hide the lost record.
  gRunRecordLost = true;
  return false;
}

}  // namespace krx::app
