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

#include "krx/krx.h"
#include "platform/rte/rte.h"
#include "platform/rte/trial_open.h"
#include "platform/utf8/utf8.h"

namespace krx::rte {
namespace {

// Indexed by port - 1. A flag is bookkeeping only: the trial has closed the device again before it
// is set, so no open handle stands behind it.
std::array<bool, KRX_PORT_COUNT> trial_ports{};  // open_com took the port, close_com not yet

}  // namespace

bool valid_port(int port) { return port >= 1 && port <= KRX_PORT_COUNT; }

std::string device_of_port(int port) {
  std::array<char, 4096> name{};
  // The library counts ports from 0, so COM 1 is asked for as 0; valid_port runs first and keeps
  // numbers outside the range from reaching it.
  if (!valid_port(port) || WComGetDeviceName(port - 1, name.data(), static_cast<int>(name.size())) == 0)
    return {};
  return name.data();
}

std::string trial_open(const std::string& device, const ComSettings& s, unsigned bound_ms) {
  std::array<char, 256> why{};
  if (WComTryDeviceWithin(device.c_str(), s.baud, s.data_bits, s.parity, s.stop_bits, bound_ms,
                          why.data(), static_cast<int>(why.size())) == 1)
    return {};
  return why[0] != '\0' ? std::string(why.data()) : std::string("it did not open");  // never "" on failure
}

// An empty failure means all is well so far, and the trial runs only while it stays empty. This
// rests on trial_open giving a non-empty reason whenever it fails.
int open_com(int port, const char* device_name, const ComSettings& settings, std::string* why) {
  std::string failure;
  if (!valid_port(port)) failure = "no such port";
  else if (trial_ports[port - 1]) failure = "taken by a trial open already";
  if (why != nullptr) why->clear();
  if (failure.empty()) {
    // A name from the caller wins over the port's own device; the flag is still kept under the
    // port number.
    const std::string name = device_name != nullptr && *device_name != '\0' ? std::string(device_name)
                                                                            : device_of_port(port);
    failure = trial_open(name, settings);
  }
  if (failure.empty()) {
    trial_ports[port - 1] = true;
    return kRteOk;
  }
  if (why != nullptr) *why = failure;
  return kRtePortNotAvailable;
}

int close_com(int port) {
  // valid_port has to come first, as it guards the index. A second close of the same port returns
  // kRtePortNotOpen.
  if (!valid_port(port) || !trial_ports[port - 1]) return kRtePortNotOpen;
  trial_ports[port - 1] = false;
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
  // An absolute file would make operator/ drop dir: "/opt/a" / "/b" gives "/b".
  if (dir.empty() || file.empty() || file.front() == '/') return false;
  std::string joined = utf8::from_path(utf8::to_path(dir) / utf8::to_path(file));
  // Counted in bytes, with one left for a terminating null: 4095 passes, 4096 fails.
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
  // All four changes are gathered first and written once, or not at all when nothing differs: 0x20
  // with read_only 1 and the rest -1 becomes 0x21.
  if (attrs != old && !::SetFileAttributesW(wide.c_str(), attrs)) return kRteFileAttrFailed;
  return kRteOk;
}
#else
// Only read_only has a counterpart in the mode bits; the other three are ignored and do not affect
// the result.
int set_file_attrs(const char* path, int read_only, int /*system*/, int /*hidden*/,
                   int /*archive*/) {
  struct stat st {};
  if (path == nullptr || ::stat(path, &st) != 0) return kRteFileAttrFailed;
  mode_t mode = st.st_mode & 07777;
  // Setting and clearing are not symmetric: 0664 becomes 0444 here, and clearing it later gives
  // 0644, since only the owner's write bit comes back.
  if (read_only == 1) mode &= ~static_cast<mode_t>(0222);
  if (read_only == 0) mode |= S_IWUSR;
  // Without a change chmod is skipped, so a file the caller does not own still succeeds when its
  // mode already fits.
  if (mode != (st.st_mode & 07777) && ::chmod(path, mode) != 0) return kRteFileAttrFailed;
  return kRteOk;
}
#endif

}  // namespace krx::rte
