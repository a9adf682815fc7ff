// The run-time's system services: trial open of a port, paths, file attributes.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <filesystem>
#include <system_error>

#include "platform/rte/rte.h"
#include "platform/rte/trial_open.h"
#include "platform/serial/device_name.h"
#include "link/device_backends.h"
#include "platform/serial/device_owner.h"
#include "platform/serial/device_table.h"
#include "platform/utf8/utf8.h"

namespace krx::rte {
namespace {

std::array<serial::Handle, serial::kComPortCount> trial_ports{};

}  // namespace

bool valid_port(int port) { return port >= 1 && port <= serial::kComPortCount; }

bool line_of(const ComSettings& s, serial::LineSettings* line) {
  if (s.parity < 0 || s.parity > 4 || s.data_bits < 5 || s.data_bits > 8 || s.baud == 0)
    return false;
  if (s.stop_bits != 1 && s.stop_bits != 2) return false;
  line->baud = s.baud;
  line->data_bits = static_cast<std::uint8_t>(s.data_bits);
  line->parity = static_cast<serial::Parity>(s.parity);
  line->stop_bits = s.stop_bits == 1 ? serial::StopBits::one : serial::StopBits::two;
  return true;
}

std::string trial_open(const std::string& device, const serial::LineSettings& line) {
  serial::Handle h = serial::kNoHandle;
  const serial::Status opened = link::open_device(device.c_str(), &h);
  if (opened != serial::Status::ok) return serial::open_failure_text(opened, device);
  const serial::Status set = serial::set_line(h, line);
  serial::close_device(h);
  return set == serial::Status::ok ? std::string() : serial::status_text(set);
}

int open_com(int port, const char* device_name, const ComSettings& settings) {
  serial::LineSettings line;
  if (!valid_port(port) || !line_of(settings, &line)) return kRtePortNotAvailable;
  if (trial_ports[port - 1] != serial::kNoHandle) return kRtePortNotAvailable;
  std::string name = device_name != nullptr && *device_name != '\0'
                         ? std::string(device_name)
                         : serial::com_device_name(port - 1);
  serial::Handle h = serial::kNoHandle;
  if (link::open_device(name.c_str(), &h) != serial::Status::ok) return kRtePortNotAvailable;
  if (serial::set_line(h, line) != serial::Status::ok) {
    serial::close_device(h);
    return kRtePortNotAvailable;
  }
  trial_ports[port - 1] = h;
  return kRteOk;
}

int close_com(int port) {
  if (!valid_port(port) || trial_ports[port - 1] == serial::kNoHandle) return kRtePortNotOpen;
  serial::close_device(trial_ports[port - 1]);
  trial_ports[port - 1] = serial::kNoHandle;
  return kRteOk;
}

#ifdef _WIN32
bool program_dir(std::string* dir) {
  std::wstring buf(32768, L'\0');  // the longest path Windows has
  const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return false;  // none, or cut short
  std::filesystem::path exe(std::wstring(buf.data(), n));
  if (!exe.has_parent_path()) return false;
  *dir = utf8::from_path(exe.parent_path());
  return true;
}
#else
bool program_dir(std::string* dir) {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return false;
  *dir = utf8::from_path(exe.parent_path());
  return true;
}
#endif

bool working_dir(std::string* dir) {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return false;
  *dir = utf8::from_path(cwd);
  return true;
}

bool join_path(const std::string& dir, const std::string& file, std::string* path) {
  constexpr std::size_t kMaxPath = 4096;
  if (dir.empty() || file.empty() || file.front() == '/') return false;
  std::string joined = utf8::from_path(utf8::to_path(dir) / utf8::to_path(file));
  if (joined.size() >= kMaxPath) return false;
  *path = std::move(joined);
  return true;
}

#ifdef _WIN32
// One attribute bit as the caller asks: 1 sets it, 0 clears it, -1 leaves it.
DWORD with_attr(DWORD attrs, DWORD bit, int want) {
  if (want == 1) return attrs | bit;
  if (want == 0) return attrs & ~bit;
  return attrs;
}

int set_file_attrs(const char* path, int read_only, int system, int hidden, int archive) {
  if (path == nullptr) return kRteFileAttrFailed;
  const std::wstring wide = utf8::to_wide(path);
  const DWORD old = ::GetFileAttributesW(wide.c_str());
  if (old == INVALID_FILE_ATTRIBUTES) return kRteFileAttrFailed;
  DWORD attrs = with_attr(old, FILE_ATTRIBUTE_READONLY, read_only);
  attrs = with_attr(attrs, FILE_ATTRIBUTE_SYSTEM, system);
  attrs = with_attr(attrs, FILE_ATTRIBUTE_HIDDEN, hidden);
  attrs = with_attr(attrs, FILE_ATTRIBUTE_ARCHIVE, archive);
  if (attrs != old && !::SetFileAttributesW(wide.c_str(), attrs)) return kRteFileAttrFailed;
  return kRteOk;
}
#else
int set_file_attrs(const char* path, int read_only, int /*system*/, int /*hidden*/,
                   int /*archive*/) {
  struct stat st {};
  if (path == nullptr || ::stat(path, &st) != 0) return kRteFileAttrFailed;
  mode_t mode = st.st_mode & 07777;
  if (read_only == 1) mode &= ~static_cast<mode_t>(0222);
  if (read_only == 0) mode |= S_IWUSR;
  if (mode != (st.st_mode & 07777) && ::chmod(path, mode) != 0) return kRteFileAttrFailed;
  return kRteOk;
}
#endif

}  // namespace krx::rte
