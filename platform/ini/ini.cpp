#include "platform/ini/ini.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file/file.h"
#include "platform/ini/ini_encoding.h"
#include "platform/utf8/utf8.h"

namespace krx::ini {

// One line of the file. Items keep their original text until they are put again,
// so a file read and written unchanged comes out byte for byte the same.
struct Line {
  std::string text;  // the line as read (with its CR, if any), or empty once the item was changed
  std::string key;   // empty for comments, blank and unparsable lines
  std::string value;
  std::string comment;  // an item's note after its value, with the blanks before it
  bool is_item() const { return !key.empty(); }
};

struct Section {
  std::string name;  // empty for the lines before the first section header
  std::vector<Line> lines;
  std::string header;  // the header line as read, note and CR included; empty for a new one
};

#ifdef _WIN32
constexpr std::string_view kNewFileLineEnd = "\r\n";
#else
constexpr std::string_view kNewFileLineEnd = "\n";
#endif

struct IniObject {
  bool sorting = false;
  std::vector<Section> sections;
  std::string eol{kNewFileLineEnd};  // the file's line end, given to the lines put
  Encoding encoding = kNewFileEncoding;  // the file's, which a write keeps
  std::string file_error;  // why the last read or write of a file failed
};

namespace {

struct ErrorText {
  int code;
  const char* text;
};

constexpr std::array<ErrorText, 8> kErrorTexts{{
    {kIniOk, "no error"},
    {kIniNoObject, "no INI object or missing argument"},
    {kIniOpenFailed, "file cannot be opened"},
    {kIniReadFailed, "file cannot be read"},
    {kIniTooLarge, "file or line too large"},
    {kIniNotInteger, "item is not an integer"},
    {kIniBadName, "invalid section or key name"},
    {kIniWriteFailed, "file cannot be written"},
}};

std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  std::size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool name_less(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool valid_name(const char* name) {
  if (name == nullptr) return false;
  std::string_view s = trim(name);
  return !s.empty() && s.size() == std::strlen(name) && s.find_first_of("[]=\r\n") == s.npos;
}

bool valid_value(const char* value) {
  return value != nullptr && std::strpbrk(value, "\r\n") == nullptr;
}

// A value in a matching pair of double or single quotes is read without them, as
// the private-profile read does: ComPort = "3" is 3.
std::string_view unquoted(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// Where a note after an item's value starts in the text after its '=' (with the
// blanks before it): a value in quotes may be followed by blanks and a ';' or '#',
// a note to the end of the line. A value without quotes is the whole text, as the
// private-profile read takes it. npos for no note.
std::size_t note_start(std::string_view after_eq) {
  const std::size_t open = after_eq.find_first_not_of(" \t");
  if (open == std::string_view::npos || (after_eq[open] != '"' && after_eq[open] != '\'')) return std::string_view::npos;
  const std::size_t close = after_eq.find(after_eq[open], open + 1);
  if (close == std::string_view::npos) return std::string_view::npos;
  const std::size_t sign = after_eq.find_first_not_of(" \t", close + 1);
  if (sign == std::string_view::npos || sign == close + 1 || (after_eq[sign] != ';' && after_eq[sign] != '#'))
    return std::string_view::npos;
  return close + 1;
}

Line parse_line(std::string_view raw) {
  Line line{std::string(raw), {}, {}, {}};
  std::string_view t = trim(raw);
  if (t.empty() || t.front() == ';' || t.front() == '#' || t.front() == '[') return line;
  std::size_t eq = t.find('=');
  if (eq == std::string_view::npos || trim(t.substr(0, eq)).empty()) return line;
  line.key = std::string(trim(t.substr(0, eq)));
  std::string_view after = t.substr(eq + 1);
  if (const std::size_t note = note_start(after); note != std::string_view::npos) {
    line.comment = std::string(after.substr(note));
    after = after.substr(0, note);
  }
  line.value = std::string(unquoted(trim(after)));
  return line;
}

// A value as it goes into the file: one that the read would take out of its quotes
// or cut at a note is put in quotes of its own, and so is one with a note after it,
// so that it reads back as it was put.
std::string as_written(const std::string& v, const std::string& comment) {
  const bool quote = !comment.empty() || unquoted(v).size() != v.size() ||
                     note_start(v) != std::string_view::npos;
  return quote ? '"' + v + '"' : v;
}

std::string item_text(const Line& line) { return line.key + " = " + as_written(line.value, line.comment) + line.comment; }

// Whether a value put into `line` reads back as itself (quotes of its own and a note
// sign in it may not).
bool reads_back(Line line, const std::string& v) {
  line.value = v;
  return parse_line(item_text(line)).value == v;
}

// A section header "[name]"; an empty view when the line is none.
std::string_view header_name(std::string_view raw) {
  std::string_view t = trim(raw);
  if (t.size() < 2 || t.front() != '[') return {};
  std::size_t close = t.find(']');
  if (close == std::string_view::npos) return {};
  return trim(t.substr(1, close - 1));
}

int parse(IniObject* ini, std::string_view text) {
  std::vector<Section> sections(1);
  std::string eol{kNewFileLineEnd};
  for (std::size_t number = 1; !text.empty(); ++number) {
    const bool first = number == 1;
    std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (raw.size() > kMaxLineBytes) {
      ini->file_error = "Line " + std::to_string(number) + " is longer than " +
                        std::to_string(kMaxLineBytes) + " bytes";
      return kIniTooLarge;
    }
    if (first) eol = !raw.empty() && raw.back() == '\r' ? "\r\n" : "\n";
    if (std::string_view name = header_name(raw); !name.empty()) {
      sections.push_back(Section{std::string(name), {}, std::string(raw)});
      continue;
    }
    sections.back().lines.push_back(parse_line(raw));
  }
  ini->sections = std::move(sections);
  ini->eol = std::move(eol);
  return kIniOk;
}

// The file's text as UTF-8, in *out, and the encoding it was in.
int read_file(const char* path, std::string* out, Encoding* encoding, std::string* why) {
  std::string bytes;
  switch (file::read_regular(path, kMaxFileBytes, &bytes, why)) {
    case file::ReadResult::ok: break;
    case file::ReadResult::open_failed: return kIniOpenFailed;
    case file::ReadResult::read_failed: return kIniReadFailed;
    case file::ReadResult::too_large: return kIniTooLarge;
  }
  if (!decode_file(bytes, out, encoding, why)) return kIniReadFailed;
  if (out->find('\0') == std::string::npos) return kIniOk;
  *why = "File holds a NUL byte";
  return kIniReadFailed;
}

Section* find_section(IniObject* ini, std::string_view name) {
  for (std::size_t i = 1; i < ini->sections.size(); ++i)
    if (same_name(ini->sections[i].name, name)) return &ini->sections[i];
  return nullptr;
}

Line* find_item(IniObject* ini, const char* section, const char* key) {
  Section* s = find_section(ini, trim(section));
  if (s == nullptr) return nullptr;
  for (Line& line : s->lines)
    if (line.is_item() && same_name(line.key, trim(key))) return &line;
  return nullptr;
}

bool ends_blank(const Section& s) {
  return s.lines.empty() ? s.name.empty() : trim(s.lines.back().text).empty() &&
                                                !s.lines.back().is_item();
}

Section& add_section(IniObject* ini, std::string_view name) {
  auto at = ini->sections.end();
  if (ini->sorting)
    at = std::find_if(ini->sections.begin() + 1, ini->sections.end(),
                      [&](const Section& s) { return name_less(name, s.name); });
  // Keep a blank line between the section before and the new header.
  Section& before = *(at - 1);
  if (!ends_blank(before)) before.lines.push_back(Line{});
  at = ini->sections.insert(at, Section{std::string(name), {}, {}});
  if (at + 1 != ini->sections.end()) at->lines.push_back(Line{});
  return *at;
}

void add_item(IniObject* ini, Section& s, std::string_view key, std::string value) {
  auto items_end = s.lines.end();
  while (items_end != s.lines.begin() && !(items_end - 1)->is_item()) --items_end;
  auto at = items_end;
  if (ini->sorting) {
    auto greater = std::find_if(s.lines.begin(), items_end, [&](const Line& l) {
      return l.is_item() && name_less(key, l.key);
    });
    at = greater;
  }
  s.lines.insert(at, Line{{}, std::string(key), std::move(value), {}});
}

// Lines as read keep their own end; new and changed ones take the file's.
std::string render(const IniObject* ini) {
  std::string out;
  for (const Section& s : ini->sections) {
    if (!s.header.empty()) out += s.header + '\n';
    else if (!s.name.empty()) out += "[" + s.name + "]" + ini->eol;
    for (const Line& line : s.lines) {
      if (!line.text.empty()) out += line.text + '\n';
      else if (line.is_item()) out += item_text(line) + ini->eol;
      else out += ini->eol;
    }
  }
  return out;
}


}  // namespace

const char* Ini_ErrorText(int code) {
  for (const ErrorText& e : kErrorTexts)
    if (e.code == code) return e.text;
  return "unknown INI error";
}

IniText Ini_New(int automatic_sorting) {
  auto* ini = new IniObject;
  ini->sorting = automatic_sorting != 0;
  ini->sections.resize(1);
  return ini;
}

void Ini_Dispose(IniText ini) { delete ini; }

int Ini_ReadFromFile(IniText ini, const char* path) {
  if (ini == nullptr || path == nullptr) return kIniNoObject;
  std::string text;
  Encoding encoding = kNewFileEncoding;
  ini->file_error.clear();
  if (int rc = read_file(path, &text, &encoding, &ini->file_error); rc != kIniOk) return rc;
  const int rc = parse(ini, text);
  if (rc == kIniOk) ini->encoding = encoding;
  return rc;
}

int Ini_WriteToFile(IniText ini, const char* path) {
  if (ini == nullptr || path == nullptr || *path == '\0') return kIniNoObject;
  ini->file_error.clear();
  Encoding used = ini->encoding;
  const std::string bytes = encode_file(render(ini), ini->encoding, &used);
  if (!file::replace_content(path, bytes, &ini->file_error)) return kIniWriteFailed;
  ini->encoding = used;
  return kIniOk;
}

const char* Ini_FileError(IniText ini) { return ini != nullptr ? ini->file_error.c_str() : ""; }

int Ini_GetString(IniText ini, const char* section, const char* key, char* buf, std::size_t size) {
  if (ini == nullptr || section == nullptr || key == nullptr || buf == nullptr || size == 0)
    return kIniNoObject;
  const Line* line = find_item(ini, section, key);
  if (line == nullptr) return 0;
  std::size_t n = std::min(line->value.size(), size - 1);
  std::memcpy(buf, line->value.data(), n);
  buf[n] = '\0';
  return 1;
}

int Ini_GetInt(IniText ini, const char* section, const char* key, int* value) {
  if (ini == nullptr || section == nullptr || key == nullptr || value == nullptr)
    return kIniNoObject;
  const Line* line = find_item(ini, section, key);
  if (line == nullptr) return 0;
  std::string_view v = line->value;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  int parsed = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), parsed);
  if (v.empty() || ec != std::errc{} || end != v.data() + v.size()) return kIniNotInteger;
  *value = parsed;
  return 1;
}

int Ini_PutString(IniText ini, const char* section, const char* key, const char* value) {
  if (ini == nullptr) return kIniNoObject;
  if (!valid_name(section) || !valid_name(key)) return kIniBadName;
  if (!valid_value(value)) return kIniBadName;
  std::string v(trim(value));
  // A UTF-16 file holds characters, not bytes: a value must be text.
  const bool utf16 = ini->encoding == Encoding::utf16le || ini->encoding == Encoding::utf16be;
  if (utf16 && !utf8::valid(v)) return kIniBadName;
  Line* line = find_item(ini, section, key);
  if (!reads_back(line != nullptr ? *line : Line{{}, "k", {}, {}}, v)) return kIniBadName;
  if (line != nullptr) {
    line->value = std::move(v);
    line->text.clear();
    return kIniOk;
  }
  Section* s = find_section(ini, section);
  add_item(ini, s != nullptr ? *s : add_section(ini, section), key, std::move(v));
  return kIniOk;
}

int Ini_PutInt(IniText ini, const char* section, const char* key, int value) {
  return Ini_PutString(ini, section, key, std::to_string(value).c_str());
}

std::size_t read_profile_string(const char* section, const char* key, const char* fallback,
                                char* buf, std::size_t size, const char* path, std::string* why) {
  if (buf == nullptr || size == 0) return 0;
  IniObject ini;
  ini.sections.resize(1);
  // No path is no file name, as the file layer says of an empty one.
  const bool read = Ini_ReadFromFile(&ini, path != nullptr ? path : "") == kIniOk;
  if (!read && why != nullptr) *why = ini.file_error;
  bool found = read && section != nullptr && key != nullptr &&
               Ini_GetString(&ini, section, key, buf, size) == 1;
  if (!found) {
    std::string_view f = fallback != nullptr ? fallback : "";
    std::size_t n = std::min(f.size(), size - 1);
    std::memcpy(buf, f.data(), n);
    buf[n] = '\0';
  }
  return std::strlen(buf);
}

}  // namespace krx::ini
