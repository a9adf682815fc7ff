#include "platform/utf8/utf8.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <climits>
#include <cstdlib>

namespace krx::utf8 {
namespace fs = std::filesystem;

namespace {

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the valid UTF-8 character at the start of `text`, with its code
// point; 0 where the bytes there are none (overlong, a surrogate, beyond U+10FFFF,
// cut short).
std::size_t decode(std::string_view text, char32_t* cp) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  std::size_t n = 0;
  char32_t min = 0;
  if (b0 < 0x80) return *cp = b0, 1;
  if ((b0 & 0xE0) == 0xC0) n = 2, min = 0x80, *cp = b0 & 0x1F;
  else if ((b0 & 0xF0) == 0xE0) n = 3, min = 0x800, *cp = b0 & 0x0F;
  else if ((b0 & 0xF8) == 0xF0) n = 4, min = 0x10000, *cp = b0 & 0x07;
  else return 0;
  if (text.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (!continuation(b)) return 0;
    *cp = (*cp << 6) | (b & 0x3F);
  }
  if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
  return n;
}

bool control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t cp = 0;
    const std::size_t n = decode(text, &cp);
    if (n == 0 || control(cp)) out += '?';
    else out.append(text.substr(0, n));
    text.remove_prefix(n == 0 ? 1 : n);
  }
  return out;
}

std::size_t fitting_length(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  std::size_t n = max_bytes;
  while (n > 0 && continuation(static_cast<unsigned char>(text[n]))) --n;
  return n;
}

bool valid(std::string_view text) {
  while (!text.empty()) {
    char32_t cp = 0;
    const std::size_t n = decode(text, &cp);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

namespace {

void append_utf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

bool from_utf16(std::u16string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (low_surrogate(u)) return false;
    if (!high_surrogate(u)) {
      append_utf8(u, out);
      continue;
    }
    if (i + 1 == text.size() || !low_surrogate(text[i + 1])) return false;
    append_utf8(0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00), out);
    ++i;
  }
  return true;
}

bool to_utf16(std::string_view text, std::u16string* out) {
  out->clear();
  out->reserve(text.size());
  while (!text.empty()) {
    char32_t cp = 0;
    const std::size_t n = decode(text, &cp);
    if (n == 0) return false;
    if (cp < 0x10000) {
      *out += static_cast<char16_t>(cp);
    } else {
      *out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      *out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    text.remove_prefix(n);
  }
  return true;
}

fs::path to_path(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string from_path(const fs::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

#ifdef _WIN32

namespace {

std::wstring wide_of(UINT code_page, std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int in = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), in, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), in, wide.data(), n);
  return wide;
}

}  // namespace

std::wstring to_wide(std::string_view text) {
  return wide_of(valid(text) ? CP_UTF8 : CP_ACP, text);
}

bool from_ansi(std::string_view text, std::string* out) {
  out->clear();
  if (text.empty()) return true;
  const std::wstring wide = wide_of(CP_ACP, text);
  if (wide.empty()) return false;
  *out = from_wide(wide);
  return true;
}

bool to_ansi(std::string_view text, std::string* out) {
  out->clear();
  if (text.empty()) return true;
  const std::wstring wide = wide_of(CP_UTF8, text);
  if (wide.empty() || wide.size() > INT_MAX) return false;
  const int in = static_cast<int>(wide.size());
  BOOL lossy = FALSE;
  const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), in, nullptr, 0, nullptr, &lossy);
  if (n <= 0 || lossy) return false;
  out->assign(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), in, out->data(), n, nullptr, &lossy);
  return lossy == FALSE;
}

std::string from_wide(std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int in = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), in, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string narrow(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), in, narrow.data(), n, nullptr, nullptr);
  return narrow;
}

std::FILE* open_file(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  const std::wstring wide = to_wide(path);
  if (wide.empty()) return nullptr;
  return ::_wfopen(wide.c_str(), to_wide(mode).c_str());
}

bool get_env(const char* name, std::string* value) {
  const std::wstring wide_name = name != nullptr ? to_wide(name) : std::wstring();
  if (wide_name.empty()) return false;
  // The process's environment block, which _putenv and SetEnvironmentVariable change.
  std::wstring v(64, L'\0');
  // Repeats until the value fits. A value of 100 characters returns 101 at first, v grows to 101,
  // and the second call returns 100, which is below the size.
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), v.data(), static_cast<DWORD>(v.size()));
    // Zero is also the length of an empty value; only the last error, cleared before the call,
    // tells the two apart.
    if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    if (n < v.size()) {
      v.resize(n);
      *value = from_wide(v);
      return true;
    }
    v.resize(n);  // the size it needs, its terminating zero included
  }
}

std::vector<std::string> arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.push_back(from_wide(argv[i]));
  return args;
}

#else

std::FILE* open_file(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  return std::fopen(path, mode);
}

bool get_env(const char* name, std::string* value) {
  const char* v = name != nullptr ? std::getenv(name) : nullptr;
  if (v == nullptr) return false;
  *value = v;
  return true;
}

#endif

}  // namespace krx::utf8
