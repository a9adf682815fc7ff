/*
 * Converts between UTF-8 and the text the system's calls take, with no state kept between calls.
 * On Windows, names go out through to_wide and results come back through from_wide; elsewhere the
 * bytes pass through unchanged. Both converters return an empty string for empty input and for
 * failure alike, so open_file and get_env stop on an empty name before making a system call.
 */
#include "platform/utf8/utf8.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <climits>
#include <cstdlib>

namespace krx::utf8 {
namespace fs = std::filesystem;

fs::path to_path(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string from_path(const fs::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

#ifdef _WIN32

std::wstring to_wide(std::string_view text) {
  // The conversion call takes its length as an int and fails on zero, so both cases are turned
  // away before the cast.
  if (text.empty() || text.size() > INT_MAX) return {};
  const int in = static_cast<int>(text.size());
  // With no output buffer the call only measures. The length is explicit, so n counts no
  // terminating zero: the two bytes C3 A9 give n = 1.
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in, wide.data(), n);
  return wide;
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
