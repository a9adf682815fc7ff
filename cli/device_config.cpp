#include "device_config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <filesystem>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace krx::cli {
namespace {

constexpr std::size_t kMaxFileBytes = 1u << 20;  // as the application's INI reader

std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  const std::size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A value in a matching pair of double or single quotes is read without them.
std::string_view unquoted(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// The port of a key "COM<n>", n = 1 to 10; 0 for any other key.
int port_of(std::string_view key) {
  for (int n = 1; n <= KRX_PORT_COUNT; ++n)
    if (same_name(key, "COM" + std::to_string(n))) return n;
  return 0;
}

// The whole of a regular file of at most kMaxFileBytes. It is opened without blocking
// and anything else (a FIFO nobody writes, a device, a folder) is refused, so that a
// wrong name never holds the tool in open() or read().
bool read_regular_file(const std::string& path, std::string* text, std::string* error) {
#ifdef _WIN32
  std::error_code ec;
  if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
    *error = "is not a regular file";
    return false;
  }
  if (std::filesystem::file_size(path, ec) > kMaxFileBytes && !ec) {
    *error = "is larger than 1 MiB";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) *error = "is not a regular file";
  char chunk[8192];
  while (ok) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("cannot be read: ") + std::strerror(errno);
      ok = false;
    }
    if (n <= 0) break;
    text->append(chunk, static_cast<std::size_t>(n));
    if (text->size() > kMaxFileBytes) break;  // enough to say it is too large
  }
  ::close(fd);
  if (!ok) return false;
#endif
  if (text->size() > kMaxFileBytes) {
    *error = "is larger than 1 MiB";
    return false;
  }
  return true;
}

}  // namespace

bool read_device_names(const std::string& path, std::array<std::string, KRX_PORT_COUNT>* names,
                       std::string* error) {
  names->fill({});
  std::string text;
  if (!read_regular_file(path, &text, error)) return false;
  std::istringstream in(text);
  std::array<bool, KRX_PORT_COUNT> seen{};
  bool in_devices = false;
  for (std::string raw; std::getline(in, raw);) {
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      in_devices = close != std::string_view::npos && same_name(trim(line.substr(1, close - 1)), "Devices");
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!in_devices || eq == std::string_view::npos) continue;
    const int n = port_of(trim(line.substr(0, eq)));
    if (n == 0 || seen[n - 1]) continue;
    seen[n - 1] = true;
    (*names)[n - 1] = std::string(unquoted(trim(line.substr(eq + 1))));
  }
  return true;
}

}  // namespace krx::cli
